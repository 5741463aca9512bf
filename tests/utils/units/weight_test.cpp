/*
 * Checks the wording of weights given in ounces, on both sides of zero and at the 64-bit limits.
 */
#include "utils/units/weight.h"

#include <gtest/gtest.h>

#include <limits>

namespace morvane::units {
namespace {

// Below 32 ounces the text is exact; from there it gives whole pounds. 40 ounces are 2.5 pounds
// and read 2lb, 41 read 3lb.
TEST(WeightTest, TextOfWorkedValues) {
  const struct {
    std::int64_t ounces;
    const char* text;
  } cases[] = {
      {0, "nothing"},
      {1, "1oz"},
      {8, "half a pound"},
      {9, "9oz"},
      {15, "15oz"},
      {16, "a pound"},
      {17, "1lb and 1oz"},
      {24, "1lb and 8oz"},
      {31, "1lb and 15oz"},
      {32, "2lb"},
      {40, "2lb"},
      {41, "3lb"},
      {100, "6lb"},
      {105, "7lb"},
      {48, "3lb"},
      {-1, "minus 1oz"},
      {-8, "minus half a pound"},
      {-17, "minus 1lb and 1oz"},
      {-41, "minus 3lb"},
      {std::numeric_limits<std::int64_t>::max(), "576460752303423488lb"},
      {std::numeric_limits<std::int64_t>::min(), "minus 576460752303423488lb"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Weight(c.ounces).String(), c.text) << c.ounces;
    // Rounding touches the text alone; the stored ounces come back unchanged.
    EXPECT_EQ(Weight(c.ounces).Int(), c.ounces);
  }
}

}  // namespace
}  // namespace morvane::units
