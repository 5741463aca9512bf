// The commands for talking beyond the room and for finding one's way: TELL, SHOUT,
// EMOTE (and :), HELP (and ?), and WHO listing the asking player when the settings say
// so. Byte for byte, against the real server.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "e2e/dialogue.h"
#include "e2e/harness.h"

namespace morvane::e2e {
namespace {

// Three help pages, one of them about a staff command.
constexpr std::string_view kHelp =
    "%%\n"
    "    Type: help\n"
    "    Name: SAY, '\n"
    " Aliases: SAY '\n"
    " Summary: talk to the room\n"
    "\n"
    "SAY and what you want to say.\n"
    "%%\n"
    "    Type: help\n"
    "    Name: KICK\n"
    " Aliases: KICK\n"
    " Summary: staff: put a player out\n"
    "\n"
    "KICK and a name.\n"
    "%%\n"
    "    Type: help\n"
    "    Name: HELP, ?\n"
    " Aliases: HELP ?\n"
    " Summary: this list\n"
    "\n"
    "HELP and a command: 100% of the commands are here.\n"
    "%%\n";

TEST(CommandsTest, TellShoutAndEmoteReachWhomTheySay) {
  ServerOptions o;
  o.files["world.mrj"] = std::string(kHallAndYard);
  o.extra = {{"Game.Talk", "on"}};
  Server server(o);
  ASSERT_TRUE(server.Start());
  auto ann = Entered(server, "Ann");
  auto bob = Entered(server, "Bob");
  ASSERT_TRUE(Expect(*ann, Arrived("Bob")));
  auto cid = Entered(server, "Cid");
  ASSERT_TRUE(Expect(*ann, Arrived("Cid")));
  ASSERT_TRUE(Expect(*bob, Arrived("Cid")));
  ASSERT_TRUE(Say(*cid, "e", LookYard()));
  ASSERT_TRUE(Expect(*ann, Room("[YELLOW]You see Cid go East.")));
  ASSERT_TRUE(Expect(*bob, Room("[YELLOW]You see Cid go East.")));

  // TELL reaches one player anywhere, named in any letter case; the others hear nothing
  // (each one's next message below is the next thing meant for it).
  EXPECT_TRUE(
      Say(*ann, "tell cID  Meet me   at the inn", "[YELLOW]You tell Cid: Meet me at the inn"));
  EXPECT_TRUE(Expect(*cid, Room("[CYAN]Ann tells you: Meet me at the inn")));
  EXPECT_TRUE(Say(*ann, "tell", "[RED]Who did you want to tell, and what?"));
  EXPECT_TRUE(Say(*ann, "TELL bob", "[RED]What did you want to tell bob?"));
  EXPECT_TRUE(Say(*ann, "tell Zed hello", "[RED]There is nobody called Zed in the world."));
  EXPECT_TRUE(Say(*ann, "tell 100% sure", "[RED]There is nobody called 100% in the world."));

  // SHOUT is heard everywhere.
  EXPECT_TRUE(Say(*bob, "shout Fire in  the hall!", "[YELLOW]You shout: Fire in the hall!"));
  EXPECT_TRUE(Expect(*ann, Room("[CYAN]Bob shouts: Fire in the hall!")));
  EXPECT_TRUE(Expect(*cid, Room("[CYAN]Bob shouts: Fire in the hall!")));
  EXPECT_TRUE(Say(*bob, "shout", "[RED]Was there anything in particular you wanted to shout?"));

  // EMOTE and : act in the room only; the colon needs a blank after it, as ' does.
  EXPECT_TRUE(Say(*ann, "emote waves  goodbye.", "[YELLOW]You emote: Ann waves goodbye."));
  EXPECT_TRUE(Expect(*bob, Room("[CYAN]Ann waves goodbye.")));
  EXPECT_TRUE(Say(*bob, ": grins", "[YELLOW]You emote: Bob grins"));
  EXPECT_TRUE(Expect(*ann, Room("[CYAN]Bob grins")));
  EXPECT_TRUE(Say(*bob, ":grins", "[RED]Eh?"));
  EXPECT_TRUE(Say(*bob, "emote", "[RED]Was there anything in particular you wanted to do?"));

  // Nothing of the room's emotes or Ann's failed tells reached Cid.
  EXPECT_TRUE(Say(*cid, "tell ann ok", "[YELLOW]You tell Ann: ok"));
  EXPECT_TRUE(Expect(*ann, Room("[CYAN]Cid tells you: ok")));
}

TEST(CommandsTest, HelpListsThePagesTheReaderMayUseAndWhoMayListTheAsker) {
  ServerOptions o;
  o.files["world.mrj"] = std::string(kHallAndYard);
  o.files["help.mrj"] = std::string(kHelp);
  o.extra = {{"Game.Staff", "Boss"},
             {"Game.WhoListsSelf", "true"},
             {"Game.Talk", "on"},
             {"Game.Help", "on"}};
  Server server(o);
  ASSERT_TRUE(server.Start());
  auto ann = Entered(server, "Ann");

  // A player sees no staff page, in the list or by name.
  const std::string index =
      "[CYAN]Commands (type HELP and a command to read more):\n"
      "[YELLOW]SAY, '   [WHITE]talk to the room\n"
      "[YELLOW]HELP, ?  [WHITE]this list";
  EXPECT_TRUE(Say(*ann, "help", index));
  EXPECT_TRUE(Say(*ann, "?", index));
  EXPECT_TRUE(Say(*ann, "help '", "[CYAN]SAY, '\n[WHITE]SAY and what you want to say."));
  EXPECT_TRUE(Say(*ann, "? Help",
                  "[CYAN]HELP, ?\n[WHITE]HELP and a command: 100% of the "
                  "commands are here."));
  EXPECT_TRUE(Say(*ann, "help kick", "[RED]There is no help on kick."));
  EXPECT_TRUE(Say(*ann, "help dance", "[RED]There is no help on dance."));

  // Staff see every page, the list aligned to the longest name.
  auto boss = Entered(server, "Boss");
  ASSERT_TRUE(Expect(*ann, Arrived("Boss")));
  EXPECT_TRUE(Say(*boss, "HELP",
                  "[CYAN]Commands (type HELP and a command to read more):\n"
                  "[YELLOW]SAY, '   [WHITE]talk to the room\n"
                  "[YELLOW]KICK     [WHITE]staff: put a player out\n"
                  "[YELLOW]HELP, ?  [WHITE]this list"));

  // WHO names the asker first, marked; the count is as ever.
  EXPECT_TRUE(Say(*ann, "who", "  Ann (you)\n  Boss\n\nTOTAL PLAYERS: 2"));
  EXPECT_TRUE(Expect(*boss, Room("You see Ann concentrate.")));
}

}  // namespace
}  // namespace morvane::e2e

