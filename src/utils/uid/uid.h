#pragma once

#include <compare>
#include <cstdint>
#include <string>

namespace morvane::uid {

class Interface;

// The process-unique identifier of a thing. Identity in the world is decided by it and
// nothing else, and locations are locked in descending order of it. 0 is the identifier
// of a thing that was never built from a record; Next never hands it out. A plain value:
// copy it freely, from any thread.
class UID {
 public:
  constexpr UID() = default;
  constexpr explicit UID(std::uint64_t value) : value_(value) {}

  // The identifier itself.
  constexpr UID UniqueId() const { return *this; }
  // True exactly when `other` has this identifier, whatever kind of object it is.
  bool IsAlso(const Interface& other) const;

  constexpr std::uint64_t Value() const { return value_; }
  // The decimal text, for the formatting engine's %s.
  std::string String() const { return std::to_string(value_); }

  constexpr auto operator<=>(const UID&) const = default;

 private:
  std::uint64_t value_ = 0;
};

// Anything with an identifier.
class Interface {
 public:
  virtual ~Interface() = default;
  virtual bool IsAlso(const Interface& other) const = 0;
  virtual UID UniqueId() const = 0;
};

// A lockable thing with an identifier; locations are the only ones. The lock is not
// re-entrant: locking it twice on one thread waits forever. Only the thread that locked
// it unlocks it, once per Lock.
class UIDLocker : public virtual Interface {
 public:
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
  // The lock's shared side, for a command that only reads: any number of threads hold it
  // at once, none while the lock itself is held. A locker without one locks wholly.
  virtual void LockShared() { Lock(); }
  virtual void UnlockShared() { Unlock(); }
};

// The next fresh identifier: 1, then 2, 3, ... with no gaps and no repeats across all
// threads. Safe to call from any thread; never blocks.
UID Next();

// Gives `slot` the next fresh identifier, as `slot = Next()` does. While a journal is open
// on the calling thread (journal::Journal), the identifier written now is provisional:
// unique and above every identifier Next can hand out for centuries; the journal's
// replay writes the one Next gives then, so that identifiers follow the order of the
// replays and not of the threads. REQUIRES: `slot` outlives that replay. Safe to call
// from any thread.
void Assign(UID& slot);

}  // namespace morvane::uid
