#include "utils/shutdown/shutdown.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "utils/sync/mutex.h"
#include "utils/sync/signalwake.h"

namespace morvane::shutdown {

namespace {

std::atomic<bool> requested{false};
std::atomic<int> bySignal{0};
// The eventfd behind WakeFd, written by the signal handler.
sync::SignalWake wakeup;

// Async-signal-safe: an atomic store and a write.
void wake() {
  requested.store(true);
  wakeup.Wake();
}

extern "C" void onSignal(int sig) {
  // The interrupted code may be about to read errno: the write below must not change it.
  const int savedErrno = errno;
  int none = 0;
  if (bySignal.compare_exchange_strong(none, sig)) {
    wake();
    errno = savedErrno;
    return;
  }
  // The second signal: the default action, at once.
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

using Clock = std::chrono::steady_clock;

// The one timer of delayed requests. Never destroyed: its thread may still wait on it
// while the process ends.
struct Timer {
  sync::Mutex mu;
  sync::CondVar changed;
  bool running GUARDED_BY(mu) = false;
  std::optional<Clock::time_point> due GUARDED_BY(mu);
  Warning warn GUARDED_BY(mu);
  // The next step of kWarningSteps to announce.
  std::size_t step GUARDED_BY(mu) = 0;
};

Timer& timer() {
  static Timer* t = new Timer;
  return *t;
}

// The timer thread: waits for the next warning or the end, whichever comes first, until
// the end is due.
void runTimer() {
  Timer& t = timer();
  t.mu.Lock();
  while (t.due.has_value()) {
    const Clock::time_point due = *t.due;
    const Clock::time_point now = Clock::now();
    if (now >= due) break;
    const bool warning = t.step < std::size(kWarningSteps);
    const Clock::time_point next = warning ? due - kWarningSteps[t.step] : due;
    if (now < next) {
      t.changed.WaitUntil(t.mu, next);
      continue;
    }
    const std::chrono::seconds left = kWarningSteps[t.step++];
    Warning warn = t.warn;
    t.mu.Unlock();
    if (warn) warn(left);
    t.mu.Lock();
  }
  t.running = false;
  t.due.reset();
  t.mu.Unlock();
  Request();
}

}  // namespace

void Request() {
  wakeup.Fd();
  wake();
}

void RequestAfter(std::chrono::seconds delay, Warning warn) {
  if (delay <= std::chrono::seconds::zero()) {
    Request();
    return;
  }
  wakeup.Fd();
  Timer& t = timer();
  const Clock::time_point due = Clock::now() + delay;
  sync::MutexLock lock(t.mu);
  if (Requested() || (t.due.has_value() && *t.due <= due)) return;
  t.due = due;
  t.warn = std::move(warn);
  t.step = 0;
  while (t.step < std::size(kWarningSteps) && kWarningSteps[t.step] >= delay) ++t.step;
  if (t.running) {
    t.changed.NotifyAll();
    return;
  }
  t.running = true;
  // The only timer thread: the process ends it, waiting or not.
  std::thread(runTimer).detach();
}

bool Requested() { return requested.load(); }

int WakeFd() { return wakeup.Fd(); }

void HandleSignals() {
  wakeup.Fd();
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
}

int Signal() { return bySignal.load(); }

}  // namespace morvane::shutdown
