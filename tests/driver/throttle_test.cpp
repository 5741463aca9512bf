#include "driver/throttle.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <atomic>
#include <string>
#include <thread>

namespace morvane::driver {
namespace {

using namespace std::chrono_literals;

const Clock::time_point t0 = Clock::time_point{} + 24h;

TEST(ThrottleTest, LoginWaitDoublesUpToItsCap) {
  struct Case {
    std::size_t failures;
    Clock::duration base, max, want;
  };
  const Case cases[] = {
      {0, 1s, 30s, 0s},  {1, 1s, 30s, 1s},   {2, 1s, 30s, 2s},     {5, 1s, 30s, 16s},
      {6, 1s, 30s, 30s}, {64, 1s, 30s, 30s}, {1000, 1s, 30s, 30s}, {3, 0s, 30s, 0s},
      {3, 2s, 0s, 2s},  // a cap below the base keeps the wait at the base
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LoginWait(c.failures, c.base, c.max), c.want) << c.failures;
  }
}

TEST(ThrottleTest, AddressWindowCountsWithinTheWindow) {
  AddressWindow w(10min, 3);
  EXPECT_EQ(w.Count("a", t0), 0u);
  EXPECT_EQ(w.Add("a", t0), 1u);
  EXPECT_EQ(w.Add("a", t0 + 1min), 2u);
  EXPECT_EQ(w.Add("b", t0 + 1min), 1u);
  EXPECT_EQ(w.Count("a", t0 + 9min), 2u);
  EXPECT_EQ(w.Count("a", t0 + 10min), 1u);  // the first has left the window
  EXPECT_EQ(w.Add("a", t0 + 10min), 2u);
  EXPECT_EQ(w.Add("a", t0 + 10min), 3u);
  EXPECT_EQ(w.Add("a", t0 + 10min), 3u);  // at most `keep` are kept
  EXPECT_EQ(w.Count("a", t0 + 30min), 0u);

  // A cap: events below it are recorded, the one at it is not; Undo takes one back.
  EXPECT_TRUE(w.AddBelow("c", 2, t0));
  EXPECT_TRUE(w.AddBelow("c", 2, t0));
  EXPECT_FALSE(w.AddBelow("c", 2, t0 + 1s));
  w.Undo("c", t0);
  EXPECT_TRUE(w.AddBelow("c", 2, t0 + 1s));
  EXPECT_TRUE(w.AddBelow("c", 0, t0 + 1s));  // 0: no cap
  EXPECT_FALSE(w.AddBelow("c", 2, t0 + 1s));
  EXPECT_TRUE(w.AddBelow("c", 2, t0 + 11min));

  // Many addresses that fall quiet are forgotten without changing any count.
  for (int i = 0; i < 10000; ++i) w.Add(std::to_string(i), t0 + 1h + std::chrono::seconds(i));
  EXPECT_EQ(w.Count("9999", t0 + 1h + 9999s), 1u);
  EXPECT_EQ(w.Count("0", t0 + 1h + 9999s), 0u);
}

TEST(ThrottleTest, LoginThrottleTakesTheConnectionOrTheAddressWhicheverFailedMore) {
  LoginThrottle t(1s, 30s, 10min);
  EXPECT_EQ(t.Wait("a", 0, t0), 0s);
  EXPECT_EQ(t.Wait("a", 3, t0), 4s);  // this connection failed three times
  for (int i = 0; i < 5; ++i) t.Failed("a", t0);
  // Any connection of the address, a fresh one too, waits for the address's failures.
  EXPECT_EQ(t.Wait("a", 0, t0 + 1s), 16s);
  EXPECT_EQ(t.Wait("a", 7, t0 + 1s), 30s);
  EXPECT_EQ(t.Wait("b", 0, t0 + 1s), 0s);
  EXPECT_EQ(t.Wait("a", 0, t0 + 11min), 0s);  // the window has passed

  // Without a window only the connection's own failures count.
  LoginThrottle own(1s, 30s, 0s);
  for (int i = 0; i < 5; ++i) own.Failed("a", t0);
  EXPECT_EQ(own.Wait("a", 0, t0), 0s);
  EXPECT_EQ(own.Wait("a", 2, t0), 2s);
  // Without a delay nothing waits.
  LoginThrottle off(0s, 0s, 10min);
  off.Failed("a", t0);
  EXPECT_EQ(off.Wait("a", 9, t0), 0s);
}

// Undo takes back the caller's own event, not another connection's newer one, which
// would otherwise count for less than its window.
TEST(ThrottleTest, UndoTakesBackTheCallersOwnEvent) {
  AddressWindow w(1h, 10);
  ASSERT_TRUE(w.AddBelow("a", 5, t0));          // this connection
  ASSERT_TRUE(w.AddBelow("a", 5, t0 + 30min));  // another, later
  w.Undo("a", t0);
  EXPECT_EQ(w.Count("a", t0 + 45min), 1u);
  EXPECT_EQ(w.Count("a", t0 + 65min), 1u) << "the other's event lasts its whole window";
  w.Undo("a", t0);  // gone already: nothing more is taken
  EXPECT_EQ(w.Count("a", t0 + 65min), 1u);
  w.Undo("b", t0);
}

// Checks in flight from one address count as failures to come: ten connections of one
// address guessing at once wait as ten failures would make them, not each as one.
TEST(ThrottleTest, ChecksInFlightFromOneAddressEachWaitLonger) {
  LoginThrottle t(1s, 1h, 10min);
  t.Failed("a", t0);
  std::vector<std::unique_ptr<LoginThrottle::Check>> checks;
  std::vector<Clock::duration> waits;
  for (int i = 0; i < 4; ++i) {
    checks.push_back(std::make_unique<LoginThrottle::Check>(t, "a", 0, t0));
    waits.push_back(checks.back()->Wait());
  }
  EXPECT_EQ(waits, (std::vector<Clock::duration>{1s, 2s, 4s, 8s}));
  EXPECT_EQ(t.Wait("a", 0, t0), 16s);
  EXPECT_EQ(LoginThrottle::Check(t, "b", 0, t0).Wait(), 0s);  // another address: its own
  checks.clear();
  EXPECT_EQ(t.Wait("a", 0, t0), 1s);  // done: only the failure counts
}

TEST(ThrottleTest, EndWaitsCutsASleepShort) {
  LoginThrottle t(1s, 30s, 10min);
  std::atomic<bool> done{false};
  std::thread sleeper([&] {
    t.Sleep(1h);
    done = true;
  });
  // The sleeper may not be waiting yet when the first EndWaits runs.
  for (int i = 0; i < 1000 && !done; ++i) {
    t.EndWaits();
    std::this_thread::yield();
    if (!done) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(done);
  if (!done) {
    sleeper.detach();  // would hold the test for an hour
    return;
  }
  sleeper.join();
  // A later sleep does not wait at all.
  std::atomic<bool> later{false};
  std::thread next([&] {
    t.Sleep(1h);
    later = true;
  });
  for (int i = 0; i < 500 && !later; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(later);
  if (!later) {
    next.detach();
    return;
  }
  next.join();
  // One without EndWaits ends by itself.
  LoginThrottle other(1s, 30s, 10min);
  other.Sleep(1ms);
}

TEST(ThrottleTest, HostOfPeer) {
  EXPECT_EQ(HostOf("203.0.113.9:51234"), "203.0.113.9");
  EXPECT_EQ(HostOf("[2001:db8::1]:4001"), "2001:db8::1");
  EXPECT_EQ(HostOf("?"), "?");
}

}  // namespace
}  // namespace morvane::driver
