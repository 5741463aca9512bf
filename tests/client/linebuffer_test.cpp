#include "client/linebuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace morvane::client {
namespace {

using Lines = std::vector<std::string>;

// What a line too long stands as among the lines cut.
const std::string kTooLong = "<too long>";

// Feeds `chunks` as successive reads and collects the lines cut from them.
Lines feed(LineBuffer& b, const std::vector<std::string>& chunks) {
  Lines out;
  for (const auto& chunk : chunks) {
    std::string_view rest = chunk;
    while (!rest.empty()) {
      auto free = b.Free();
      EXPECT_FALSE(free.empty());
      const std::size_t n = std::min(free.size(), rest.size());
      std::copy_n(rest.data(), n, free.data());
      rest.remove_prefix(n);
      b.Commit(n);
      std::string line;
      for (Cut cut; (cut = b.Next(line)) != Cut::kNone;) {
        out.push_back(cut == Cut::kLine ? line : kTooLong);
      }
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
  // A line and its line feed must leave a byte free.
  EXPECT_EQ(NextFrame("ab\n", 4).kind, Framing::kLine);
  EXPECT_EQ(NextFrame("abc\n", 4).kind, Framing::kDiscard);
  EXPECT_EQ(NextFrame("abc", 4).kind, Framing::kDiscard);
  EXPECT_EQ(NextFrame("ab", 4).kind, Framing::kNeedMore);
  // Complete lines before a line too long still come.
  EXPECT_EQ(NextFrame("a\nbcd", 4).kind, Framing::kLine);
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
      {"bad \xc2 \xff \xe2\xa0\n", "bad \xc2 \xff \xe2\xa0"},  // other invalid UTF-8 kept
      {"\x1b\x1b\n", ""},
      // Lone bytes 0x80 to 0x9F are C1 controls to a terminal not in UTF-8 mode.
      {"say \x9b"
       "31mred\x85\n",
       "say 31mred"},
      {"a\xe2\x9b\xa0\x80"
       "b\n",
       "a\xe2\x9b\xa0"
       "b"},  // whole U+26E0 kept, lone 0x80 goes
      // Removing a control never forms a new one from the bytes around it.
      {"a\302\001\233b\n", "a\302b"},
      {"a\302\302\001\233\233b\n", "a\302\302b"},
      {"x\xc2\xa0\x01\x9by\n", "x\xc2\xa0y"},
      {"\xe2\x01\x80\xae!\n", "\xe2\xae!"},
      // Bidirectional overrides, embeddings and isolates; line and paragraph separators.
      {"say \xe2\x80\xae"
       "evil\xe2\x80\xac ok\n",
       "say evil ok"},                                   // RLO, PDF
      {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xad|\n", "|"},  // LRE, RLE, LRO
      {"\xe2\x81\xa6"
       "a\xe2\x81\xa7"
       "b\xe2\x81\xa8"
       "c\xe2\x81\xa9\n",
       "abc"},  // isolates
      {"one\xe2\x80\xa8two\xe2\x80\xa9three\n", "onetwothree"},
      {"\xe2\x80\x8f\xe2\x80\xa7\xe2\x81\xaa\n",
       "\xe2\x80\x8f\xe2\x80\xa7\xe2\x81\xaa"},  // neighbours stay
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

// Regression: a line too long lost only its first 256 bytes, and its tail arrived as a
// line of its own (the end of a pasted sentence ran as a command; a long password was
// cut to its last bytes). Now the whole line goes, up to and including its line feed.
TEST(LineBufferTest, LineTooLongIsDiscardedWhole) {
  const std::string x255(255, 'x');
  struct Case {
    const char* what;
    std::vector<std::string> chunks;
    Lines want;
  };
  const Case cases[] = {
      {"300 bytes at once",
       {std::string(256, 'x') + "QUIT" + std::string(39, ' ') + "\n", "ok\n"},
       {kTooLong, "ok"}},
      {"255 bytes and the line feed", {x255 + "\n", "ok\n"}, {kTooLong, "ok"}},
      {"one byte at a time", {x255, "y", "z", "\n", "ok\n"}, {kTooLong, "ok"}},
      {"3000 bytes over many reads",
       {std::string(1000, 'a'), std::string(1000, 'b'), std::string(1000, 'c') + "\nok\n"},
       {kTooLong, "ok"}},
      {"lines before and after it stay",
       {"a\n" + std::string(300, 'x') + "\nb\n"},
       {"a", kTooLong, "b"}},
      {"many short lines in one read", {std::string(200, '\n')}, Lines(200, "")},
      {"two lines too long", {x255 + x255 + "\n" + x255 + "\nok\n"}, {kTooLong, kTooLong, "ok"}},
  };
  for (const auto& c : cases) {
    LineBuffer b;
    EXPECT_EQ(feed(b, c.chunks), c.want) << c.what;
    EXPECT_EQ(b.Held(), "") << c.what;
  }
}

}  // namespace
}  // namespace morvane::client
