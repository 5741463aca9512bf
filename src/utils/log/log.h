#pragma once

#include <chrono>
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
// different threads never interleave, however long they are, and reach standard error in
// the order they were logged. Once Start has run the line is queued for the log's own
// thread, so that no thread ever waits for standard error (a reader that stalls cannot
// hold up a thread that holds a lock); a line for which the queue has no room is dropped,
// and the writer logs how many were once it has written what waited.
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

  // Writes the held lines to the log's destination, in order, and empties the capture.
  // Once the log's thread runs they are queued whole, waiting for room: for work that may
  // wait (start-up), never a thread of the game. REQUIRES: no thread has it open.
  void Release();

  // Holds one finished line, line end included. REQUIRES: open on the calling thread.
  void Hold(std::string_view line);

 private:
  std::string text_;
  std::vector<std::size_t> ends_;  // where each held line ends in text_
};

// The most bytes of lines that wait for standard error by default.
inline constexpr std::size_t kQueueLimit = std::size_t{1} << 20;

// Starts the thread that writes the log to standard error: from now on Printf queues.
// Until then every line is written by the thread that logs it.
void Start();
// Waits until every queued line is written and ends the log's thread: later lines are
// written by the thread that logs them again. Before the process ends or its image is
// replaced, so that nothing logged is lost; Start may follow (an image that was not
// replaced after all).
void Stop();
// Waits until every line logged before the call is written to standard error, as long as
// it keeps up: at most kSettleWait, and not at all again after a wait ran out until the
// log's thread has caught up. For a connection about to send what follows lines logged
// before (a greeting after the line of its arrival), so that the log tells of it first.
inline constexpr std::chrono::milliseconds kSettleWait{20};
void Settle();
// Sets how many bytes of lines may wait for standard error (kQueueLimit until set).
void SetQueueLimit(std::size_t bytes);

// Receives each finished log line, line end included.
using Sink = std::function<void(std::string_view line)>;

// Replaces the destination of the log (standard error when `sink` is empty). For tests;
// call it while no other thread logs.
void SetSink(Sink sink);

}  // namespace morvane::log

// The one logging call: MLOG("Connection from: %s", client).
#define MLOG(...) ::morvane::log::Write(__FILE__, __LINE__, __VA_ARGS__)
