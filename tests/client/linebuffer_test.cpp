#include "client/linebuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace morvane::client {
namespace {

using Lines = std::vector<std::string>;

// Feeds `chunks` as successive reads and collects the lines cut from them.
Lines feed(LineBuffer& b, const std::vector<std::string>& chunks) {
  Lines out;
  for (const auto& chunk : chunks) {
    std::string_view rest = chunk;
    while (!rest.empty()) {
      auto free = b.Free();
      const std::size_t n = std::min(free.size(), rest.size());
      std::copy_n(rest.data(), n, free.data());
      rest.remove_prefix(n);
      if (!b.Commit(n)) continue;
      std::string line;
      while (b.Next(line)) out.push_back(line);
    }
  }
  return out;
}

TEST(LineBufferTest, NextFrame) {
  EXPECT_EQ(NextFrame("", 256).kind, Framing::kNeedMore);
  EXPECT_EQ(NextFrame("abc", 256).kind, Framing::kNeedMore);
  const Frame f = NextFrame("ab\ncd\n", 256);
  EXPECT_EQ(f.kind, Framing::kLine);
  EXPECT_EQ(f.length, 2u);
  EXPECT_EQ(NextFrame("\n", 256).length, 0u);
  // A full buffer is discarded although it holds a complete line.
  EXPECT_EQ(NextFrame("a\nbc", 4).kind, Framing::kDiscard);
  EXPECT_EQ(NextFrame("a\nb", 4).kind, Framing::kLine);
}

TEST(LineBufferTest, CutsLinesAndTrimsTrailingWhiteSpace) {
  struct Case {
    std::vector<std::string> chunks;
    Lines want;
  };
  const Case cases[] = {
      {{"look\r\n"}, {"look"}},
      {{"look \t\r\n"}, {"look"}},
      {{"  look\r\n"}, {"  look"}},
      {{"look\xc2\x85\xc2\xa0\x0b\x0c\n"}, {"look"}},  // next line, no-break space, VT, FF
      {{" \t \r\n"}, {""}},
      {{"\n"}, {""}},
      {{"a\r\nb\r\n"}, {"a", "b"}},
      {{"lo", "ok\r", "\n"}, {"look"}},
      {{"no line feed"}, {}},
      {{"caf\xc3\xa9 \n"}, {"caf\xc3\xa9"}},
  };
  for (const auto& c : cases) {
    LineBuffer b;
    EXPECT_EQ(feed(b, c.chunks), c.want) << c.chunks[0];
  }
}

// Typed text reaches other players' terminals: no control character but the tab may
// pass, or one player could move the cursor, rewrite the screen or set the window title
// of everyone in the room.
TEST(LineBufferTest, ControlCharactersDoNotReachTheDriver) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"say \x1b[2J\x1b[Hhello\n", "say [2J[Hhello"},            // erase screen, home
      {"say \x1b]0;owned\x07title\n", "say ]0;ownedtitle"},      // window title (OSC)
      {std::string("a\0b\x01\x08\177c\n", 8), "abc"},            // NUL, C0, backspace, DEL
      {"say \302\23331mred\xc2\x80\n", "say 31mred"},            // C1: CSI, padding
      {"say [RED]red\tand\ttabs\n", "say [RED]red\tand\ttabs"},  // markup and tabs stay
      {"look \x1b\r\n", "look"},                                 // no trailing space left
      {"  \x1blook\n", "  look"},                                // leading space stays
      {"caf\xc3\xa9 \xe2\x82\xac \xc2\xa1\n", "caf\xc3\xa9 \xe2\x82\xac \xc2\xa1"},
      {"bad \x9b\xc2 \xff\n", "bad \x9b\xc2 \xff"},  // invalid UTF-8 kept
      {"\x1b\x1b\n", ""},
      // Regression: removing a control between the two bytes of a C1 control formed it.
      {"a\302\001\233b\n", "ab"},
      {"a\302\302\001\233\233b\n", "ab"},
      {"a\302\001\233\233b\n", "a\233b"},
      {"\xc2\xa0\x01\x9b\n", "\xc2\xa0\x9b"},  // after a whole no-break space
  };
  for (const auto& c : cases) {
    LineBuffer b;
    EXPECT_EQ(feed(b, {c.in}), Lines{c.want}) << testing::PrintToString(c.in);
  }
}

TEST(LineBufferTest, HoldsTheStartOfAnUnfinishedLine) {
  LineBuffer b;
  EXPECT_EQ(feed(b, {"one\ntw"}), Lines{"one"});
  EXPECT_EQ(b.Held(), "tw");
  EXPECT_EQ(feed(b, {"o\n"}), Lines{"two"});
  EXPECT_EQ(b.Held(), "");
}

TEST(LineBufferTest, LongestLineFits) {
  LineBuffer b;
  const std::string line(254, 'x');
  EXPECT_EQ(feed(b, {line + "\n"}), Lines{line});
}

TEST(LineBufferTest, FullBufferIsDiscardedWhole) {
  // 300 bytes at once: the first 256 are thrown away, the last 43 make a line.
  {
    LineBuffer b;
    const std::string tail(43, 't');
    EXPECT_EQ(feed(b, {std::string(256, 'x') + tail + "\n"}), Lines{tail});
  }
  // Complete lines in a full buffer go with the rest.
  {
    LineBuffer b;
    std::string lines;
    for (int i = 0; i < 128; ++i) lines += "a\n";
    ASSERT_EQ(lines.size(), 256u);
    auto free = b.Free();
    std::copy(lines.begin(), lines.end(), free.begin());
    EXPECT_FALSE(b.Commit(256));
    EXPECT_EQ(b.Held(), "");
  }
  // 255 held bytes without a line feed, then one more byte: discarded.
  {
    LineBuffer b;
    EXPECT_EQ(feed(b, {std::string(255, 'x'), "y", "z\n"}), Lines{"z"});
  }
}

}  // namespace
}  // namespace morvane::client
