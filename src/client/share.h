#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace morvane::client {

// How much of one connection's output queue messages from other connections' threads
// (room and world messages, others' talk) may fill: past that share they are dropped for
// this connection, which hears so once, instead of filling the queue to its bound, at
// which the connection would end. The connection's own replies still go up to the bound.
//
// Threading: Judge is safe from any thread.
class OthersShare {
 public:
  // `percent` per cent of a queue of at most `limit` bytes; 0 or less: no share, every
  // message queues as far as the bound lets it.
  OthersShare(std::size_t limit, std::int64_t percent);

  enum class Verdict {
    kQueue,           // queue it
    kDropWithNotice,  // drop it, and queue the notice: the first drop since the queue was
                      // last found empty
    kDrop,            // drop it; the notice went already
  };
  // For a message of `size` bytes from another thread, with `queued` bytes waiting. A
  // message to an empty queue always fits.
  Verdict Judge(std::size_t queued, std::size_t size);

 private:
  const std::size_t bound_;  // 0: no share
  std::atomic<bool> dropping_{false};
};

}  // namespace morvane::client
