#include "utils/text/unicode.h"

#include <gtest/gtest.h>

namespace morvane::text {
namespace {

TEST(UnicodeTest, TrimsUnicodeWhiteSpace) {
  EXPECT_EQ(TrimRight("look \t\r"), "look");
  EXPECT_EQ(TrimRight("  look\xc2\xa0\xc2\x85"), "  look");  // no-break space, next line
  EXPECT_EQ(TrimRight("a\xe3\x80\x80"), "a");                // ideographic space
  EXPECT_EQ(TrimRight("a\x80"), "a\x80");                    // stray byte is not space
  EXPECT_EQ(Trim("\t x y \n"), "x y");
}

TEST(UnicodeTest, SplitsCasesAndCounts) {
  EXPECT_EQ(Fields("  say Hello \t there "), (std::vector<std::string>{"say", "Hello", "there"}));
  EXPECT_TRUE(Fields(" \t ").empty());
  EXPECT_EQ(ToUpper("fEmAlE \xc3\xa9t\xc3\xa9 \xff"), "FEMALE \xc3\x89T\xc3\x89 \xff");
  EXPECT_EQ(ToLower("Listen.ADDRESS"), "listen.address");
  EXPECT_EQ(CodePointCount("\xc3\xa9t\xc3\xa9\xff"), 4u);
  EXPECT_TRUE(IsLetter(U'\u00e9'));
  EXPECT_TRUE(IsLetter(U'\u4e2d'));
  EXPECT_FALSE(IsLetter(U'-'));
  EXPECT_TRUE(IsDigit(U'\u0663'));
}

}  // namespace
}  // namespace morvane::text

namespace morvane::text {
namespace {

// The characters that show nothing, each of them, and some that must stay.
TEST(UnicodeTest, InvisibleCharacters) {
  const char32_t invisible[] = {
      0x200F,   // right-to-left mark
      0x200E,   // left-to-right mark
      0x061C,   // Arabic letter mark
      0x200B,   // zero-width space
      0xFEFF,   // byte order mark
      0x3164,   // Hangul filler, a letter that shows blank
      0xFFA0,   // halfwidth Hangul filler
      0x115F,   // Hangul choseong filler
      0x00AD,   // soft hyphen
      0x2060,   // word joiner
      0x2064,   // invisible plus
      0x034F,   // combining grapheme joiner
      0x180E,   // Mongolian vowel separator
      0xE0001,  // language tag
      0xE0041,  // tag capital A
      0xE007F,  // cancel tag
      0xFFF9,   // interlinear annotation anchor
      0xFFFB,   // interlinear annotation terminator
      0x0600,   // Arabic number sign
      0x202E,   // right-to-left override
  };
  for (const char32_t cp : invisible) EXPECT_TRUE(IsInvisible(cp)) << std::hex << static_cast<unsigned>(cp);
  const char32_t visible[] = {'a',    ' ',     0x00E9,  0x0416, 0x200C,      0x200D,
                              0xFE0F, 0xE0100, 0x1F600, 0x3000, kReplacement};
  for (const char32_t cp : visible) EXPECT_FALSE(IsInvisible(cp)) << std::hex << static_cast<unsigned>(cp);
  EXPECT_EQ(RemoveInvisible("a\u200Bb\xff\u3164c\U000E0041"),
            "ab\xff"
            "c");
}

}  // namespace
}  // namespace morvane::text
