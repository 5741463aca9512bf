#pragma once

#include <pthread.h>

#include <algorithm>
#include <cassert>
#include <utility>
#include <vector>

#include "utils/sync/mutex.h"

namespace morvane::sync {

// The lock of one part of the world (a location), with two sides: the exclusive side for
// whatever changes the part (a thread that holds it is its only holder), and the shared
// side for what only reads it, held by any number of threads at once. A thread waiting
// for the exclusive side keeps new readers out until it has had its turn, so a stream of
// readers never starves a writer. It also counts per thread the world locks the thread
// holds, on either side, together with the mutexes marked kWorldPart (the accounts set,
// the player list): output is written to a socket, and a file written, only by a thread
// that holds none, so that a slow connection or disk never holds up a room; the count lets
// the writer decide and lets the checking builds assert it. In builds without NDEBUG it records its
// holders, and AssertHeld and AssertReaderHeld end the process when the calling thread is not one.
//
// Not re-entrant on either side: a thread that holds one side and takes either side
// again waits forever.
//
// Threading: safe from any thread; only the thread that locked a side unlocks it. Each
// thread sees only its own count.
class CAPABILITY("mutex") WorldLock {
 public:
  WorldLock() {
    pthread_rwlockattr_t attr;
    pthread_rwlockattr_init(&attr);
    // Readers wait while a writer waits: writers are never starved.
    pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    pthread_rwlock_init(&rw_, &attr);
    pthread_rwlockattr_destroy(&attr);
  }
  ~WorldLock() { pthread_rwlock_destroy(&rw_); }
  WorldLock(const WorldLock&) = delete;
  WorldLock& operator=(const WorldLock&) = delete;

  // Takes the exclusive side, waiting while another thread holds either side.
  void Lock() ACQUIRE() {
    pthread_rwlock_wrlock(&rw_);
    owner_.Set();
    ++detail::worldLocksHeld;
  }
  // REQUIRES: the calling thread holds the exclusive side.
  void Unlock() RELEASE() {
    --detail::worldLocksHeld;
    owner_.Clear();
    pthread_rwlock_unlock(&rw_);
    detail::RunAfterLast();
  }
  // Takes the shared side, waiting while a thread holds or waits for the exclusive side.
  void LockShared() ACQUIRE_SHARED() {
    pthread_rwlock_rdlock(&rw_);
    if constexpr (kCheckLocks) readers().push_back(this);
    ++detail::worldLocksHeld;
  }
  // REQUIRES: the calling thread holds the shared side.
  void UnlockShared() RELEASE_SHARED() {
    --detail::worldLocksHeld;
    if constexpr (kCheckLocks) {
      std::vector<const WorldLock*>& r = readers();
      if (auto at = std::find(r.begin(), r.end(), this); at != r.end()) r.erase(at);
    }
    pthread_rwlock_unlock(&rw_);
    detail::RunAfterLast();
  }
  // For what changes the part: the calling thread holds the exclusive side.
  void AssertHeld() const ASSERT_CAPABILITY(this) {
    if (!owner_.IsCallingThread()) detail::NotHeld(this);
  }
  // For what only reads it: the calling thread holds either side.
  void AssertReaderHeld() const ASSERT_SHARED_CAPABILITY(this) {
    if constexpr (kCheckLocks) {
      if (owner_.IsCallingThread()) return;
      const std::vector<const WorldLock*>& r = readers();
      if (std::find(r.begin(), r.end(), this) == r.end()) detail::NotHeld(this);
    }
  }

  // The number of world locks the calling thread holds, either side, mutexes marked
  // kWorldPart included.
  static int Held() { return detail::worldLocksHeld; }
  // Runs `f` on the calling thread as soon as it holds no world lock: at once when it
  // holds none, otherwise right after it releases the last one (on either side, or a
  // mutex marked kWorldPart), with that lock already free. For work that must not hold a
  // part of the world up, such as a system call. One function waits per thread: every
  // caller passes the same one.
  static void AfterLast(void (*f)()) {
    if (detail::worldLocksHeld == 0) {
      f();
      return;
    }
    assert(detail::afterLastWorldLock == nullptr || detail::afterLastWorldLock == f);
    detail::afterLastWorldLock = f;
  }

 private:
  // The locks whose shared side the calling thread holds, when locks are checked.
  static std::vector<const WorldLock*>& readers() {
    static thread_local std::vector<const WorldLock*> r;
    return r;
  }

  pthread_rwlock_t rw_;
  [[no_unique_address]] std::conditional_t<kCheckLocks, detail::Owner, detail::NoOwner> owner_;
};

}  // namespace morvane::sync
