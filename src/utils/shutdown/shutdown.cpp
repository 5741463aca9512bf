#include "utils/shutdown/shutdown.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <mutex>
#include <thread>

namespace morvane::shutdown {

namespace {

std::atomic<bool> requested{false};
std::atomic<int> bySignal{0};
// The eventfd behind WakeFd, made once; -1 until then. Read by the signal handler.
std::atomic<int> wakeFd{-1};

int makeWakeFd() {
  static std::once_flag once;
  std::call_once(once, [] { wakeFd.store(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)); });
  return wakeFd.load();
}

// Async-signal-safe: an atomic store and a write.
void wake() {
  requested.store(true);
  const int fd = wakeFd.load();
  if (fd < 0) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
}

extern "C" void onSignal(int sig) {
  int none = 0;
  if (bySignal.compare_exchange_strong(none, sig)) {
    wake();
    return;
  }
  // The second signal: the default action, at once.
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

}  // namespace

void Request() {
  makeWakeFd();
  wake();
}

void RequestAfter(std::chrono::seconds delay) {
  if (delay <= std::chrono::seconds::zero()) {
    Request();
    return;
  }
  makeWakeFd();
  // A sleeping thread per request: the first one due ends the server, and the process
  // ends the others.
  std::thread([delay] {
    std::this_thread::sleep_for(delay);
    Request();
  }).detach();
}

bool Requested() { return requested.load(); }

int WakeFd() { return makeWakeFd(); }

void HandleSignals() {
  makeWakeFd();
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
}

int Signal() { return bySignal.load(); }

}  // namespace morvane::shutdown
