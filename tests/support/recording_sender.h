#pragma once

// The one recording stand-in for a connection's output: what a sender or responder was
// asked to send, as its receiver would see it before the terminal rendering.

#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "utils/sender/sender.h"
#include "utils/text/format.h"

namespace morvane::test {

// One message as a responder or sender received it.
struct Message {
  std::string format;
  text::Args args;
  // The format filled with the arguments; the format itself when there are none (a
  // message without arguments is never formatted).
  std::string text;
};

// Makes a Message the way receivers see it.
Message MakeMessage(std::string_view format, std::span<const text::Arg> args);

// Records every message it is asked to send instead of writing it: no colour codes,
// wrap or prompt. Safe from any thread.
class RecordingSender : public sender::Interface {
 public:
  std::string Prompt(std::string newPrompt) override;
  void Send(std::string_view format, std::span<const text::Arg> args) override;
  using sender::Interface::Send;
  // Counts the requests to end the connection.
  void End() override;

  std::vector<Message> Messages() const;
  // How often End was called.
  int Ends() const;
  // The text of each message, in order.
  std::vector<std::string> Texts() const;
  // The texts sent since the last Take or Clear, and forgets them.
  std::vector<std::string> Take();
  void Clear();

 private:
  mutable std::mutex mutex_;  // guards prompt_, messages_ and ends_; a leaf lock
  std::string prompt_ = "\x1b[35m\n>";
  std::vector<Message> messages_;
  int ends_ = 0;
};

}  // namespace morvane::test
