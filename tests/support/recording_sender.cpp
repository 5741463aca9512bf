/*
 * Keeps what would have been sent in a list under one mutex, so that a test can read it while
 * other threads still send. Readers get copies, or with Take the texts themselves, and never a
 * reference into the guarded list.
 */
#include "support/recording_sender.h"

#include <utility>

namespace morvane::test {

Message MakeMessage(std::string_view format, std::span<const text::Arg> args) {
  Message m;
  m.format = std::string(format);
  m.args.assign(args.begin(), args.end());
  m.text = args.empty() ? m.format : text::Format(format, args);
  return m;
}

std::string RecordingSender::Prompt(std::string newPrompt) {
  std::lock_guard lock(mutex_);
  // After the swap the parameter holds the old prompt, which is returned.
  std::swap(prompt_, newPrompt);
  return newPrompt;
}

void RecordingSender::Send(std::string_view format, std::span<const text::Arg> args) {
  // Formatting happens before the lock is taken, which keeps the locked part short.
  Message m = MakeMessage(format, args);
  std::lock_guard lock(mutex_);
  messages_.push_back(std::move(m));
}

void RecordingSender::End() {
  std::lock_guard lock(mutex_);
  ++ends_;
}

int RecordingSender::Ends() const {
  std::lock_guard lock(mutex_);
  return ends_;
}

std::vector<Message> RecordingSender::Messages() const {
  std::lock_guard lock(mutex_);
  return messages_;
}

std::vector<std::string> RecordingSender::Texts() const {
  std::vector<std::string> out;
  // Messages takes the lock and returns a copy; locking here as well would deadlock, as the mutex
  // is not recursive.
  for (const Message& m : Messages()) out.push_back(m.text);
  return out;
}

std::vector<std::string> RecordingSender::Take() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  // Moving the texts out and clearing under one lock ensures that a message sent meanwhile is not
  // lost.
  for (Message& m : messages_) out.push_back(std::move(m.text));
  messages_.clear();
  return out;
}

void RecordingSender::Clear() {
  std::lock_guard lock(mutex_);
  messages_.clear();
}

}  // namespace morvane::test
