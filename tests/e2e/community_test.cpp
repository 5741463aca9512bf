// What an operator and the players of a running community see: the log lines that tie a
// connection, its character and its account together; REPLY, IGNORE, WHO with times and
// WHO lines, WHO before logging in; PASSWORD and DELETE; the staff's BAN and MUTE.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "e2e/dialogue.h"
#include "e2e/harness.h"
#include "entities/mobile/player/playerfile.h"
#include "utils/recordjar/recordjar.h"

namespace morvane::e2e {
namespace {

// Builds the options for a server with the shared hall and yard data plus the given settings.
// Called with no argument it adds no setting, and the tests of the unknown words rely on that.
ServerOptions world(std::vector<std::pair<std::string, std::string>> extra = {}) {
  ServerOptions o;
  o.files["world.mrj"] = std::string(kHallAndYard);
  o.extra = std::move(extra);
  return o;
}

// With Log.Accounts the log names the new account's character and address, and each
// login its character and the account hash's first digits; never the ID or password.
// Without it the login line is the connection alone.
TEST(CommunityTest, LoginAndAccountLinesNameTheCharacter) {
  // Each pass starts its own server inside the loop body, so the line counts of the second pass
  // owe nothing to the first.
  for (const bool on : {true, false}) {
    SCOPED_TRACE(on);
    Server server(on ? world({{"Log.Accounts", "on"}}) : world());
    ASSERT_TRUE(server.Start());
    auto c = Greeted(server);
    ASSERT_TRUE(CreateAccount(*c, "ann@example.com", "sesame-open", "Ann"));
    c->Close();
    // The new connection is opened only once the log shows the first one logged out, so the second
    // login cannot overlap the first.
    ASSERT_TRUE(server.WaitForLog("Logout: "));
    auto again = Greeted(server);
    ASSERT_TRUE(Login(*again, "ann@example.com", "sesame-open", "Ann"));
    // Two login lines are awaited, one from creating the account and one from coming back. The
    // count of 2 further down would be read too early if only the first were awaited.
    ASSERT_TRUE(server.WaitForLog("Successful login: ", kTimeout, 2));

    const std::string log = server.Log();
    // Only these eight characters of the hash may show in the log. The line break after the prefix
    // in the search text makes a longer piece of the hash fail to match.
    const std::string prefix = player::HashAccount("ann@example.com").substr(0, 8);
    EXPECT_EQ(server.CountLog("Account created: Ann, address: 127.0.0.1\n"), on ? 1u : 0u) << log;
    EXPECT_EQ(server.CountLog(", character: Ann, account: " + prefix + "\n"), on ? 2u : 0u) << log;
    EXPECT_EQ(log.find("ann@example.com"), std::string::npos);
    EXPECT_EQ(log.find("sesame-open"), std::string::npos);
    // Checked in both passes: the whole hash stays out of the log even when the setting is on.
    EXPECT_EQ(log.find(player::HashAccount("ann@example.com")), std::string::npos);
  }
}

// Every community setting on, Boss as the staff.
ServerOptions community() {
  // Only a player called Boss gets the staff commands here, so a test needing them must enter
  // under exactly that name.
  return world({{"Game.Talk", "on"},
                {"Game.Community", "on"},
                {"Game.WhoAtLogin", "on"},
                {"Game.Moderation", "on"},
                {"Game.Staff", "Boss"},
                {"Log.Accounts", "on"}});
}

// Ann, Bob and Cid in the hall, each having seen the others arrive.
struct Three {
  // The struct owns the clients. The raw pointers taken from it in the tests are valid only while
  // it lives.
  std::unique_ptr<Client> ann, bob, cid;
};

// Reads off each arrival as it happens, so that the next message every client sees belongs to the
// test itself. The checks are EXPECT because gtest's ASSERT macros return without a value and
// cannot stand in a function that returns one.
Three threeInTheHall(Server& server) {
  Three t;
  t.ann = Entered(server, "Ann");
  t.bob = Entered(server, "Bob");
  EXPECT_TRUE(Expect(*t.ann, Arrived("Bob")));
  t.cid = Entered(server, "Cid");
  EXPECT_TRUE(Expect(*t.ann, Arrived("Cid")));
  EXPECT_TRUE(Expect(*t.bob, Arrived("Cid")));
  return t;
}

// Silence is shown by order rather than by waiting: a message that should not have come would be
// read in place of the next expected one and fail that check.
TEST(CommunityTest, ReplyAnswersTheLastTellAndIgnoreHidesTalk) {
  Server server(community());
  ASSERT_TRUE(server.Start());
  Three t = threeInTheHall(server);

  // Nobody has told Ann anything yet, so REPLY has no one to go to. Bob's TELL below gives it one.
  EXPECT_TRUE(Say(*t.ann, "reply hello", "[RED]There is nobody to reply to."));
  EXPECT_TRUE(Say(*t.bob, "tell ann hello", "[YELLOW]You tell Ann: hello"));
  EXPECT_TRUE(Expect(*t.ann, Room("[CYAN]Bob tells you: hello")));
  // R is the short form of REPLY. Without text it names whom it would answer and keeps that
  // person, as the next line shows; there the double blank between the words also shrinks to one.
  EXPECT_TRUE(Say(*t.ann, "r", "[RED]What did you want to reply to Bob?"));
  EXPECT_TRUE(Say(*t.ann, "r hi  back", "[YELLOW]You tell Bob: hi back"));
  EXPECT_TRUE(Expect(*t.bob, Room("[CYAN]Ann tells you: hi back")));

  EXPECT_TRUE(Say(*t.ann, "ignore ann", "[RED]You cannot ignore yourself."));
  EXPECT_TRUE(Say(*t.ann, "ignore bob",
                  "[YELLOW]You ignore bob: you will not hear what bob says or tells you."));
  // The list shows the name in capitals although it was typed in small letters, and UNIGNORE below
  // finds it as Bob, so letter case does not matter.
  EXPECT_TRUE(Say(*t.ann, "ignore", "[YELLOW]You are ignoring: BOB"));
  // Bob is not told; Ann hears none of his SAY, TELL, EMOTE or SHOUT, Cid hears them all.
  EXPECT_TRUE(Say(*t.bob, "say psst", "[YELLOW]You say: psst"));
  // Only Cid is read here. Ann is left unread on purpose until Cid speaks to her.
  EXPECT_TRUE(Expect(*t.cid, Room("[CYAN]Bob says: psst")));
  // Bob gets the usual confirmation, so nothing in his own output gives away that he is ignored.
  EXPECT_TRUE(Say(*t.bob, "tell ann psst", "[YELLOW]You tell Ann: psst"));
  EXPECT_TRUE(Say(*t.bob, "emote waves", "[YELLOW]You emote: Bob waves"));
  EXPECT_TRUE(Expect(*t.cid, Room("[CYAN]Bob waves")));
  EXPECT_TRUE(Say(*t.bob, "shout hey", "[YELLOW]You shout: hey"));
  EXPECT_TRUE(Expect(*t.cid, Room("[CYAN]Bob shouts: hey")));
  // What Ann hears next is Cid.
  EXPECT_TRUE(Say(*t.cid, "say hi", "[YELLOW]You say: hi"));
  EXPECT_TRUE(Expect(*t.ann, Room("[CYAN]Cid says: hi")));
  EXPECT_TRUE(Expect(*t.bob, Room("[CYAN]Cid says: hi")));

  // Cid was never ignored, so this is refused, and Bob stays on the list until the next line takes
  // him off.
  EXPECT_TRUE(Say(*t.ann, "unignore cid", "[RED]You are not ignoring cid."));
  EXPECT_TRUE(Say(*t.ann, "unignore Bob", "[YELLOW]You listen to Bob again."));
  EXPECT_TRUE(Say(*t.bob, "say again", "[YELLOW]You say: again"));
  EXPECT_TRUE(Expect(*t.ann, Room("[CYAN]Bob says: again")));
  EXPECT_TRUE(Expect(*t.cid, Room("[CYAN]Bob says: again")));

  // The account keeps whom it ignores: after QUIT and entering again Bob is still unheard.
  EXPECT_TRUE(Say(*t.ann, "ignore bob",
                  "[YELLOW]You ignore bob: you will not hear what bob says or tells you."));
  ASSERT_TRUE(t.ann->SendLine("quit"));
  ASSERT_TRUE(t.ann->ReadReply().has_value());  // the farewell and the menu
  // Bob and Cid each get a message when Ann leaves. It is read and dropped here, or it would stand
  // in front of her arrival below.
  for (Client* c : {t.bob.get(), t.cid.get()}) ASSERT_TRUE(c->ReadReply().has_value());
  ASSERT_TRUE(t.ann->SendLine("1"));
  ASSERT_TRUE(t.ann->ReadReply().has_value());
  for (Client* c : {t.bob.get(), t.cid.get()}) EXPECT_TRUE(Expect(*c, Arrived("Ann")));
  EXPECT_TRUE(Say(*t.bob, "say back", "[YELLOW]You say: back"));
  EXPECT_TRUE(Expect(*t.cid, Room("[CYAN]Bob says: back")));
  // Had Bob's line got through to Ann, she would read it here before Cid's.
  EXPECT_TRUE(Say(*t.cid, "say hi", "[YELLOW]You say: hi"));
  EXPECT_TRUE(Expect(*t.ann, Room("[CYAN]Cid says: hi")));
}

// WHO shows each player's time on, idle time and WHO line; the staff also see where
// each one connects from. Before logging in, WHO at the account question names them.
TEST(CommunityTest, WhoShowsTimesLinesAndForStaffAddresses) {
  Server server(community());
  ASSERT_TRUE(server.Start());
  auto ann = Entered(server, "Ann");
  auto boss = Entered(server, "Boss");
  ASSERT_TRUE(Expect(*ann, Arrived("Boss")));

  // The line is cut to 40 characters, which ends it in the middle of glassworks at "glas", and the
  // control byte after "making" is gone from the result.
  EXPECT_TRUE(Say(*ann, "doing making\x01 lanterns all day long in the glassworks of the town",
                  "[YELLOW]Your WHO line is now: making lanterns all day long in the glas"));
  ASSERT_TRUE(ann->SendLine("who"));
  const std::optional<std::string> who = ann->ReadReply();
  ASSERT_TRUE(who.has_value());
  // The seconds vary from run to run, so the pattern takes any digits. The line must end right
  // after the bracket, which shows that an ordinary player is given no address. The total of 2
  // counts Ann as well as Boss.
  const std::regex line("  Boss  \\[on [0-9]+s, idle [0-9]+s\\]\r\n\r\nTOTAL PLAYERS: 2");
  EXPECT_TRUE(std::regex_search(*who, line)) << *who;
  // Boss is told of Ann's WHO. This is read before he sends his own, so that the reply read next
  // is his list.
  EXPECT_TRUE(Expect(*boss, Room("You see Ann concentrate.")));

  ASSERT_TRUE(boss->SendLine("who"));
  const std::optional<std::string> staff = boss->ReadReply();
  ASSERT_TRUE(staff.has_value());
  // For staff the address stands between the times and the WHO line.
  const std::regex staffLine(
      "  Ann  \\[on [0-9]+s, idle [0-9]+s\\] from 127\\.0\\.0\\.1  making lanterns all day "
      "long in the glas\r\n");
  EXPECT_TRUE(std::regex_search(*staff, staffLine)) << *staff;
  EXPECT_TRUE(Expect(*ann, Room("You see Boss concentrate.")));
  EXPECT_TRUE(Say(*ann, "doing", "[YELLOW]Your WHO line is cleared."));

  auto guest = Greeted(server);
  // WHO is answered on the spot and the account question is asked again, so the guest is still not
  // logged in.
  EXPECT_TRUE(Say(*guest, "WHO", Join({"[YELLOW]In the world now: Ann, Boss", kAccountQuestion})));
}

// The account is made by hand because its ID and password are needed again later. Every way of
// backing out is tried before the change that succeeds.
TEST(CommunityTest, PasswordChangesOnlyWithTheCurrentOneAndDeleteEndsTheAccount) {
  Server server(community());
  ASSERT_TRUE(server.Start());
  auto ann = Greeted(server);
  ASSERT_TRUE(CreateAccount(*ann, "ann@example.com", "sesame-open", "Ann"));
  ASSERT_TRUE(ann->SendLine("1"));
  ASSERT_TRUE(ann->ReadReply().has_value());
  const std::string current =
      "Enter your current password or just press [CYAN]ENTER[WHITE] to keep it:";

  EXPECT_TRUE(Say(*ann, "password", current));
  // A wrong password ends the exchange instead of asking again, so PASSWORD has to be typed anew
  // for the next try.
  EXPECT_TRUE(
      Say(*ann, "wrong-password",
          Join({"[RED]That is not your password.", "[YELLOW]Your password is unchanged."})));
  EXPECT_TRUE(Say(*ann, "password", current));
  EXPECT_TRUE(Say(*ann, "", "[YELLOW]Your password is unchanged."));
  EXPECT_TRUE(Say(*ann, "password", current));
  EXPECT_TRUE(Say(*ann, "sesame-open", "Enter your new password:"));
  // "short" has 5 characters where 10 are wanted. Only the new password is asked for again, not
  // the current one.
  EXPECT_TRUE(Say(*ann, "short", Join({ShortEntry(5, 10), "Enter your new password:"})));
  EXPECT_TRUE(
      Say(*ann, "open-sesame-now", "Please verify your new password by entering it again:"));
  // After a mismatch the exchange goes back to the new password, not to the verification, so both
  // entries are made again below.
  EXPECT_TRUE(
      Say(*ann, "open-sesame-no",
          Join({"[RED]Passwords do not match. Please try again.", "Enter your new password:"})));
  EXPECT_TRUE(
      Say(*ann, "open-sesame-now", "Please verify your new password by entering it again:"));
  EXPECT_TRUE(Say(*ann, "open-sesame-now", "[GREEN]Your password has been changed."));
  // Still in the game.
  EXPECT_TRUE(Say(*ann, "say still here", "[YELLOW]You say: still here"));
  ASSERT_TRUE(server.WaitForLog("Password changed: "));
  ASSERT_TRUE(server.WaitForLog("Password change refused, wrong password: "));

  // Ann is still in the game, so a second connection checks that the old password no longer opens
  // the account.
  auto other = Greeted(server);
  EXPECT_TRUE(Say(*other, "ann@example.com", kPasswordQuestion));
  EXPECT_TRUE(Say(*other, "sesame-open", Join({kIncorrect, kAccountQuestion})));
  other->Close();

  const std::string confirm =
      "[RED]This deletes Ann and its account for ever.[WHITE] Enter your password to confirm, "
      "or just press [CYAN]ENTER[WHITE] to keep them:";
  EXPECT_TRUE(Say(*ann, "delete", confirm));
  // This was the right password until the change above, so DELETE is seen to check the new one.
  EXPECT_TRUE(Say(*ann, "sesame-open",
                  Join({"[RED]That is not your password.", "[YELLOW]Nothing has been deleted."})));
  EXPECT_TRUE(Say(*ann, "delete", confirm));
  ASSERT_TRUE(ann->SendLine("open-sesame-now"));
  // The farewell of QUIT, then the deletion and the account question.
  std::string rest;
  // The text may arrive in one reply or several, so up to three are joined until the account
  // question shows up. A missing reply ends the loop, and the check below then prints what did
  // come.
  for (int i = 0; i < 3 && rest.find("account ID") == std::string::npos; ++i) {
    const std::optional<std::string> r = ann->ReadReply();
    if (!r) break;
    rest += *r;
  }
  EXPECT_NE(rest.find("Ann has been deleted. Farewell."), std::string::npos) << rest;
  EXPECT_FALSE(std::filesystem::exists(server.Dir() / "players" /
                                       (player::HashAccount("ann@example.com") + ".mrj")));
  EXPECT_TRUE(server.WaitForLog("Character deleted: "));

  // The deleted account still gets the password question and the same refusal as a wrong password,
  // so the answers do not tell that it is gone.
  EXPECT_TRUE(Say(*ann, "ann@example.com", kPasswordQuestion));
  EXPECT_TRUE(Say(*ann, "open-sesame-now", Join({kIncorrect, kAccountQuestion})));
  const std::string log = server.Log();
  // This shorter text covers both the new password and the mistyped "open-sesame-no".
  EXPECT_EQ(log.find("open-sesame"), std::string::npos);
  EXPECT_EQ(log.find("sesame-open"), std::string::npos);
}

// Goes from MUTE to a ban by name, then a ban by address, and lifts the ban by name at the end.
// Bob's account is made by hand because his ID gives the hash looked for in the log and the ban
// file, and he logs in again later.
TEST(CommunityTest, BansRefuseAddressesAtConnectAndAccountsAtLoginAndMutesSilence) {
  Server server(community());
  ASSERT_TRUE(server.Start());
  auto boss = Entered(server, "Boss");
  auto bob = Greeted(server);
  ASSERT_TRUE(CreateAccount(*bob, "bob@example.com", "sesame-open", "Bob"));
  ASSERT_TRUE(bob->SendLine("1"));
  ASSERT_TRUE(bob->ReadReply().has_value());
  ASSERT_TRUE(Expect(*boss, Arrived("Bob")));

  // A muted player's talk reaches nobody.
  EXPECT_TRUE(Say(*boss, "mute bob 10m", "[YELLOW]You mute Bob for 10 minutes."));
  EXPECT_TRUE(Expect(*bob, Room("[RED]You have been muted by Boss for 10 minutes.")));
  for (std::string_view line : {"say hello", "tell boss hello", "shout hello", "emote waves"}) {
    EXPECT_TRUE(Say(*bob, line, "[RED]You have been muted: nobody can hear you.")) << line;
  }
  // Had any of the four muted lines reached Boss, he would read it here ahead of the answer to
  // UNMUTE.
  EXPECT_TRUE(Say(*boss, "unmute bob", "[YELLOW]You unmute Bob."));
  EXPECT_TRUE(Expect(*bob, Room("[YELLOW]You may speak again.")));
  EXPECT_TRUE(Say(*bob, "say hello", "[YELLOW]You say: hello"));
  EXPECT_TRUE(Expect(*boss, Room("[CYAN]Bob says: hello")));

  EXPECT_TRUE(Say(*boss, "ban", "[YELLOW]Nobody is banned."));
  EXPECT_TRUE(Say(*boss, "ban zed",
                  "[RED]There is nobody called zed in the world; BAN takes a "
                  "player in the world or an IP address."));
  EXPECT_TRUE(Say(*boss, "ban boss", "[RED]You cannot ban yourself."));
  // The word after the name is the length, and the rest of the line is the reason, which is
  // repeated to Bob and in the log.
  EXPECT_TRUE(Say(*boss, "ban bob 1h spamming the square",
                  "[YELLOW]You ban Bob for 1 hour: spamming the square."));
  EXPECT_TRUE(Expect(*bob, Room("[RED]You have been banned from the game by Boss for 1 hour: "
                                "spamming the square.")));
  // Bob gets the message first and is then cut off: reading to the end returns once the server
  // closes the connection.
  bob->ReadToEnd();
  EXPECT_TRUE(bob->Ended());
  EXPECT_TRUE(Expect(*boss, Room("Bob gives a strangled cry of 'Bye Bye', and then slowly fades "
                                 "away and is gone.")));
  const std::string prefix = player::HashAccount("bob@example.com").substr(0, 8);
  EXPECT_TRUE(server.WaitForLog("Boss banned Bob (account " + prefix +
                                ") for 1 hour: spamming the square"));

  // The ban is kept beside the players, for the next start.
  std::ifstream in(server.Dir() / "players" / "bans.jar");
  const recordjar::ReadResult read =
      recordjar::ReadString(std::string(std::istreambuf_iterator<char>(in), {}));
  // This has to be an ASSERT, as the lines below index the first record.
  ASSERT_EQ(read.jar.size(), 1u);
  // Unlike the log, the ban file holds the whole hash, which ties the ban to the account and not
  // just to the name.
  EXPECT_EQ(read.jar[0].at("key"), player::HashAccount("bob@example.com"));
  EXPECT_EQ(read.jar[0].at("name"), "Bob");

  auto again = Greeted(server);
  EXPECT_TRUE(Say(*again, "bob@example.com", kPasswordQuestion));
  // The ban shows only after the right password. The time left is given in whole minutes, rounded
  // down: with 3599 of the 3600 seconds left it reads 59.
  EXPECT_TRUE(Say(*again, "sesame-open",
                  Join({"[RED]This account is banned for 59 minutes.", kAccountQuestion})));
  EXPECT_TRUE(server.WaitForLog("Login refused, account banned: "));

  EXPECT_TRUE(Say(*boss, "ban 127.0.0.2 2d", "[YELLOW]You ban the address 127.0.0.2 for 2 days."));
  Client banned(server.Port(), "127.0.0.1", "127.0.0.2");
  ASSERT_TRUE(banned.Connected());
  // The connection is accepted, told why, and closed. Comparing everything up to the end shows
  // that no greeting or account question is sent.
  EXPECT_EQ(banned.ReadToEnd(), "\x1b[37m\x1b[31mYour address is banned from this server.\r\n");
  EXPECT_TRUE(server.WaitForLog("Connection refused, address banned: 127.0.0.2:"));

  // Bob is not in the world now, so UNBAN goes by the name kept with the ban. The second try finds
  // nothing left to lift.
  EXPECT_TRUE(Say(*boss, "unban bob", "[YELLOW]You lift the ban on bob."));
  EXPECT_TRUE(Say(*boss, "unban bob", "[RED]There is no ban on bob."));
  // The refused login left this connection open at the account question, so it can try again
  // without reconnecting.
  EXPECT_TRUE(Say(*again, "bob@example.com", kPasswordQuestion));
  EXPECT_TRUE(Say(*again, "sesame-open",
                  Join({"[GREEN]A loud voice booms 'You have been brought back Bob'.", kMenu})));
}

// Without the settings none of the new words is a command.
TEST(CommunityTest, WithoutTheSettingsTheWordsAreUnknown) {
  // Boss is still staff here, so the staff words fail for want of their settings and not for want
  // of rank.
  Server server(world({{"Game.Staff", "Boss"}}));
  ASSERT_TRUE(server.Start());
  auto boss = Entered(server, "Boss");
  for (std::string_view line :
       {"reply hi", "r hi", "ignore bob", "unignore bob", "doing x", "password", "delete",
        "ban bob", "unban bob", "mute bob", "unmute bob"}) {
    EXPECT_TRUE(Say(*boss, line, "[RED]Eh?")) << line;
  }
  auto guest = Greeted(server);
  // Without the setting, WHO is taken as an account ID like any other entry and leads to the
  // password question.
  EXPECT_TRUE(Say(*guest, "WHO", kPasswordQuestion));
}

}  // namespace
}  // namespace morvane::e2e
