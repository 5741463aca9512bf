/*
 * Builds the change records and hands out the numbers that order them. Each factory sets just the
 * fields its kind uses and leaves the rest at their defaults. The caller passes the number in, so
 * it can be taken under the caller's own lock.
 */
#include "state/change.h"

#include <atomic>
#include <utility>

namespace morvane::state {

namespace {

std::atomic<std::uint64_t>& counter() {
  static std::atomic<std::uint64_t> c{0};
  return c;
}

}  // namespace

Change Change::Holder(std::string item, std::string location, std::string account,
                      std::uint64_t seq) {
  Change c;
  c.kind = Kind::kHolder;
  c.item = std::move(item);
  c.location = std::move(location);
  c.account = std::move(account);
  c.seq = seq;
  return c;
}

Change Change::Place(std::string account, std::string location, std::uint64_t seq) {
  Change c;
  c.kind = Kind::kPlace;
  c.account = std::move(account);
  c.location = std::move(location);
  c.seq = seq;
  return c;
}

Change Change::Preference(std::string account, std::string name, std::optional<std::string> value,
                          std::uint64_t seq) {
  Change c;
  c.kind = Kind::kPreference;
  c.account = std::move(account);
  c.name = std::move(name);
  c.value = std::move(value);
  c.seq = seq;
  return c;
}

Change Change::Forget(std::string item, std::uint64_t seq) {
  Change c;
  c.kind = Kind::kForget;
  c.item = std::move(item);
  c.seq = seq;
  return c;
}

// Starts at 1. Relaxed order is enough for uniqueness; the caller's lock supplies the ordering.
std::uint64_t Sequence() { return counter().fetch_add(1, std::memory_order_relaxed) + 1; }

void SequenceAbove(std::uint64_t last) {
  std::uint64_t now = counter().load();
  // A failed exchange reloads `now`, so the counter is never lowered: at 3, `last` 40 makes 41
  // next.
  while (now < last && !counter().compare_exchange_weak(now, last)) {
  }
}

}  // namespace morvane::state
