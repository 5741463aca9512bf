#include "utils/sync/mutex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/world_fixture.h"
#include "utils/sync/worldlock.h"

namespace morvane::sync {
namespace {

using namespace std::chrono_literals;

class MutexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kCheckLocks) GTEST_SKIP() << "this build does not record lock owners";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
};

TEST_F(MutexTest, AssertHeldPassesOnlyOnTheHoldingThread) {
  Mutex mu;
  {
    MutexLock lock(mu);
    mu.AssertHeld();
    // Held by this thread, asserted on another.
    EXPECT_DEATH(std::thread([&] { mu.AssertHeld(); }).join(), "is not held by the calling thread");
  }
  EXPECT_DEATH(mu.AssertHeld(), "is not held by the calling thread");
}

TEST_F(MutexTest, WaitGivesTheMutexUpAndTakesItBack) {
  Mutex mu;
  CondVar cv;
  bool ready = false;
  std::thread other([&] {
    MutexLock lock(mu);
    mu.AssertHeld();  // the waiter does not own it while it waits
    ready = true;
    cv.NotifyAll();
  });
  {
    MutexLock lock(mu);
    while (!ready) cv.Wait(mu);
    mu.AssertHeld();
    EXPECT_FALSE(cv.WaitUntil(mu, std::chrono::steady_clock::now() + 1ms));
    mu.AssertHeld();
  }
  other.join();
}

// The world locks a thread holds are counted for that thread alone; the count is kept in
// every build, since output decides by it.
TEST(WorldLockTest, CountsTheWorldLocksOfTheCallingThread) {
  WorldLock a;
  WorldLock b;
  EXPECT_EQ(WorldLock::Held(), 0);
  a.Lock();
  b.Lock();
  EXPECT_EQ(WorldLock::Held(), 2);
  int elsewhere = -1;
  std::thread([&] { elsewhere = WorldLock::Held(); }).join();
  EXPECT_EQ(elsewhere, 0);
  b.Unlock();
  EXPECT_EQ(WorldLock::Held(), 1);
  a.Unlock();
  EXPECT_EQ(WorldLock::Held(), 0);
}

// A location records which thread holds it: changing its contents without its lock is
// a programming error the checking builds stop at once.
TEST_F(MutexTest, LocationContentsChangeOnlyUnderItsLock) {
  test::World world;
  world.Load({{{"type", "basic"}, {"ref", "HALL"}, {"name", "Hall"}}});
  location::Interface* hall = world.Location("HALL");
  test::TestMobile* m = world.AddMobile("Walker", nullptr);
  EXPECT_DEATH(hall->Add(m), "is not held by the calling thread");
  hall->Lock();
  hall->Add(m);
  EXPECT_DEATH(std::thread([&] { hall->Remove(m); }).join(), "is not held by the calling thread");
  hall->Remove(m);
  hall->Unlock();
}

}  // namespace
}  // namespace morvane::sync
