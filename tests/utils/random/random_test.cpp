/*
 * Checks that Below and Between keep to their bounds and that the same Seed repeats the same
 * draws.
 */
#include "utils/random/random.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace morvane::random {
namespace {

TEST(RandomTest, StaysInRangeAndCoversIt) {
  std::set<std::uint64_t> seen;
  for (int i = 0; i < 2000; ++i) {
    const std::uint64_t v = Below(5);
    ASSERT_LT(v, 5u);
    seen.insert(v);
    const std::int64_t b = Between(-2, 2);
    ASSERT_GE(b, -2);
    ASSERT_LE(b, 2);
  }
  // Missing one of five values in 2000 fair draws has odds near 5 * 0.8^2000, practically zero.
  EXPECT_EQ(seen.size(), 5u);
  EXPECT_EQ(Below(0), 0u);
  EXPECT_EQ(Below(1), 0u);
  // Reversed bounds give the first one.
  EXPECT_EQ(Between(3, 1), 3);
}

TEST(RandomTest, SeedReplaysASequence) {
  auto draw = [] {
    std::vector<std::uint64_t> v;
    for (int i = 0; i < 20; ++i) v.push_back(Below(1000000));
    return v;
  };
  Seed(42);
  const auto first = draw();
  Seed(42);
  EXPECT_EQ(draw(), first);
}

}  // namespace
}  // namespace morvane::random
