// Regression: what one player typed reached the terminals of the others unfiltered, so
// raw escape sequences and other control characters in a SAY could clear their screens,
// move their cursors or set their window titles. Every control character but the tab is
// now removed from each input line, and so are the characters that reorder or break the
// lines of the others' screens; the system's own colour markup still works.

#include <gtest/gtest.h>

#include <string>

#include "e2e/dialogue.h"
#include "e2e/harness.h"

namespace morvane::e2e {
namespace {

constexpr std::string_view kWorld =
    "%%\n"
    " Ref: HALL\n"
    "Type: start\n"
    "Name: Great Hall\n"
    "\n"
    "A draughty hall.\n"
    "%%\n";

TEST(TerminalInjectionTest, ControlCharactersInSayDoNotReachOtherPlayers) {
  ServerOptions o;
  o.files["world.mrj"] = std::string(kWorld);
  Server server(o);
  ASSERT_TRUE(server.Start());

  auto ann = Greeted(server);
  ASSERT_TRUE(CreateAccount(*ann, "ann@example.com", "sesame-open", "Ann"));
  ASSERT_TRUE(ann->SendLine("1"));
  ASSERT_TRUE(ann->ReadReply());
  auto bob = Greeted(server);
  ASSERT_TRUE(CreateAccount(*bob, "bob@example.com", "hunter2hunter2", "Bob", "m"));
  ASSERT_TRUE(bob->SendLine("1"));
  ASSERT_TRUE(bob->ReadReply());
  ASSERT_TRUE(ann->ReadReply());  // Bob's arrival

  // Clear screen and home, a window title ended by BEL, a C1 CSI, a NUL, a backspace and
  // DEL; the colour markup stays.
  constexpr char kLine[] =
      "say \x1b[2J\x1b[Hhi\x1b]0;owned\x07 \302\23331mthere\0\b\177 [RED]you\tall";
  const std::string line(kLine, sizeof kLine - 1);
  ASSERT_TRUE(Say(*ann, line, "[YELLOW]You say: [2J[Hhi]0;owned 31mthere [RED]you all"));
  std::optional<std::string> heard = bob->ReadReply();
  ASSERT_TRUE(heard);
  EXPECT_EQ(*heard, Wire(Room("[CYAN]Ann says: [2J[Hhi]0;owned 31mthere [RED]you all")));
  // A right-to-left override and its end, a left-to-right isolate, line and paragraph
  // separators, and a lone 8-bit CSI: text that reorders or breaks the others' lines.
  ASSERT_TRUE(Say(*ann,
                  "say \xe2\x80\xae"
                  "evil\xe2\x80\xac \xe2\x81\xa6"
                  "x\xe2\x80\xa8y\xe2\x80\xa9z "
                  "\x9b"
                  "2J done",
                  "[YELLOW]You say: evil xyz 2J done"));
  heard = bob->ReadReply();
  ASSERT_TRUE(heard);
  EXPECT_EQ(*heard, Wire(Room("[CYAN]Ann says: evil xyz 2J done")));
  // Nothing but the server's own colour codes starts with ESC.
  for (std::size_t at = heard->find('\x1b'); at != std::string::npos;
       at = heard->find('\x1b', at + 1)) {
    EXPECT_EQ(heard->compare(at, 3, "\x1b[3"), 0) << testing::PrintToString(*heard);
  }
}

}  // namespace
}  // namespace morvane::e2e
