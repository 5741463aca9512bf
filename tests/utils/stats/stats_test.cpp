#include "utils/stats/stats.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "utils/log/log.h"

namespace morvane::stats {
namespace {

TEST(StatsTest, ScalesByPowersOf1024) {
  struct Case {
    std::uint64_t bytes;
    std::uint64_t scaled;
    std::string_view unit;
  };
  const Case cases[] = {{0, 0, "b"},           {1023, 1023, "b"},  {1024, 1, "kb"},
                        {1048575, 1023, "kb"}, {1048576, 1, "Mb"}, {2345678, 2, "Mb"},
                        {~0ull, 15, "Eb"}};
  for (const auto& c : cases) {
    EXPECT_EQ(uscale(c.bytes), std::make_pair(c.scaled, c.unit)) << c.bytes;
  }
  EXPECT_EQ(scale(-2048), std::make_pair(std::int64_t{-2}, std::string_view("kb")));
  EXPECT_EQ(scale(-54000), std::make_pair(std::int64_t{-52}, std::string_view("kb")));
  EXPECT_EQ(scale(0), std::make_pair(std::int64_t{0}, std::string_view("b")));
  EXPECT_EQ(scale(INT64_MIN), std::make_pair(std::int64_t{-8}, std::string_view("Eb")));
}

class CollectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log::SetSink([this](std::string_view line) {
      // Keep the message only: drop the date, time and source position.
      const auto pos = line.find(": ");
      lines_.emplace_back(line.substr(pos + 2, line.size() - pos - 3));
    });
  }
  void TearDown() override { log::SetSink(nullptr); }
  std::vector<std::string> lines_;
};

TEST_F(CollectTest, ReproducesTheWorkedExample) {
  Stats s;
  s.collect(Figures{1000, 50, 4, 0});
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

TEST(SampleTest, ReadsThisProcess) {
  const Figures f = Sample();
  EXPECT_GE(f.threads, 1);
  EXPECT_GT(f.alloc, 0u);
}

}  // namespace
}  // namespace morvane::stats
