#include "utils/sync/mutex.h"

#include <cstdio>
#include <cstdlib>

namespace morvane::sync::detail {

void NotHeld(const void* mutex) {
  // Straight to standard error, not through the log, whose own lock may be the one
  // misused: a programming error, which ends the process in the builds that check.
  std::fprintf(stderr, "lock discipline: mutex %p is not held by the calling thread\n", mutex);
  std::fflush(stderr);
  std::abort();
}

}  // namespace morvane::sync::detail
