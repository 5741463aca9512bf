/*
 * Checks the statistics log from the scaling of byte counts up to the thread that writes its
 * lines. The fixture's cases install a log sink that gathers bare messages, then either call
 * collect on a Stats holding the previous figures or start the periodic collection under a config
 * file in a temporary directory. The tick arithmetic and the sampling of the process are called
 * directly, without the log.
 */
#include "utils/stats/stats.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include <chrono>
#include <string>
#include <vector>

#include "utils/config/config.h"
#include "utils/log/log.h"

namespace morvane::stats {
namespace {

TEST(StatsTest, ScalesByPowersOf1024) {
  struct Case {
    std::uint64_t bytes;
    std::uint64_t scaled;
    std::string_view unit;
  };
  // Scaled values are cut, not rounded: 1048575 is one byte short of 1Mb and still reads 1023kb,
  // and the largest 64-bit value, just under 16Eb, reads 15.
  const Case cases[] = {{0, 0, "b"},           {1023, 1023, "b"},  {1024, 1, "kb"},
                        {1048575, 1023, "kb"}, {1048576, 1, "Mb"}, {2345678, 2, "Mb"},
                        {~0ull, 15, "Eb"}};
  for (const auto& c : cases) {
    EXPECT_EQ(uscale(c.bytes), std::make_pair(c.scaled, c.unit)) << c.bytes;
  }
  EXPECT_EQ(scale(-2048), std::make_pair(std::int64_t{-2}, std::string_view("kb")));
  // Negative values are cut towards zero: -54000 / 1024 is about -52.7 and gives -52, where
  // flooring would give -53.
  EXPECT_EQ(scale(-54000), std::make_pair(std::int64_t{-52}, std::string_view("kb")));
  EXPECT_EQ(scale(0), std::make_pair(std::int64_t{0}, std::string_view("b")));
  // INT64_MIN has no positive counterpart in 64 signed bits, so plain negation before scaling
  // would overflow.
  EXPECT_EQ(scale(INT64_MIN), std::make_pair(std::int64_t{-8}, std::string_view("Eb")));
}

class CollectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log::SetSink([this](std::string_view line) {
      // Keep the message only: drop the date, time and source position.
      const auto pos = line.find(": ");
      // The first ": " ends the prefix, so a later one inside the message survives. The length is
      // one short of the rest, which drops the final line break.
      lines_.emplace_back(line.substr(pos + 2, line.size() - pos - 3));
    });
  }
  // The sink captures this fixture, so it must be gone before the fixture is destroyed.
  void TearDown() override { log::SetSink(nullptr); }
  std::vector<std::string> lines_;
};

TEST_F(CollectTest, ReproducesTheWorkedExample) {
  Stats s;
  s.collect(Figures{1000, 50, 4, 0});
  // The fields stand for the previous sample: 2345678 - 2300000 is 45678 bytes, shown as +44kb,
  // and two players leave the highest count at 3.
  s = Stats{2300000, 10100, 6, 3};
  s.collect(Figures{2345678, 10234, 7, 2});
  Stats fell{2400000, 10300, 9, 3};
  fell.collect(Figures{2345678, 10234, 7, 2});
  ASSERT_EQ(lines_.size(), 3u);
  EXPECT_EQ(lines_[0], "A[1000b  +1000b ] HO[            50       +50] GO[     4     +4] PL 0/0");
  EXPECT_EQ(lines_[1], "A[   2Mb   +44kb] HO[         10234      +134] GO[     7     +1] PL 2/3");
  EXPECT_EQ(lines_[2], "A[   2Mb   -53kb] HO[         10234       -66] GO[     7     -2] PL 2/3");
  EXPECT_EQ(s.Alloc, 2345678u);
  EXPECT_EQ(s.HeapObjects, 10234u);
  EXPECT_EQ(s.Threads, 7);
  EXPECT_EQ(s.MaxPlayers, 3);
}

TEST_F(CollectTest, HighestPlayerCountNeverFalls) {
  Stats s;
  s.collect(Figures{1024, 1, 1, 3});
  s.collect(Figures{1024, 1, 1, 1});
  ASSERT_EQ(lines_.size(), 2u);
  EXPECT_NE(lines_[1].find("+0b ]"), std::string::npos) << lines_[1];
  EXPECT_TRUE(lines_[1].ends_with("PL 1/3")) << lines_[1];
  EXPECT_EQ(s.MaxPlayers, 3);
}

// A rate near the 64-bit limit overflowed the tick arithmetic: the next tick wrapped into
// the past, and the statistics thread logged without pause.
TEST(NextTickTest, DropsTicksThatFellDueAndSaturates) {
  using std::chrono::milliseconds;
  using std::chrono::nanoseconds;
  using TimePoint = std::chrono::steady_clock::time_point;
  // A real clock reading lies past the clock's epoch, so adding nanoseconds::max() to it goes
  // beyond the last time point. From the epoch itself the sum would just fit.
  const TimePoint t0 = std::chrono::steady_clock::now();
  const TimePoint end = TimePoint::max();
  struct Case {
    TimePoint due, now;
    nanoseconds rate;
    TimePoint want;
  } cases[] = {
      {t0, t0 + milliseconds(1), milliseconds(10), t0 + milliseconds(10)},
      {t0, t0 + milliseconds(10), milliseconds(10), t0 + milliseconds(20)},  // due at now
      {t0, t0 + milliseconds(25), milliseconds(10), t0 + milliseconds(30)},  // two dropped
      {t0, t0, nanoseconds::max(), end},
      {t0, t0, nanoseconds::max() - nanoseconds(1), end},
      {end - milliseconds(5), end - milliseconds(1), milliseconds(10), end},
      {end, end, nanoseconds(1), end},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NextTick(c.due, c.now, c.rate), c.want)
        << (c.due - t0).count() << " " << (c.now - t0).count() << " " << c.rate.count();
  }
}

// The rate is 9223372036 seconds, less than one second below what 64-bit nanoseconds can hold, so
// adding it to the current time overflows.
TEST_F(CollectTest, RateNearTheLimitLogsTheFirstLineOnly) {
  const std::string dir = ::testing::TempDir() + "stats-rate-limit-" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/config.mrj") << "Stats.Rate: 2562047h47m16s\n";
  config::SetSearchPaths({dir});
  config::Read();
  lines_.clear();
  Start([] { return std::int64_t{0}; });
  // Before, the thread's first tick lay in the past and it logged without pause.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // The configuration outlives this test, so the extreme rate is taken back before other tests
  // run.
  config::ResetDefaults();
  std::filesystem::remove_all(dir);
  const auto samples = std::count_if(lines_.begin(), lines_.end(),
                                     [](const std::string& l) { return l.starts_with("A["); });
  EXPECT_EQ(samples, 1) << lines_.size() << " lines";
  // The start message comes last, so the single sample was logged before it.
  EXPECT_EQ(lines_.back(), "Stats collection started, frequency: 2562047h47m16s");
}

TEST(SampleTest, ReadsThisProcess) {
  const Figures f = Sample([] { return std::int64_t{7}; });
  EXPECT_GE(f.threads, 1);
  EXPECT_GT(f.alloc, 0u);
  EXPECT_EQ(f.players, 7);
}

}  // namespace
}  // namespace morvane::stats
