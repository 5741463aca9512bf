#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>

#include "utils/sync/mutex.h"

namespace morvane::driver {

using Clock = std::chrono::steady_clock;

// Counts events per address (failed logins, accounts created) within a sliding window.
// Keeps at most `keep` events per address, and only addresses with an event in the
// window: an address that stays quiet for a window is forgotten.
//
// Threading: safe from any thread. mutex_ is a leaf lock: nothing else is taken while it
// is held.
class AddressWindow {
 public:
  AddressWindow(Clock::duration window, std::size_t keep);
  AddressWindow(const AddressWindow&) = delete;
  AddressWindow& operator=(const AddressWindow&) = delete;

  // The events of `address` within the window ending at `now` (at most `keep`).
  std::size_t Count(std::string_view address, Clock::time_point now);
  // Records an event at `now`; returns the count with it.
  std::size_t Add(std::string_view address, Clock::time_point now);
  // Records an event at `now` only when fewer than `cap` lie in the window; whether it
  // did. A `cap` of 0 means no cap.
  bool AddBelow(std::string_view address, std::size_t cap, Clock::time_point now);
  // Takes back the latest event of `address`, if any.
  void Undo(std::string_view address);

 private:
  using Events = std::deque<Clock::time_point>;
  // The events of `address` within the window, expired ones dropped; also sweeps quiet
  // addresses away now and then.
  Events& events(std::string_view address, Clock::time_point now) REQUIRES(mutex_);

  const Clock::duration window_;
  const std::size_t keep_;

  sync::Mutex mutex_;
  std::unordered_map<std::string, Events> byAddress_ GUARDED_BY(mutex_);
  std::size_t swept_ GUARDED_BY(mutex_) = 0;
};

// The wait before a password is checked after `failures` failed ones: `base` after the
// first, doubling with each further one, at most `max` (a `max` below `base` keeps the
// wait at `base`). Zero for no failures or a zero `base`. Pure.
Clock::duration LoginWait(std::size_t failures, Clock::duration base, Clock::duration max);

// Failed logins: the wait before each password is checked grows with the failures on
// the connection and with those from its address within the window, whichever are more.
// Since the wait comes before the check, neither a right guess nor a dropped connection
// gets round it. Threading: safe from any thread.
class LoginThrottle {
 public:
  LoginThrottle(Clock::duration base, Clock::duration max, Clock::duration window);

  // The wait before checking a password typed on a connection from `address` that has
  // failed `own` times.
  Clock::duration Wait(std::string_view address, std::size_t own, Clock::time_point now);
  // Records a failure from `address`; the failures from it within the window.
  std::size_t Failed(std::string_view address, Clock::time_point now);
  // Waits `wait` on the calling thread; not at all, or no longer, once EndWaits has run.
  void Sleep(Clock::duration wait);
  // Ends every Sleep in progress and makes later ones return at once: the server is
  // ending its connections, and one waiting to have a password checked must not hold
  // that up.
  void EndWaits();

 private:
  const Clock::duration base_;
  const Clock::duration max_;
  const bool perAddress_;
  AddressWindow failures_;

  // A leaf lock, held only to wait and to wake.
  sync::Mutex sleepMutex_;
  sync::CondVar woken_;
  bool ending_ GUARDED_BY(sleepMutex_) = false;
};

// The address part of a peer text "ip:port" or "[ip]:port": "ip". Pure.
std::string HostOf(std::string_view peer);

// The process-wide throttles, with the values of the settings; built on first use, which
// must come after the settings are read.
LoginThrottle& LoginFailures();
// Accounts created per address within an hour.
AddressWindow& AccountsCreated();

}  // namespace morvane::driver
