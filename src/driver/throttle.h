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
  // Takes back the event of `address` recorded at `at` (the caller's own), if it is still
  // there; the events of others stay, however much newer.
  void Undo(std::string_view address, Clock::time_point at);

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
  // failed `own` times: the connection's failures or the address's, whichever are more,
  // the address's counting its checks in flight (see Check) as failures to come.
  Clock::duration Wait(std::string_view address, std::size_t own, Clock::time_point now);

  // One password check in flight, from its wait until its failure is recorded: while it
  // lives, every other check from the address waits as if it had failed already, so ten
  // connections guessing at once wait ten times as long as one, not as long as one.
  class Check {
   public:
    Check(LoginThrottle& throttle, std::string_view address, std::size_t own,
          Clock::time_point now);
    ~Check();
    Check(const Check&) = delete;
    Check& operator=(const Check&) = delete;
    // The wait before this check.
    Clock::duration Wait() const { return wait_; }

   private:
    LoginThrottle& throttle_;
    const std::string address_;
    Clock::duration wait_{};
  };
  // Records a failure from `address`; the failures from it within the window.
  std::size_t Failed(std::string_view address, Clock::time_point now);
  // Waits `wait` on the calling thread; not at all, or no longer, once EndWaits has run.
  void Sleep(Clock::duration wait);
  // Ends every Sleep in progress and makes later ones return at once: the server is
  // ending its connections, and one waiting to have a password checked must not hold
  // that up.
  void EndWaits();

 private:
  // The checks in flight from `address`, and one more.
  std::size_t begin(const std::string& address) EXCLUDES(flightMutex_);
  void end(const std::string& address) EXCLUDES(flightMutex_);
  std::size_t inFlight(const std::string& address) EXCLUDES(flightMutex_);

  const Clock::duration base_;
  const Clock::duration max_;
  const bool perAddress_;
  AddressWindow failures_;

  sync::Mutex flightMutex_;  // a leaf lock
  std::unordered_map<std::string, std::size_t> flying_ GUARDED_BY(flightMutex_);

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
