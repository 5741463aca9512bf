#pragma once

#include <span>
#include <string>
#include <string_view>

#include "utils/text/format.h"

namespace morvane::sender {

// The output side of one connection, as the driver and players see it.
class Interface {
 public:
  virtual ~Interface() = default;
  // Replaces the prompt sent after every message; returns the previous one.
  virtual std::string Prompt(std::string newPrompt) = 0;
  // Sends one message, written whole. Formatted printf-style only when `args` is not
  // empty. Safe to call from any thread.
  virtual void Send(std::string_view format, std::span<const text::Arg> args) = 0;

  void Send(std::string_view format) { Send(format, {}); }
};

}  // namespace morvane::sender
