// Two players in one world, over TCP against the real server: arriving, talking,
// sneezing, WHO, trading an item, quitting and coming back, and a dropped connection.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "e2e/dialogue.h"
#include "e2e/harness.h"

namespace morvane::e2e {
namespace {

// Two locations joined east to west, with both items starting in the hall. The ball has two
// aliases, so it can be picked up as BALL or as RED.
constexpr std::string_view kWorld =
    "%%\n"
    "  Ref: HALL\n"
    " Type: start\n"
    " Name: Great Hall\n"
    "Exits: E:YARD\n"
    "\n"
    "A draughty hall.\n"
    "%%\n"
    "  Ref: YARD\n"
    " Type: basic\n"
    " Name: Yard\n"
    "Exits: W:HALL\n"
    "\n"
    "A muddy yard.\n"
    "%%\n"
    "     Ref: BALL\n"
    "    Type: item\n"
    "    Name: a red ball\n"
    " Aliases: BALL RED\n"
    "Location: HALL\n"
    "%%\n"
    "     Ref: LAMP\n"
    "    Type: item\n"
    "    Name: a lamp\n"
    " Aliases: LAMP\n"
    "Location: HALL\n"
    "%%\n";

constexpr std::string_view kHallExits = "[CYAN]You can see exits: [YELLOW]East";

// The contents must be given in the order the server lists them, since the whole text is compared
// exactly.
std::string hall(std::string_view contents) {
  return Look("Great Hall", "A draughty hall.", kHallExits, contents);
}

// An action is answered to the player who typed it and often shown to the other as a room message.
// Both must be read before that client's next Say, which takes the next message as its own answer.
TEST(GameTest, TwoPlayersMeetTalkTradeAndLeave) {
  ServerOptions o;
  o.files["world.mrj"] = std::string(kWorld);
  Server server(o);
  ASSERT_TRUE(server.Start());

  auto ann = Greeted(server);
  ASSERT_TRUE(CreateAccount(*ann, "ann@example.com", "sesame-open", "Ann"));
  ASSERT_TRUE(Say(*ann, "1", hall("You can see a red ball here.\nYou can see a lamp here.")));

  auto bob = Greeted(server);
  ASSERT_TRUE(CreateAccount(*bob, "bob@example.com", "hunter2hunter2", "Bob", "m"));
  ASSERT_TRUE(Say(*bob, "1",
                  hall("You can see a red ball here.\nYou can see a lamp here.\nYou can see Ann "
                       "here.")));
  EXPECT_TRUE(
      Expect(*ann, Room("There is a puff of smoke and Bob appears spluttering and coughing.")));

  // Talking and WHO.
  EXPECT_TRUE(Say(*ann, "say Hello   there", "[YELLOW]You say: Hello there"));
  // The three spaces Ann typed between the words arrive as one, in her own answer and in Bob's
  // message.
  EXPECT_TRUE(Expect(*bob, Room("[CYAN]Ann says: Hello there")));
  EXPECT_TRUE(Say(*ann, "' hi", "[YELLOW]You say: hi"));
  EXPECT_TRUE(Expect(*bob, Room("[CYAN]Ann says: hi")));
  // Without a space after the quote the line is not taken as speech. Bob gets nothing, or his next
  // Expect would fail.
  EXPECT_TRUE(Say(*ann, "'hi", "[RED]Eh?"));
  // The list leaves out the player who asks, but the total counts her: one name, two players.
  EXPECT_TRUE(Say(*ann, "WHO", "  Bob\n\nTOTAL PLAYERS: 2"));
  EXPECT_TRUE(Expect(*bob, Room("You see Ann concentrate.")));

  // Ann takes the ball and walks east; Bob's sneeze is heard there.
  EXPECT_TRUE(Say(*ann, "get ball", "You pickup a red ball."));
  EXPECT_TRUE(Expect(*bob, Room("You see Ann pick up a red ball.")));
  EXPECT_TRUE(
      Say(*ann, "e", Look("Yard", "A muddy yard.", "[CYAN]You can see exits: [YELLOW]West")));
  EXPECT_TRUE(Expect(*bob, Room("[YELLOW]You see Ann go East.")));
  EXPECT_TRUE(Say(*bob, "sneeze", "You sneeze. Aaahhhccchhhooo!"));
  EXPECT_TRUE(Expect(*ann, Room("You hear a loud sneeze.")));

  // Back in the hall Ann drops the ball and Bob picks it up.
  EXPECT_TRUE(Say(*ann, "w", hall("You can see a lamp here.\nYou can see Bob here.")));
  // Ann's view of the hall has no ball because she still carries it.
  EXPECT_TRUE(Expect(*bob, Room("[YELLOW]You see Ann walk in.")));
  EXPECT_TRUE(Say(*ann, "drop ball", "You drop a red ball."));
  EXPECT_TRUE(Expect(*bob, Room("You see Ann drop a red ball.")));
  EXPECT_TRUE(Say(*bob, "get red", "You pickup a red ball."));
  EXPECT_TRUE(Expect(*ann, Room("You see Bob pick up a red ball.")));

  // QUIT drops what Bob carries, says goodbye to the room and brings the menu back.
  EXPECT_TRUE(Say(*bob, "quit", "You drop a red ball."));
  // Bob gets the drop and the menu as two messages, while Ann gets the drop and the farewell
  // joined into one.
  EXPECT_TRUE(Expect(*bob, kMenu));
  EXPECT_TRUE(Expect(*ann, Room("You see Bob drop a red ball.[WHITE]\nBob gives a strangled cry of "
                                "'Bye Bye', and then slowly fades away and is gone.")));
  EXPECT_TRUE(server.WaitForLog("Bob is quiting"));
  EXPECT_TRUE(Say(*ann, "who", "You are all alone in this world."));
  // The ball now comes after the lamp because it was put down last. When Bob returns he sees lamp,
  // Ann, ball, as Ann walked in before he dropped the ball.
  EXPECT_TRUE(Say(*ann, "look", hall("You can see a lamp here.\nYou can see a red ball here.")));

  // Bob enters again from the menu and is seen arriving.
  EXPECT_TRUE(Say(*bob, "1",
                  hall("You can see a lamp here.\nYou can see Ann here.\nYou can see a red ball "
                       "here.")));
  EXPECT_TRUE(
      Expect(*ann, Room("There is a puff of smoke and Bob appears spluttering and coughing.")));
  // Gives Bob something to carry, so that the lost connection has an item to drop.
  EXPECT_TRUE(Say(*bob, "get lamp", "You pickup a lamp."));
  EXPECT_TRUE(Expect(*ann, Room("You see Bob pick up a lamp.")));

  // A connection dropped in the game makes its player leave as if it had typed QUIT.
  bob->Abort();
  EXPECT_TRUE(Expect(*ann, Room("You see Bob drop a lamp.[WHITE]\nBob gives a strangled cry of "
                                "'Bye Bye', and then slowly fades away and is gone.")));
  EXPECT_TRUE(server.WaitForLog("Logout: "));
  const std::string log = server.Log();
  // The earlier QUIT also logged "Bob is quiting", so rfind picks the latest one. Waiting for the
  // logout line first makes sure the log already holds both.
  EXPECT_LT(log.rfind("Bob is quiting"), log.rfind("Logout: "));
  EXPECT_TRUE(Say(*ann, "WHO", "You are all alone in this world."));
  EXPECT_TRUE(Say(*ann, "look", hall("You can see a red ball here.\nYou can see a lamp here.")));
}

TEST(GameTest, TheBundledWorldIsPlayable) {
  ServerOptions o;
  o.bundled = {"lanthorn.mrj"};
  Server server(o);
  ASSERT_TRUE(server.Start());
  auto ann = Greeted(server);
  ASSERT_TRUE(CreateAccount(*ann, "ann@example.com", "sesame-open", "Ann"));
  ASSERT_TRUE(ann->SendLine("1"));
  // A start location chosen at random: its description begins with its name in cyan.
  const std::optional<std::string> entered = ann->ReadReply();
  ASSERT_TRUE(entered.has_value());
  // With position 0, rfind can match only at the very start, which makes this a prefix test. The
  // bytes are the terminal codes for white and then cyan.
  EXPECT_EQ(entered->rfind("\x1b[37m\x1b[36m", 0), 0u) << *entered;
  EXPECT_NE(entered->find("You can see"), std::string::npos) << *entered;
  EXPECT_TRUE(Say(*ann, "who", "You are all alone in this world."));
  EXPECT_TRUE(Say(*ann, "inv", "You are not carrying anything."));
  ASSERT_TRUE(ann->SendLine("quit"));
  // Ann carries nothing, so the menu is the first message after QUIT, with no drop before it.
  EXPECT_TRUE(Expect(*ann, kMenu));
  EXPECT_EQ(server.CountLog("Error"), 0u) << server.Log();
}

TEST(GameTest, AConnectionDroppedAtTheMenuOnlyLogsOut) {
  ServerOptions o;
  o.files["world.mrj"] = std::string(kWorld);
  Server server(o);
  ASSERT_TRUE(server.Start());
  auto c = Greeted(server);
  ASSERT_TRUE(CreateAccount(*c, "cat@example.com", "whiskers-42", "Cat"));
  c->Close();
  // Without this wait the count below could be zero merely because the server had not yet handled
  // the closed connection.
  ASSERT_TRUE(server.WaitForLog("Logout: "));
  EXPECT_EQ(server.CountLog("is quiting"), 0u);
  // The account is free again at once.
  auto d = Greeted(server);
  // Login expects the password question and then the menu, so it fails if the server still holds
  // the account as logged in.
  EXPECT_TRUE(Login(*d, "cat@example.com", "whiskers-42", "Cat"));
}

TEST(GameTest, EnteringAWorldWithoutStartLocationKeepsThePlayerAtTheMenu) {
  ServerOptions o;
  // The only location is of type basic, so no start location exists.
  o.files["world.mrj"] =
      "%%\n"
      " Ref: ROOM\n"
      "Type: basic\n"
      "Name: Room\n"
      "%%\n";
  Server server(o);
  ASSERT_TRUE(server.Start());
  auto c = Greeted(server);
  ASSERT_TRUE(CreateAccount(*c, "dan@example.com", "letmein-please", "Dan"));
  // The refusal and the menu come joined as one message, so a single Say checks both.
  EXPECT_TRUE(Say(*c, "1",
                  Join({"[RED]There is nowhere in the world to put you at the moment. Please "
                        "contact the MUD Admin staff.",
                        kMenu})));
  // The match stops at the colon because the client's port differs from run to run.
  EXPECT_TRUE(server.WaitForLog("No start location to enter the game: 127.0.0.1:"));
  // An answer to a menu option shows that the refused player is still at the menu and the
  // connection still works.
  EXPECT_TRUE(Say(*c, "2", Join({"[YELLOW]Latest news is - we have no news...", kMenu})));
}

}  // namespace
}  // namespace morvane::e2e
