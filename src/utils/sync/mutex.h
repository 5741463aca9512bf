#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <type_traits>

#include "utils/sync/thread_annotations.h"

namespace morvane::sync {

// Whether mutexes record the thread that holds them, so that AssertHeld can check it.
// On in every build without NDEBUG: the sanitizer builds and the debug builds.
#ifdef NDEBUG
inline constexpr bool kCheckLocks = false;
#else
inline constexpr bool kCheckLocks = true;
#endif

namespace detail {

// The thread that holds a mutex, recorded when locks are checked.
class Owner {
 public:
  void Set() { id_.store(std::this_thread::get_id(), std::memory_order_relaxed); }
  void Clear() { id_.store(std::thread::id(), std::memory_order_relaxed); }
  bool IsCallingThread() const {
    return id_.load(std::memory_order_relaxed) == std::this_thread::get_id();
  }

 private:
  std::atomic<std::thread::id> id_{};
};

// Records nothing and costs no room: every build with NDEBUG.
struct NoOwner {
  void Set() {}
  void Clear() {}
  bool IsCallingThread() const { return true; }
};

// Ends the process with a message naming the mutex: a lock that should be held is not.
[[noreturn]] void NotHeld(const void* mutex);

}  // namespace detail

// Marks a Mutex that guards a shared part of the world beside its locations (the set of
// logged-in accounts, the player list): the thread that holds it counts as holding a
// world lock (WorldLock::Held), so that it writes to no socket and no file meanwhile.
struct WorldPart {
  explicit WorldPart() = default;
};
inline constexpr WorldPart kWorldPart{};

namespace detail {
// The world locks the calling thread holds, on either side (WorldLock::Held).
inline thread_local int worldLocksHeld = 0;
// What WorldLock::AfterLast left to run once the calling thread holds no world lock.
inline thread_local void (*afterLastWorldLock)() = nullptr;
// Runs what waits for the calling thread's last world lock, once it holds none.
inline void RunAfterLast() {
  if (worldLocksHeld == 0 && afterLastWorldLock != nullptr) {
    void (*f)() = afterLastWorldLock;
    afterLastWorldLock = nullptr;
    f();
  }
}
}  // namespace detail

// A mutex whose use the compiler checks (Clang's -Wthread-safety): fields name it in
// GUARDED_BY, functions in REQUIRES and EXCLUDES. Not re-entrant: locking it twice on
// one thread waits forever. In builds without NDEBUG it also records its holder, and
// AssertHeld ends the process when the calling thread is not the holder.
//
// Threading: safe from any thread; only the thread that locked it unlocks it.
class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  // A mutex that counts as one of the world's locks while held.
  explicit Mutex(WorldPart) : world_(true) {}
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  // Takes the mutex, waiting while another thread holds it.
  void Lock() ACQUIRE() {
    mu_.lock();
    owner_.Set();
    if (world_) ++detail::worldLocksHeld;
  }
  // REQUIRES: the calling thread holds the mutex.
  void Unlock() RELEASE() {
    if (world_) --detail::worldLocksHeld;
    owner_.Clear();
    mu_.unlock();
    if (world_) detail::RunAfterLast();
  }
  // For a function that REQUIRES the mutex where the analysis cannot see it taken:
  // tells the analysis that it is held, and checks it in builds without NDEBUG.
  void AssertHeld() const ASSERT_CAPABILITY(this) {
    if (!owner_.IsCallingThread()) detail::NotHeld(this);
  }

 private:
  friend class CondVar;

  std::mutex mu_;
  [[no_unique_address]] std::conditional_t<kCheckLocks, detail::Owner, detail::NoOwner> owner_;
  const bool world_ = false;
};

// Holds a mutex from its construction to the end of its scope.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) ACQUIRE(mu) : mu_(mu) { mu_.Lock(); }
  ~MutexLock() RELEASE() { mu_.Unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mu_;
};

// A condition variable over a Mutex. The caller tests its condition in a loop around
// Wait, so that the analysis sees the guarded fields read with the mutex held.
//
// Threading: Notify from any thread; Wait with the mutex held.
class CondVar {
 public:
  CondVar() = default;
  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;

  // Releases `mu`, waits for a notification (or a spurious wake-up) and takes `mu` again.
  void Wait(Mutex& mu) REQUIRES(mu) {
    mu.owner_.Clear();
    if (mu.world_) --detail::worldLocksHeld;
    std::unique_lock lock(mu.mu_, std::adopt_lock);
    cv_.wait(lock);
    lock.release();
    if (mu.world_) ++detail::worldLocksHeld;
    mu.owner_.Set();
  }
  // As Wait, but returns false once `deadline` has passed without a notification.
  template <class Clock, class Duration>
  bool WaitUntil(Mutex& mu, std::chrono::time_point<Clock, Duration> deadline) REQUIRES(mu) {
    mu.owner_.Clear();
    if (mu.world_) --detail::worldLocksHeld;
    std::unique_lock lock(mu.mu_, std::adopt_lock);
    const bool notified = cv_.wait_until(lock, deadline) == std::cv_status::no_timeout;
    lock.release();
    if (mu.world_) ++detail::worldLocksHeld;
    mu.owner_.Set();
    return notified;
  }
  void NotifyOne() { cv_.notify_one(); }
  void NotifyAll() { cv_.notify_all(); }

 private:
  std::condition_variable cv_;
};

}  // namespace morvane::sync
