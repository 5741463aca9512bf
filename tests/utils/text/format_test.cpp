/*
 * Checks Format's placeholders, padding and quoting, and the markers it leaves in the text when
 * arguments and placeholders do not match.
 */
#include "utils/text/format.h"

#include <gtest/gtest.h>

#include "utils/errors/error.h"

namespace morvane::text {
namespace {

TEST(FormatTest, FillsPlaceholdersInOrder) {
  EXPECT_EQ(Format("%s has %d items", {"Ann", 3}), "Ann has 3 items");
  EXPECT_EQ(Format("100%% sure", {}), "100% sure");
  EXPECT_EQ(Format("%s", {Error("boom")}), "boom");
  EXPECT_EQ(Format("%s", {std::uint64_t{18446744073709551615ull}}), "18446744073709551615");
  // The minimum is written as a subtraction because 9223372036854775808 does not fit a signed
  // 64-bit literal.
  EXPECT_EQ(Format("%d", {std::int64_t{-9223372036854775807 - 1}}), "-9223372036854775808");
}

// The sign counts towards the width, and zero padding goes between sign and digits: -42 in five
// columns is -0042. A minus flag pads on the right, so "b" in two columns is "b ".
TEST(FormatTest, FlagsAndWidthsOfTheStatisticsLine) {
  EXPECT_EQ(Format("A[%4d%-2s %+5d%-2s]", {2, "Mb", 44, "kb"}), "A[   2Mb   +44kb]");
  EXPECT_EQ(Format("[%4d%-2s %+5d%-2s]", {1000, "b", 0, "b"}), "[1000b     +0b ]");
  EXPECT_EQ(Format("[%14d %+9d]", {10234, -66}), "[         10234       -66]");
  EXPECT_EQ(Format("[%6d %+6d]", {7, 1}), "[     7     +1]");
  EXPECT_EQ(Format("[%05d]", {-42}), "[-0042]");
  EXPECT_EQ(Format("[%-4s]", {"µs"}), "[µs  ]");  // widths count code points
}

// Valid UTF-8 passes through unescaped, while control characters and stray bytes become escapes.
TEST(FormatTest, QuotesWithEscapes) {
  EXPECT_EQ(Format("%q", {"a \"b\"\\\n\t\x1b"}), R"("a \"b\"\\\n\t\x1b")");
  EXPECT_EQ(Quote("caf\xc3\xa9"), "\"caf\xc3\xa9\"");
  EXPECT_EQ(Quote("\xff"), R"("\xff")");
}

TEST(FormatTest, MissingSurplusAndWrongArgumentsShowMarkers) {
  EXPECT_EQ(Format("%s and %s", {"one"}), "one and %!s(MISSING)");
  EXPECT_EQ(Format("%s", {"one", 2}), "one%!(EXTRA int=2)");
  EXPECT_EQ(Format("%d", {"x"}), "%!d(string=x)");
  EXPECT_EQ(Format("ends in %", {}), "ends in %!(NOVERB)");
  EXPECT_EQ(Format("%z", {1}), "%!z(int=1)");
}

}  // namespace
}  // namespace morvane::text
