#include "utils/random/random.h"
#include "utils/sync/mutex.h"

#include <random>

namespace morvane::random {

namespace {

// The generator and the mutex that guards it. The mutex is a leaf: nothing else is
// locked while it is held, so it sits outside the world's lock order.
struct Source {
  sync::Mutex mutex;
  std::mt19937_64 engine GUARDED_BY(mutex){std::random_device{}()};
};

Source& source() {
  static Source s;
  return s;
}

}  // namespace

std::uint64_t Below(std::uint64_t n) {
  if (n == 0) return 0;
  Source& s = source();
  sync::MutexLock lock(s.mutex);
  return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(s.engine);
}

std::int64_t Between(std::int64_t lo, std::int64_t hi) {
  if (hi < lo) return lo;
  Source& s = source();
  sync::MutexLock lock(s.mutex);
  return std::uniform_int_distribution<std::int64_t>(lo, hi)(s.engine);
}

void Seed(std::uint64_t seed) {
  Source& s = source();
  sync::MutexLock lock(s.mutex);
  s.engine.seed(seed);
}

}  // namespace morvane::random
