/*
 * Counts recent events per address in a sliding window and turns failed logins into a wait that
 * doubles. A Check enters itself in flight before it reads the recorded failures, and its
 * destructor takes it out again. Failed must therefore run while the Check still lives, or a
 * failure would for a moment be counted in neither place. The locks are taken one after another,
 * never nested.
 */
#include "driver/throttle.h"

#include <algorithm>

#include "utils/config/config.h"
#include "utils/sync/mutex.h"

namespace morvane::driver {

namespace {

// Enough failures for any wait to reach its cap: the wait doubles with each.
constexpr std::size_t kKeptFailures = 64;

}  // namespace

// At least one event is kept, so that trimming never drops the one just recorded.
AddressWindow::AddressWindow(Clock::duration window, std::size_t keep)
    : window_(window), keep_(std::max<std::size_t>(keep, 1)) {}

AddressWindow::Events& AddressWindow::events(std::string_view address, Clock::time_point now) {
  // Forget quiet addresses whenever the table has doubled since the last sweep, so that
  // it holds only recent ones at an amortised constant cost.
  if (byAddress_.size() >= 2 * swept_ + 64) {
    std::erase_if(byAddress_, [&](const auto& a) {
      return a.second.empty() || now - a.second.back() >= window_;
    });
    swept_ = byAddress_.size();
  }
  // Even a mere Count creates an empty entry here, which a later sweep removes. The sweep comes
  // first because it could erase the entry that `e` refers to.
  Events& e = byAddress_[std::string(address)];
  while (!e.empty() && now - e.front() >= window_) e.pop_front();
  return e;
}

std::size_t AddressWindow::Count(std::string_view address, Clock::time_point now) {
  sync::MutexLock lock(mutex_);
  return events(address, now).size();
}

std::size_t AddressWindow::Add(std::string_view address, Clock::time_point now) {
  sync::MutexLock lock(mutex_);
  Events& e = events(address, now);
  e.push_back(now);
  if (e.size() > keep_) e.pop_front();
  return e.size();
}

bool AddressWindow::AddBelow(std::string_view address, std::size_t cap, Clock::time_point now) {
  sync::MutexLock lock(mutex_);
  Events& e = events(address, now);
  // Tested and recorded under one lock, so two callers cannot both take the last place. A `cap`
  // above keep_ is never reached.
  if (cap > 0 && e.size() >= cap) return false;
  e.push_back(now);
  if (e.size() > keep_) e.pop_front();
  return true;
}

void AddressWindow::Undo(std::string_view address, Clock::time_point at) {
  sync::MutexLock lock(mutex_);
  const auto found = byAddress_.find(std::string(address));
  if (found == byAddress_.end()) return;
  Events& e = found->second;
  // Events are in time order: the caller's is the newest one at `at`.
  for (auto it = e.rbegin(); it != e.rend(); ++it) {
    if (*it == at) {
      // A reverse iterator's base() is one element further on, hence the std::next to erase the
      // match itself.
      e.erase(std::next(it).base());
      return;
    }
    if (*it < at) return;
  }
}

Clock::duration LoginWait(std::size_t failures, Clock::duration base, Clock::duration max) {
  if (failures == 0 || base <= Clock::duration::zero()) return Clock::duration::zero();
  const Clock::duration cap = std::max(base, max);
  Clock::duration wait = base;
  // Stops at the cap, so a large count does not go on doubling. With base 3 s, max 10 s and 4
  // failures: 3, 6, 12, cut to 10 s.
  for (std::size_t i = 1; i < failures && wait < cap; ++i) wait *= 2;
  return std::min(wait, cap);
}

// Without a window failures_ gets a dummy length and is never consulted. perAddress_ must stay
// declared before failures_, whose initialiser reads it.
LoginThrottle::LoginThrottle(Clock::duration base, Clock::duration max, Clock::duration window)
    : base_(base),
      max_(max),
      perAddress_(window > Clock::duration::zero()),
      failures_(perAddress_ ? window : Clock::duration(1), kKeptFailures) {}

Clock::duration LoginThrottle::Wait(std::string_view address, std::size_t own,
                                    Clock::time_point now) {
  if (base_ <= Clock::duration::zero()) return Clock::duration::zero();
  const std::size_t fromAddress =
      perAddress_ ? failures_.Count(address, now) + inFlight(std::string(address)) : 0;
  return LoginWait(std::max(own, fromAddress), base_, max_);
}

std::size_t LoginThrottle::begin(const std::string& address) {
  sync::MutexLock lock(flightMutex_);
  // Yields the count before this check, so a check does not count itself.
  return flying_[address]++;
}

void LoginThrottle::end(const std::string& address) {
  sync::MutexLock lock(flightMutex_);
  const auto it = flying_.find(address);
  if (it == flying_.end()) return;
  if (--it->second == 0) flying_.erase(it);
}

std::size_t LoginThrottle::inFlight(const std::string& address) {
  sync::MutexLock lock(flightMutex_);
  const auto it = flying_.find(address);
  return it == flying_.end() ? 0 : it->second;
}

LoginThrottle::Check::Check(LoginThrottle& throttle, std::string_view address, std::size_t own,
                            Clock::time_point now)
    : throttle_(throttle), address_(address) {
  if (throttle_.base_ <= Clock::duration::zero()) return;
  // Taken together with the count, so that checks starting at once each see the others.
  const std::size_t before = throttle_.perAddress_ ? throttle_.begin(address_) : 0;
  // With 2 failures recorded, three checks starting together count 2, 3 and 4, and wait 2, 4 and 8
  // times the base, cap permitting.
  const std::size_t fromAddress =
      throttle_.perAddress_ ? throttle_.failures_.Count(address_, now) + before : 0;
  wait_ = LoginWait(std::max(own, fromAddress), throttle_.base_, throttle_.max_);
}

LoginThrottle::Check::~Check() {
  // The same condition as in the constructor, so each begin has its end.
  if (throttle_.base_ > Clock::duration::zero() && throttle_.perAddress_) throttle_.end(address_);
}

std::size_t LoginThrottle::Failed(std::string_view address, Clock::time_point now) {
  return perAddress_ ? failures_.Add(address, now) : 0;
}

std::string HostOf(std::string_view peer) {
  if (peer.starts_with('[')) {
    const std::size_t close = peer.find(']');
    // "[::1]:4000" gives "::1"; without a closing bracket the rest of the text is taken.
    return std::string(peer.substr(1, close == std::string_view::npos ? peer.npos : close - 1));
  }
  const std::size_t colon = peer.rfind(':');
  return std::string(colon == std::string_view::npos ? peer : peer.substr(0, colon));
}

void LoginThrottle::Sleep(Clock::duration wait) {
  // The deadline is fixed once, so an early wake-up does not lengthen the wait.
  const Clock::time_point until = Clock::now() + wait;
  sync::MutexLock lock(sleepMutex_);
  while (!ending_) {
    if (!woken_.WaitUntil(sleepMutex_, until)) return;
  }
}

void LoginThrottle::EndWaits() {
  {
    sync::MutexLock lock(sleepMutex_);
    // Set under the lock, so a sleeper between its test and its wait cannot miss the wake-up.
    ending_ = true;
  }
  woken_.NotifyAll();
}

LoginThrottle& LoginFailures() {
  static LoginThrottle throttle(
      std::chrono::duration_cast<Clock::duration>(config::LoginDelay()),
      std::chrono::duration_cast<Clock::duration>(config::LoginDelayMax()),
      std::chrono::duration_cast<Clock::duration>(config::LoginFailureWindow()));
  return throttle;
}

AddressWindow& AccountsCreated() {
  // Raised to 1 before the cast, since a negative setting would become a huge size.
  static AddressWindow window(
      std::chrono::hours(1),
      static_cast<std::size_t>(std::max<std::int64_t>(config::AccountCreatePerHour(), 1)));
  return window;
}

}  // namespace morvane::driver
