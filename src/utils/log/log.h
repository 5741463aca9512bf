#pragma once

#include <functional>
#include <string_view>

#include "utils/text/format.h"

namespace morvane::log {

// Formats the message printf-style and writes the whole line
// "YYYY/MM/DD HH:MM:SS file.cpp:LINE: message\n" (local time, the base name of `file`)
// in one write to standard error, or to the sink a test installed. Safe from any thread.
void Printf(const char* file, int line, std::string_view format, std::span<const text::Arg> args);

template <class... A>
void Write(const char* file, int line, std::string_view format, A&&... args) {
  const text::Arg list[] = {text::Arg(std::forward<A>(args))..., text::Arg("")};
  Printf(file, line, format, std::span<const text::Arg>(list, sizeof...(A)));
}

// Receives each finished log line, line end included.
using Sink = std::function<void(std::string_view line)>;

// Replaces the destination of the log (standard error when `sink` is empty). For tests;
// call it while no other thread logs.
void SetSink(Sink sink);

}  // namespace morvane::log

// The one logging call: MLOG("Connection from: %s", client).
#define MLOG(...) ::morvane::log::Write(__FILE__, __LINE__, __VA_ARGS__)
