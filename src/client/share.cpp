/*
 * Compares queued bytes with a fixed bound, and one atomic flag remembers an announced drop.
 */
#include "client/share.h"

#include <algorithm>

namespace morvane::client {

// Dividing first keeps the product within limit: 1050 at 50 per cent gives 500.
OthersShare::OthersShare(std::size_t limit, std::int64_t percent)
    : bound_(percent <= 0
                 ? 0
                 : limit / 100 * static_cast<std::size_t>(std::min<std::int64_t>(percent, 100))) {}

OthersShare::Verdict OthersShare::Judge(std::size_t queued, std::size_t size) {
  if (bound_ == 0) return Verdict::kQueue;
  // Caught up: the next drop is news again.
  if (queued == 0) {
    dropping_.store(false, std::memory_order_relaxed);
    return Verdict::kQueue;
  }
  if (queued + size <= bound_) return Verdict::kQueue;
  // The exchange lets just one of several racing threads see false and send the notice.
  return dropping_.exchange(true, std::memory_order_relaxed) ? Verdict::kDrop
                                                             : Verdict::kDropWithNotice;
}

}  // namespace morvane::client
