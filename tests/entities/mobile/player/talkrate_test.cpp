#include "entities/mobile/player/talkrate.h"

#include <gtest/gtest.h>

namespace morvane::player {
namespace {

using namespace std::chrono_literals;

// A burst goes at once, then lines come back at the rate, never more than the burst.
TEST(TalkRateTest, ABurstThenTheRate) {
  const TalkRate::Clock::time_point t0{};
  struct Step {
    std::chrono::milliseconds at;
    bool allowed;
  };
  // 60 a minute, 3 at once: one line a second refills.
  const Step steps[] = {
      {0ms, true},     {0ms, true},     {0ms, true},      {0ms, false},
      {500ms, false},  {1000ms, true},  {1000ms, false},  {10000ms, true},
      {10000ms, true}, {10000ms, true}, {10000ms, false},
  };
  TalkRate rate;
  for (const Step& s : steps) {
    EXPECT_EQ(rate.Take(60, 3, t0 + s.at), s.allowed) << s.at.count() << " ms";
  }
}

TEST(TalkRateTest, NoRateNoLimit) {
  TalkRate rate;
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(rate.Take(0, 0, TalkRate::Clock::time_point{}));
  // A burst below one still lets one line go.
  TalkRate one;
  EXPECT_TRUE(one.Take(1, 0, TalkRate::Clock::time_point{}));
  EXPECT_FALSE(one.Take(1, 0, TalkRate::Clock::time_point{}));
}

}  // namespace
}  // namespace morvane::player
