#pragma once

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>

namespace morvane::sync {

// An eventfd that a signal handler writes to wake the threads that poll it.
class SignalWake {
 public:
  // The eventfd, made on the first call from any thread; -1 when it could not be made.
  int Fd() {
    std::call_once(once_, [this] { fd_.store(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)); });
    return fd_.load();
  }
  // Async-signal-safe: one write, nothing while the eventfd has not been made.
  void Wake() const {
    const int fd = fd_.load();
    if (fd < 0) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
  }

 private:
  std::once_flag once_;
  std::atomic<int> fd_{-1};
};

}  // namespace morvane::sync
