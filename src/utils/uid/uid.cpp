#include "utils/uid/uid.h"

#include <atomic>

namespace morvane::uid {

namespace {

// The identifier source. At one identifier a nanosecond the counter would take about
// 584 years to wrap, so running out is not handled.
std::atomic<std::uint64_t> counter{1};

}  // namespace

bool UID::IsAlso(const Interface& other) const { return other.UniqueId() == *this; }

UID Next() { return UID(counter.fetch_add(1, std::memory_order_relaxed)); }

}  // namespace morvane::uid
