#include "utils/text/message.h"

#include <gtest/gtest.h>

#include <string>

namespace morvane::text {
namespace {

// An emote as its hearers get it through the one render path: the mark reads as words
// without colour, counted by the fold, and is gone with colour, leaving the bytes a line
// without it had.
TEST(RenderTest, TheEmoteMarkReadsAsWordsOnlyWithoutColour) {
  const std::string marked = std::string("[CYAN]") + kEmoteMark + "%s %s";
  const Arg args[] = {std::string("Ann"), std::string("waves at everyone")};
  const std::string composed = Compose(ForOthers(marked, args), "[MAGENTA]\n>", {});
  const std::string unmarked = Compose(ForOthers("[CYAN]%s %s", args), "[MAGENTA]\n>", {});
  struct Case {
    bool plain;
    std::size_t width;
    std::string want;
  };
  const Case cases[] = {
      {true, 80, "\r\nEmote: Ann waves at everyone\r\n>"},
      // 28 characters with the words, 21 without: at 25 only the plain line folds.
      {true, 25, "\r\nEmote: Ann waves at\r\neveryone\r\n>"},
      {false, 80, Render(unmarked, false, 80)},
      {false, 25, "\x1b[37m\r\n\x1b[36mAnn waves at everyone\x1b[35m\r\n>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.plain << " " << c.width);
    EXPECT_EQ(Render(composed, c.plain, c.width), c.want);
  }
  EXPECT_EQ(Render(std::string(2, kEmoteMark) + "x", true, 80), "Emote: Emote: x");
  EXPECT_EQ(Render(std::string(2, kEmoteMark) + "x", false, 80), "x");
}

}  // namespace
}  // namespace morvane::text
