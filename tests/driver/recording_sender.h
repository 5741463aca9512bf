#pragma once

#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "utils/sender/sender.h"
#include "utils/text/format.h"

namespace morvane::fake {

// A sender that records every message instead of writing it: the format as given, its
// arguments, and the text as a client would format it (formatted only with arguments;
// no colour codes, wrap or prompt). Safe from any thread.
class RecordingSender : public sender::Interface {
 public:
  struct Message {
    std::string format;
    text::Args args;
    std::string text;
  };

  std::string Prompt(std::string newPrompt) override {
    std::lock_guard lock(mutex_);
    std::swap(prompt_, newPrompt);
    return newPrompt;
  }

  void Send(std::string_view format, std::span<const text::Arg> args) override {
    Message m{std::string(format), text::Args(args.begin(), args.end()), std::string(format)};
    if (!args.empty()) m.text = text::Format(format, args);
    std::lock_guard lock(mutex_);
    messages_.push_back(std::move(m));
  }
  using sender::Interface::Send;

  std::vector<Message> Messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  // The texts sent since the last Take, and forgets them.
  std::vector<std::string> Take() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (auto& m : messages_) out.push_back(std::move(m.text));
    messages_.clear();
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::string prompt_ = "\x1b[35m\n>";
  std::vector<Message> messages_;
};

}  // namespace morvane::fake
