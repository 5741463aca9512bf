#include "utils/shutdown/shutdown.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>

namespace morvane::shutdown {
namespace {

using namespace std::chrono_literals;

bool readable(int fd, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, timeoutMs) == 1 && (p.revents & POLLIN) != 0;
}

// Each case runs in a child of its own: the handlers and the request are process-wide.
TEST(ShutdownDeathTest, TheFirstSignalRequestsTheEndAndTheSecondEndsAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const int sig : {SIGTERM, SIGINT}) {
    EXPECT_EXIT(
        {
          HandleSignals();
          if (Requested() || Signal() != 0 || readable(WakeFd(), 0)) ::_exit(1);
          std::raise(sig);
          if (!Requested() || Signal() != sig || !readable(WakeFd(), 0)) ::_exit(2);
          ::_exit(0);
        },
        ::testing::ExitedWithCode(0), "")
        << sig;
    EXPECT_EXIT(
        {
          HandleSignals();
          std::raise(sig);
          std::raise(sig);
          ::_exit(0);  // never reached
        },
        ::testing::KilledBySignal(sig), "")
        << sig;
  }
}

// The handler's own write (here failing, the wake counter being full) leaves the errno of
// the code it interrupted as it was.
TEST(ShutdownDeathTest, TheHandlerKeepsErrno) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        HandleSignals();
        const std::uint64_t full = 0xfffffffffffffffe;
        if (::write(WakeFd(), &full, sizeof full) != sizeof full) ::_exit(1);
        errno = EINTR;
        std::raise(SIGTERM);
        ::_exit(errno == EINTR && Requested() ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(ShutdownDeathTest, ARequestInSecondsComesDue) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        RequestAfter(1s);
        if (Requested() || readable(WakeFd(), 200)) ::_exit(1);
        if (!readable(WakeFd(), 5000) || !Requested() || Signal() != 0) ::_exit(2);
        ::_exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// One countdown: a request due sooner replaces a later one and its warnings; the steps
// come in order, and the end follows only the last.
TEST(ShutdownDeathTest, ASoonerRequestTakesOverTheCountdown) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::atomic<int> later{0};
        std::atomic<long long> warned{-1};
        RequestAfter(600s, [&](std::chrono::seconds) { ++later; });
        RequestAfter(11s, [&](std::chrono::seconds left) { warned = left.count(); });
        RequestAfter(900s, [&](std::chrono::seconds) { ++later; });  // due later: ignored
        if (readable(WakeFd(), 1500) || Requested()) ::_exit(1);
        if (warned != 10 || later != 0) ::_exit(2);
        ::_exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace morvane::shutdown
