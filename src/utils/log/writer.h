#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "utils/sync/mutex.h"

namespace morvane::log {

// Writes whole lines to one descriptor (standard error) from a thread of its own, so that
// the threads that make them never wait for the reader of that descriptor: a line is
// queued and the writer wakes. The queue holds at most a set number of bytes; a line that
// does not fit is dropped and counted, and once the writer has written what waited, it
// writes the line `dropped` makes for that count. Every line written appears whole and in
// the order the lines were queued.
//
// Until Start, and again after Stop, a line is written at once by the thread that
// queues it, in order after everything the writer wrote.
//
// Threading: safe from any thread. Start and Stop are for the entry point's thread.
class Writer {
 public:
  // Makes the line that reports `count` lines dropped, line end included.
  using Dropped = std::function<std::string(std::size_t count)>;

  Writer(int fd, std::size_t limit, Dropped dropped);
  ~Writer() { Stop(); }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Starts the writer's thread; nothing when it runs already.
  void Start() EXCLUDES(mu_);
  // Waits until everything queued is written, then ends the writer's thread: from then
  // on each line is written by its caller. Nothing when the writer does not run.
  void Stop() EXCLUDES(mu_);

  // Waits until everything queued before the call is written, but at most `most`, and not
  // at all while the writer is behind: once a wait has run out, none waits again until the
  // writer has caught up with the queue. For a thread about to show a client what follows
  // lines logged before, so that the log tells of it first, as long as standard error
  // keeps up.
  void Settle(std::chrono::milliseconds most) EXCLUDES(mu_);

  // Queues `line` (one or more whole lines); false when it was dropped for lack of room.
  bool Push(std::string_view line) EXCLUDES(mu_);
  // Queues `text`, waiting for the room it needs; text longer than the whole queue waits
  // until the queue is empty. For work that may wait (start-up), never a game thread.
  void PushWaiting(std::string_view text) EXCLUDES(mu_);

  // The most bytes that may wait; at least one line's worth is always taken when the
  // queue is empty.
  void SetLimit(std::size_t bytes) EXCLUDES(mu_);

 private:
  enum class State { kDirect, kRunning, kStopping };

  void run() EXCLUDES(mu_);
  // The caller's own write, for the direct state. REQUIRES: mu_ held, so that direct
  // writes keep their order and never interleave.
  void writeDirect(std::string_view text) REQUIRES(mu_);
  bool fits(std::size_t bytes) const REQUIRES(mu_);

  const int fd_;
  const Dropped dropped_;

  sync::Mutex mu_;      // a leaf lock: nothing is locked while it is held
  sync::CondVar work_;  // the writer waits here for lines or the stop
  sync::CondVar done_;  // those who wait for the writer: Settle, Stop, PushWaiting
  State state_ GUARDED_BY(mu_) = State::kDirect;
  std::size_t limit_ GUARDED_BY(mu_);
  std::string queued_ GUARDED_BY(mu_);
  std::size_t droppedCount_ GUARDED_BY(mu_) = 0;
  // Counts every batch the writer took: Settle waits until the batch holding the lines
  // queued before it is written.
  std::uint64_t taken_ GUARDED_BY(mu_) = 0;
  std::uint64_t written_ GUARDED_BY(mu_) = 0;
  // Waiters on done_, so that the writer signals only when somebody waits.
  int waiting_ GUARDED_BY(mu_) = 0;
  std::thread thread_ GUARDED_BY(mu_);
  // A wait of Settle ran out, and the writer has not caught up since.
  bool behind_ GUARDED_BY(mu_) = false;
  // Nothing is queued or being written: Settle returns at once. Written with mu_ held.
  std::atomic<bool> idle_{true};
};

// Writes all of `text` to `fd`, waiting while the descriptor takes nothing (also when
// it is non-blocking); gives up on an error other than an interruption.
void WriteAll(int fd, std::string_view text);

}  // namespace morvane::log
