/*
 * Checks that colour markup turns into terminal escape sequences and that both forms can be
 * stripped again.
 */
#include "utils/text/colorize.h"

#include <gtest/gtest.h>

namespace morvane::text {
namespace {

// Nine names share eight codes, since BROWN and YELLOW both give 33.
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
  // A second pass changes nothing, because the emitted sequences contain no markup name.
  EXPECT_EQ(Colorize(once), once);
}

// Complete sequences vanish whole. An incomplete one loses just its escape byte, so the cut-off
// case keeps "[3" as text.
TEST(DecolorizeTest, LeavesNoEscapeByte) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"[RED]Eh?", "Eh?"},
      {"\x1b[37mwhite [CYAN]and\x1b[35m\n>", "white and\n>"},
      {"\x1b[1;31mbold\x1b[0m", "bold"},
      {"a lone \x1b escape", "a lone  escape"},
      {"cut off \x1b[3", "cut off [3"},
      {"[red] stays, [PLAIN] too", "[red] stays, [PLAIN] too"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(Decolorize(in), want) << in;
}

}  // namespace
}  // namespace morvane::text
