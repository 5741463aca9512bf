#include "utils/sync/mutex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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

// A mutex marked as a part of the world (the accounts set, the player list) counts as a
// world lock while held, also while a location's lock is held beside it, and whatever
// waits for the thread's last world lock runs when that mutex is the last released.
namespace afterlast {
int runs = 0;
int heldWhenRun = -1;
void note() {
  ++runs;
  heldWhenRun = WorldLock::Held();
}
}  // namespace afterlast

TEST(WorldLockTest, MutexesOfTheWorldCountAndEndTheWaitForTheLastLock) {
  Mutex list(kWorldPart);
  Mutex leaf;
  WorldLock room;
  afterlast::runs = 0;
  room.Lock();
  list.Lock();
  leaf.Lock();
  EXPECT_EQ(WorldLock::Held(), 2);
  WorldLock::AfterLast(afterlast::note);
  leaf.Unlock();
  room.Unlock();
  EXPECT_EQ(afterlast::runs, 0) << "the list is still held";
  EXPECT_EQ(WorldLock::Held(), 1);
  list.Unlock();
  EXPECT_EQ(afterlast::runs, 1);
  EXPECT_EQ(afterlast::heldWhenRun, 0);
  {
    MutexLock hold(list);
    CondVar cv;
    EXPECT_EQ(WorldLock::Held(), 1);
    cv.WaitUntil(list, std::chrono::steady_clock::now());  // gives it up and takes it back
    EXPECT_EQ(WorldLock::Held(), 1);
  }
  EXPECT_EQ(WorldLock::Held(), 0);
}

// Readers hold the shared side together; the exclusive side waits for every reader to
// leave and, while it waits, keeps new readers out: a stream of readers cannot starve it.
TEST(WorldLockTest, ReadersShareAndAWaitingWriterGoesBeforeLaterReaders) {
  WorldLock lock;
  lock.LockShared();
  bool second = false;
  std::thread([&] {
    lock.LockShared();  // beside the first reader
    second = WorldLock::Held() == 1;
    lock.UnlockShared();
  }).join();
  EXPECT_TRUE(second);
  EXPECT_EQ(WorldLock::Held(), 1);

  std::mutex order;
  std::vector<std::string> got;
  std::thread writer([&] {
    lock.Lock();
    {
      std::lock_guard g(order);
      got.push_back("writer");
    }
    lock.Unlock();
  });
  std::this_thread::sleep_for(200ms);  // the writer waits for the first reader
  std::thread reader([&] {
    lock.LockShared();
    {
      std::lock_guard g(order);
      got.push_back("reader");
    }
    lock.UnlockShared();
  });
  std::this_thread::sleep_for(200ms);
  {
    std::lock_guard g(order);
    EXPECT_TRUE(got.empty()) << "the later reader did not go past the waiting writer";
  }
  lock.UnlockShared();
  writer.join();
  reader.join();
  EXPECT_EQ(got, (std::vector<std::string>{"writer", "reader"}));
  EXPECT_EQ(WorldLock::Held(), 0);
}

TEST_F(MutexTest, WorldLockAssertsEachSideOfItsHolders) {
  WorldLock lock;
  EXPECT_DEATH(lock.AssertReaderHeld(), "is not held by the calling thread");
  lock.LockShared();
  lock.AssertReaderHeld();
  // Reading is not enough to change anything, and another thread holds nothing.
  EXPECT_DEATH(lock.AssertHeld(), "is not held by the calling thread");
  EXPECT_DEATH(std::thread([&] { lock.AssertReaderHeld(); }).join(),
               "is not held by the calling thread");
  lock.UnlockShared();
  lock.Lock();
  lock.AssertReaderHeld();
  lock.AssertHeld();
  lock.Unlock();
  EXPECT_DEATH(lock.AssertReaderHeld(), "is not held by the calling thread");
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
