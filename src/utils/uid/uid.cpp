#include "utils/uid/uid.h"

#include <atomic>

#include "utils/journal/journal.h"

namespace morvane::uid {

namespace {

// The identifier source. At one identifier a nanosecond the counter would take about
// 584 years to wrap, so running out is not handled.
std::atomic<std::uint64_t> counter{1};

// Provisional identifiers, handed out under a journal until its replay: the upper half
// of the range, which the counter above never reaches.
std::atomic<std::uint64_t> provisional{std::uint64_t{1} << 63};

}  // namespace

bool UID::IsAlso(const Interface& other) const { return other.UniqueId() == *this; }

UID Next() { return UID(counter.fetch_add(1, std::memory_order_relaxed)); }

void Assign(UID& slot) {
  journal::Journal* j = journal::Journal::Current();
  if (j == nullptr) {
    slot = Next();
    return;
  }
  slot = UID(provisional.fetch_add(1, std::memory_order_relaxed));
  j->Record([&slot] { slot = Next(); });
}

}  // namespace morvane::uid
