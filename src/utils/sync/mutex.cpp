#include "utils/sync/mutex.h"

#include <cstdio>
#include <cstdlib>

namespace morvane::sync::detail {

void NotHeld(const void* mutex) {
  // Not the log: the log may be what holds the lock order up, and this is a programming
  // error that ends the process in the builds that check it.
  std::fprintf(stderr, "lock discipline: mutex %p is not held by the calling thread\n", mutex);
  std::fflush(stderr);
  std::abort();
}

}  // namespace morvane::sync::detail
