#include "utils/text/colorize.h"

#include <gtest/gtest.h>

namespace morvane::text {
namespace {

TEST(ColorizeTest, ReplacesTheNineMarkups) {
  EXPECT_EQ(Colorize("[RED]x"), "\x1b[31mx");
  EXPECT_EQ(Colorize("[BROWN]a[YELLOW]b"), "\x1b[33ma\x1b[33mb");
  EXPECT_EQ(Colorize("[BLACK][GREEN][BLUE][MAGENTA][CYAN][WHITE]"),
            "\x1b[30m\x1b[32m\x1b[34m\x1b[35m\x1b[36m\x1b[37m");
}

TEST(ColorizeTest, LeavesOtherBracketsAndCasesAlone) {
  EXPECT_EQ(Colorize("[red] [PINK] [[RED] ]"), "[red] [PINK] [\x1b[31m ]");
  EXPECT_EQ(Colorize("no markup"), "no markup");
  const std::string once = Colorize("[CYAN]a [RED]b");
  EXPECT_EQ(Colorize(once), once);
}

}  // namespace
}  // namespace morvane::text
