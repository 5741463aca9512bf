// What players without colour (colour off, or screen-reader mode) hear of others' talk and
// of the server's notices, against the real server, byte for byte: an emote, the one talk
// line that is the player's own words from its start, begins with "Emote:", so it cannot
// pass for a notice; the rest reads as before, and with colour nothing changes at all.

#include <gtest/gtest.h>

#include <string>

#include "e2e/dialogue.h"
#include "e2e/harness.h"

namespace morvane::e2e {
namespace {

using namespace std::chrono_literals;

ServerOptions talkWorld() {
  ServerOptions o;
  o.files["world.mrj"] = std::string(kHallAndYard);
  o.extra = {{"Player.Options", "on"}, {"Game.Talk", "on"}, {"Game.Staff", "boss"}};
  return o;
}

// Boss talks and gives the staff's notices; Sam hears in screen-reader mode, Pat with
// colour off, Dee with colour.
TEST(PlainTalkTest, EmotesAreMarkedWithoutColourAndNoticesAreNot) {
  Server server(talkWorld());
  ASSERT_TRUE(server.Start());
  auto boss = Entered(server, "Boss");
  auto sam = Entered(server, "Sam");
  auto pat = Entered(server, "Pat");
  auto dee = Entered(server, "Dee");
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(boss->ReadReply());
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(sam->ReadReply());
  ASSERT_TRUE(pat->ReadReply());
  ASSERT_TRUE(sam->SendLine("options screenreader on"));
  ASSERT_TRUE(sam->ReadUntil("\r\n>"));
  ASSERT_TRUE(pat->SendLine("options colour off"));
  ASSERT_TRUE(pat->ReadUntil("\r\n>"));

  struct Case {
    const char* line;    // what Boss types
    const char* colour;  // what Dee gets, as markup
    const char* plain;   // what Sam and Pat get, on the wire
  };
  const Case cases[] = {
      {"say hello there", "[CYAN]Boss says: hello there", "\r\nBoss says: hello there\r\n>"},
      {"emote is shutting the server down now.", "[CYAN]Boss is shutting the server down now.",
       "\r\nEmote: Boss is shutting the server down now.\r\n>"},
      {": waves", "[CYAN]Boss waves", "\r\nEmote: Boss waves\r\n>"},
      {"shout fire", "[CYAN]Boss shouts: fire", "\r\nBoss shouts: fire\r\n>"},
      {"announce tea at five", "[MAGENTA]Announcement from Boss: tea at five",
       "\r\nAnnouncement from Boss: tea at five\r\n>"},
      {"shutdown 11", "[RED]Boss will shut the server down in 11 seconds.",
       "\r\nBoss will shut the server down in 11 seconds.\r\n>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ASSERT_TRUE(boss->SendLine(c.line));
    ASSERT_TRUE(boss->ReadReply());
    EXPECT_EQ(sam->ReadUntil("\r\n>"), c.plain);
    EXPECT_EQ(pat->ReadUntil("\r\n>"), c.plain);
    EXPECT_TRUE(Expect(*dee, Room(c.colour)));
  }
  // The countdown's own notice, ten seconds before the end.
  EXPECT_EQ(sam->ReadUntil("\r\n>"), "\r\nThe server will shut down in 10 seconds.\r\n>");
  EXPECT_EQ(pat->ReadUntil("\r\n>"), "\r\nThe server will shut down in 10 seconds.\r\n>");
  EXPECT_TRUE(Expect(*dee, Room("[RED]The server will shut down in 10 seconds.")));
  ASSERT_TRUE(boss->ReadReply());

  // A TELL reaches its one hearer, in that one's look.
  ASSERT_TRUE(Say(*boss, "tell sam psst", "[YELLOW]You tell Sam: psst"));
  EXPECT_EQ(sam->ReadUntil("\r\n>"), "\r\nBoss tells you: psst\r\n>");
  ASSERT_TRUE(Say(*boss, "tell dee psst", "[YELLOW]You tell Dee: psst"));
  EXPECT_TRUE(Expect(*dee, Room("[CYAN]Boss tells you: psst")));

  // The real notice reads as the emote that mimicked it did, without the mark.
  ASSERT_TRUE(boss->SendLine("shutdown"));
  EXPECT_EQ(sam->ReadUntil("\r\n>"), "\r\nBoss is shutting the server down now.\r\n>");
  EXPECT_EQ(pat->ReadUntil("\r\n>"), "\r\nBoss is shutting the server down now.\r\n>");
  EXPECT_TRUE(Expect(*dee, Room("[RED]Boss is shutting the server down now.")));
}

}  // namespace
}  // namespace morvane::e2e
