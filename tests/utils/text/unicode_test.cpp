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
  EXPECT_EQ(Fields("  say Hello \t there "),
            (std::vector<std::string>{"say", "Hello", "there"}));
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
