#pragma once

#include "utils/sync/mutex.h"

namespace morvane::sync {

// The lock of one part of the world (a location). A Mutex, holder recorded and checked
// as every Mutex's is, that also counts per thread the world locks the thread holds.
// Output is written to a socket only by a thread that holds none, so that a slow
// connection never holds up a room; the count lets the writer decide and lets the
// checking builds assert it.
//
// Threading: safe from any thread; only the thread that locked it unlocks it. Each
// thread sees only its own count.
class CAPABILITY("mutex") WorldLock {
 public:
  WorldLock() = default;
  WorldLock(const WorldLock&) = delete;
  WorldLock& operator=(const WorldLock&) = delete;

  // Takes the lock, waiting while another thread holds it. Not re-entrant.
  void Lock() ACQUIRE() {
    mu_.Lock();
    ++held_;
  }
  // REQUIRES: the calling thread holds the lock.
  void Unlock() RELEASE() {
    --held_;
    mu_.Unlock();
  }
  // As Mutex::AssertHeld.
  void AssertHeld() const ASSERT_CAPABILITY(this) { mu_.AssertHeld(); }

  // The number of world locks the calling thread holds.
  static int Held() { return held_; }

 private:
  Mutex mu_;
  static inline thread_local int held_ = 0;
};

}  // namespace morvane::sync
