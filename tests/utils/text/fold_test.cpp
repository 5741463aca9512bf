/*
 * Runs a table of texts through Fold and compares the line breaks it puts in place of spaces.
 */
#include "utils/text/fold.h"

#include <gtest/gtest.h>

namespace morvane::text {
namespace {

struct FoldCase {
  const char* in;
  std::size_t width;
  const char* want;
};

// With width 10, "aa bb cc" takes 8 columns and " dd" would make 11, so that space becomes the
// break. A word longer than the width stays whole on its own line, and a line break already in the
// text starts the count afresh.
TEST(FoldTest, WrapsAtSpaces) {
  const FoldCase cases[] = {
      {"aaaa bbbb cccc dddd", 10, "aaaa bbbb\ncccc dddd"},
      {"aa bb cc dd ee ff gg hh", 10, "aa bb cc\ndd ee ff\ngg hh"},
      {"aaaa bbbbbbbbbbbbbbbb cc dd", 10, "aaaa\nbbbbbbbbbbbbbbbb\ncc dd"},
      {"abcdefghijklmnopqrstuvwxyz", 10, "abcdefghijklmnopqrstuvwxyz"},
      {"short", 10, "short"},
      {"aaaa bbbb\ncccc dddd eeee", 10, "aaaa bbbb\ncccc dddd\neeee"},
      // Colour codes take no room.
      {"\x1b[31maaaa \x1b[32mbbbb cccc", 10, "\x1b[31maaaa \x1b[32mbbbb\ncccc"},
      // Multi-byte characters count once.
      {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9 \xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9 x", 10,
       "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9 \xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\nx"},
      // Invalid UTF-8 bytes stay as they are.
      {"\xff\xfe\xfd\xfc \xff\xfe\xfd\xfc \xff", 10, "\xff\xfe\xfd\xfc \xff\xfe\xfd\xfc\n\xff"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Fold(c.in, c.width), c.want) << c.in;
  }
}

}  // namespace
}  // namespace morvane::text
