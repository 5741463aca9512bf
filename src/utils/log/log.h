#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/text/format.h"

namespace morvane::log {

// Formats the message printf-style and writes the whole line
// "YYYY/MM/DD HH:MM:SS file.cpp:LINE: message\n" (local time, the base name of `file`)
// to standard error, or to the sink a test installed. Safe from any thread: lines of
// different threads never interleave, however long they are.
void Printf(const char* file, int line, std::string_view format, std::span<const text::Arg> args);

template <class... A>
void Write(const char* file, int line, std::string_view format, A&&... args) {
  const text::Arg list[] = {text::Arg(std::forward<A>(args))..., text::Arg("")};
  Printf(file, line, format, std::span<const text::Arg>(list, sizeof...(A)));
}

// Holds back the lines logged on one thread while it is open there, to be written later
// in the order they were logged: work that runs on several threads at once (the world's
// data files load in parallel) logs as it would running one piece after another. Each
// line keeps the time stamp of the moment it was logged.
//
// Threading: open on at most one thread at a time, which alone adds to it; Release runs
// after that thread closed it.
class Capture {
 public:
  Capture() = default;
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  // Opens `capture` on the calling thread for the scope's life. A scope opened inside
  // another sets the outer one aside until it closes.
  class Scope {
   public:
    explicit Scope(Capture& capture);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    Capture* previous_;
  };

  // Writes the held lines to the log's destination, in order (to standard error in as
  // few writes as it can), and empties the capture. REQUIRES: no thread has it open.
  void Release();

  // Holds one finished line, line end included. REQUIRES: open on the calling thread.
  void Hold(std::string_view line);

 private:
  std::string text_;
  std::vector<std::size_t> ends_;  // where each held line ends in text_
};

// Receives each finished log line, line end included.
using Sink = std::function<void(std::string_view line)>;

// Replaces the destination of the log (standard error when `sink` is empty). For tests;
// call it while no other thread logs.
void SetSink(Sink sink);

}  // namespace morvane::log

// The one logging call: MLOG("Connection from: %s", client).
#define MLOG(...) ::morvane::log::Write(__FILE__, __LINE__, __VA_ARGS__)