namespace morvane::e2e {
namespace {

// Without their settings the commands beyond the game's own are unknown, and the registry
// logs only the game's six kinds, the help pages of the data files being of no kind.
TEST(CommandsTest, WithoutTheirSettingsTalkAndHelpAreUnknown) {
  ServerOptions o;
  o.files["world.mrj"] = std::string(kHallAndYard);
  o.files["help.mrj"] = std::string(kHelp);
  Server server(o);
  ASSERT_TRUE(server.Start());
  auto ann = Entered(server, "Ann");
  auto bob = Entered(server, "Bob");
  ASSERT_TRUE(Expect(*ann, Arrived("Bob")));
  for (const char* line :
       {"tell bob hi", "shout hi", "emote waves", ": waves", "help", "?", "commands", "help say"}) {
    EXPECT_TRUE(Say(*ann, line, "[RED]Eh?")) << line;
  }
  EXPECT_TRUE(bob->ReadFor(100ms).empty());
  EXPECT_EQ(server.CountLog("Unmarshaler registered: "), 6u);
  EXPECT_EQ(server.CountLog("(HELP)"), 0u);
}

// TELL, SHOUT and EMOTE share one rate per player: Talk.Burst lines at once, then the
// refusal, while SAY, the game's own, is never refused.
TEST(CommandsTest, TalkBeyondItsRateIsRefused) {
  ServerOptions o;
  o.files["world.mrj"] = std::string(kHallAndYard);
  o.extra = {{"Game.Talk", "on"}, {"Talk.Rate", "1"}, {"Talk.Burst", "3"}};
  Server server(o);
  ASSERT_TRUE(server.Start());
  auto ann = Entered(server, "Ann");
  auto bob = Entered(server, "Bob");
  ASSERT_TRUE(Expect(*ann, Arrived("Bob")));
  ASSERT_TRUE(Say(*ann, "shout one", "[YELLOW]You shout: one"));
  ASSERT_TRUE(Say(*ann, "tell bob two", "[YELLOW]You tell Bob: two"));
  ASSERT_TRUE(Say(*ann, "emote three", "[YELLOW]You emote: Ann three"));
  const char* kTooFast = "[RED]You are talking too fast. Wait a moment and try again.";
  ASSERT_TRUE(Say(*ann, "shout four", kTooFast));
  ASSERT_TRUE(Say(*ann, "tell bob five", kTooFast));
  ASSERT_TRUE(Say(*ann, "say six", "[YELLOW]You say: six"));
  // Bob heard the three that went, and SAY, and nothing refused: SAY came last.
  const std::string heard = bob->ReadUntil("Ann says: six").value_or(bob->Pending());
  EXPECT_NE(heard.find("Ann shouts: one"), std::string::npos) << heard;
  EXPECT_NE(heard.find("Ann tells you: two"), std::string::npos) << heard;
  EXPECT_NE(heard.find("Ann three"), std::string::npos) << heard;
  EXPECT_NE(heard.find("Ann says: six"), std::string::npos) << heard;
  EXPECT_EQ(heard.find("four"), std::string::npos) << heard;
  EXPECT_EQ(heard.find("five"), std::string::npos) << heard;
}

}  // namespace
}  // namespace morvane::e2e
