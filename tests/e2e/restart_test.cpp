// RESTART and SIGHUP of the real server: the process image is replaced while every plain
// connection stays on its socket and comes back where it stood; what cannot be handed
// over is refused or ends cleanly.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "e2e/dialogue.h"
#include "e2e/harness.h"
#include "e2e/tls_client.h"
#include "e2e/ws_client.h"

namespace morvane::e2e {
namespace {

constexpr std::string_view kShifting = "[YELLOW]The world shifts around you for a moment...";
constexpr std::string_view kRestarting = "[YELLOW]You restart the server.";

// The Great Hall with a ball, and the Yard east of it.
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
    " Aliases: BALL\n"
    "Location: HALL\n"
    "%%\n"
    "     Ref: LAMP\n"
    "    Type: item\n"
    "    Name: a lamp\n"
    " Aliases: LAMP\n"
    "Location: HALL\n"
    "%%\n";

// The same world edited: the lamp is gone and a garden lies north of the hall.
constexpr std::string_view kEditedWorld =
    "%%\n"
    "  Ref: HALL\n"
    " Type: start\n"
    " Name: Great Hall\n"
    "Exits: E:YARD N:GARDEN\n"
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
    "  Ref: GARDEN\n"
    " Type: basic\n"
    " Name: Garden\n"
    "Exits: S:HALL\n"
    "\n"
    "A walled garden.\n"
    "%%\n"
    "     Ref: BALL\n"
    "    Type: item\n"
    "    Name: a red ball\n"
    " Aliases: BALL\n"
    "Location: HALL\n"
    "%%\n";

ServerOptions restartWorld(bool stateFile = true) {
  ServerOptions o;
  o.files["world.mrj"] = std::string(kWorld);
  o.extra = {{"Game.Staff", "boss"}};
  if (stateFile) o.extra.emplace_back("State.File", "state.db");
  return o;
}

std::string hall(std::string_view exits, std::string_view contents) {
  return Look("Great Hall", "A draughty hall.", exits, contents);
}

// Waits for the new process image to listen: its `n`-th "Accepting connections on:".
::testing::AssertionResult restarted(Server& server, std::size_t n) {
  if (server.WaitForLog("Accepting connections on:", kTimeout, n)) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << server.Log();
}

// The greeting: the banner, then the account question.
::testing::AssertionResult greetedAgain(Client& c) {
  const auto greeting = c.ReadReply();
  if (!greeting) return ::testing::AssertionFailure() << "no greeting: " << c.Pending();
  // The question, after the white of the message's start.
  if (!greeting->ends_with(Wire(kAccountQuestion).substr(5))) {
    return ::testing::AssertionFailure() << "not a greeting: " << *greeting;
  }
  return ::testing::AssertionSuccess();
}

TEST(RestartTest, EveryPlainConnectionKeepsItsSocketAndComesBackWhereItStood) {
  Server server(restartWorld());
  ASSERT_TRUE(server.Start());
  const pid_t pid = server.Pid();
  auto boss = Entered(server, "Boss");
  auto ann = Entered(server, "Ann");
  ASSERT_TRUE(Expect(*boss, Arrived("Ann")));
  ASSERT_TRUE(Say(*ann, "get ball", "You pickup a red ball."));
  ASSERT_TRUE(Expect(*boss, Room("You see Ann pick up a red ball.")));
  auto cid = Greeted(server);
  ASSERT_TRUE(CreateAccount(*cid, "Cid@example.com", "sesame-open-wide", "Cid"));
  auto dee = Greeted(server);
  ASSERT_TRUE(Say(*dee, "", AccountIntro()));
  ASSERT_TRUE(Say(*dee, "Dee@example.com", PasswordIntro()));

  // A builder edits the world before the restart: the new image loads it.
  {
    std::ofstream out(server.Dir() / "world.mrj", std::ios::trunc);
    out << kEditedWorld;
  }

  ASSERT_TRUE(Say(*boss, "restart", kRestarting));
  for (Client* c : {boss.get(), ann.get(), cid.get(), dee.get()}) {
    EXPECT_TRUE(Expect(*c, kShifting));
  }
  ASSERT_TRUE(restarted(server, 2));
  EXPECT_EQ(server.Pid(), pid);
  EXPECT_TRUE(server.Running());

  // In the game: back in the room, without the arrival line; the edit shows.
  const std::string exits = "[CYAN]You can see exits: [YELLOW]North, East";
  for (Client* c : {boss.get(), ann.get()}) {
    const auto room = c->ReadReply();
    ASSERT_TRUE(room.has_value()) << server.Log();
    EXPECT_NE(room->find("Great Hall"), std::string::npos) << *room;
    EXPECT_EQ(room->find("puff of smoke"), std::string::npos) << *room;
  }
  EXPECT_TRUE(Say(*ann, "look", hall(exits, "You can see Boss here.")));
  EXPECT_TRUE(Say(*ann, "inv", "You are currently carrying:\n\ta red ball\n"));
  EXPECT_TRUE(
      Say(*ann, "n", Look("Garden", "A walled garden.", "[CYAN]You can see exits: [YELLOW]South")));
  EXPECT_TRUE(Expect(*boss, Room("[YELLOW]You see Ann go North.")));
  // At the menu: the menu again; option 1 enters.
  EXPECT_TRUE(Expect(*cid, kMenu));
  EXPECT_TRUE(Say(*cid, "1", hall(exits, "You can see Boss here.")));
  EXPECT_TRUE(Expect(*boss, Arrived("Cid")));
  // In the middle of creation: greeted again from the start.
  EXPECT_TRUE(greetedAgain(*dee));
  EXPECT_TRUE(Say(*dee, "", AccountIntro()));

  // A second restart right after the first works as well.
  ASSERT_TRUE(Say(*boss, "RESTART", kRestarting));
  for (Client* c : {boss.get(), ann.get(), cid.get(), dee.get()}) {
    EXPECT_TRUE(Expect(*c, kShifting));
  }
  ASSERT_TRUE(restarted(server, 3));
  // Each where it stood: Ann in the garden with the ball, the others in the hall.
  EXPECT_TRUE(
      Expect(*ann, Look("Garden", "A walled garden.", "[CYAN]You can see exits: [YELLOW]South")));
  EXPECT_TRUE(Say(*ann, "inv", "You are currently carrying:\n\ta red ball\n"));
  for (Client* c : {boss.get(), cid.get()}) EXPECT_TRUE(c->ReadReply().has_value());
  EXPECT_TRUE(greetedAgain(*dee));
  ASSERT_TRUE(boss->SendLine("who"));
  const auto who = boss->ReadReply();
  ASSERT_TRUE(who.has_value());
  EXPECT_NE(who->find("  Ann\r\n"), std::string::npos) << *who;
  EXPECT_NE(who->find("  Cid\r\n"), std::string::npos) << *who;
  EXPECT_NE(who->find("TOTAL PLAYERS: 3"), std::string::npos) << *who;
  EXPECT_EQ(server.CountLog("Comms error"), 0u) << server.Log();
}

TEST(RestartTest, SighupRestartsAsTheCommandDoes) {
  Server server(restartWorld());
  ASSERT_TRUE(server.Start());
  auto ann = Entered(server, "Ann");
  ASSERT_EQ(::kill(server.Pid(), SIGHUP), 0);
  EXPECT_TRUE(Expect(*ann, kShifting));
  ASSERT_TRUE(restarted(server, 2));
  EXPECT_TRUE(Expect(*ann, hall("[CYAN]You can see exits: [YELLOW]East",
                                "You can see a red ball here.\nYou can see a lamp here.")));
  EXPECT_TRUE(server.WaitForLog("Restart requested by signal 1"));
}

TEST(RestartTest, ANewImageThatCannotServeTellsEveryConnectionAndClosesIt) {
  Server server(restartWorld());
  ASSERT_TRUE(server.Start());
  auto ann = Entered(server, "Ann");
  auto bob = Greeted(server);
  // The edited world has no start location: nobody could enter the game.
  {
    std::ofstream out(server.Dir() / "world.mrj", std::ios::trunc);
    out << "%%\n  Ref: YARD\n Type: basic\n Name: Yard\n\nA muddy yard.\n%%\n";
  }
  ASSERT_EQ(::kill(server.Pid(), SIGHUP), 0);
  for (Client* c : {ann.get(), bob.get()}) {
    EXPECT_TRUE(Expect(*c, kShifting));
    EXPECT_EQ(c->ReadToEnd(),
              "\x1b[37m\x1b[31mThe server could not restart. Please connect again later.\r\n");
    EXPECT_TRUE(c->Ended());
  }
  EXPECT_TRUE(server.WaitForLog("Cannot serve the connections taken over: no start location"));
  // It goes on listening, as a start without a start location does.
  ASSERT_TRUE(restarted(server, 2));
  EXPECT_TRUE(Greeted(server));
}

TEST(RestartTest, RefusedWithoutAStateFileOrAProgramToRun) {
  {
    Server server(restartWorld(false));
    ASSERT_TRUE(server.Start());
    auto boss = Entered(server, "Boss");
    EXPECT_TRUE(Say(*boss, "restart",
                    "[RED]The server cannot restart: there is no state file (State.File) to "
                    "carry the world's state across."));
    // SIGHUP is refused in the log the same way, and the server goes on.
    ASSERT_EQ(::kill(server.Pid(), SIGHUP), 0);
    EXPECT_TRUE(server.WaitForLog("Restart refused: there is no state file"));
    EXPECT_TRUE(Say(*boss, "look",
                    hall("[CYAN]You can see exits: [YELLOW]East",
                         "You can see a red ball here.\nYou can see a lamp here.")));
  }
  {
    // A state file that cannot be opened carries nothing either.
    ServerOptions o = restartWorld(false);
    o.extra.emplace_back("State.File", "no-such-directory/state.db");
    Server server(o);
    ASSERT_TRUE(server.Start());
    auto boss = Entered(server, "Boss");
    // The answer comes from the command, the failure from the thread that restarts: they
    // arrive in either order, each whole.
    ASSERT_TRUE(boss->SendLine("restart"));
    std::vector<std::string> replies;
    for (int i = 0; i < 2; ++i) {
      const std::optional<std::string> reply = boss->ReadReply();
      ASSERT_TRUE(reply) << "after " << replies.size() << " replies";
      replies.push_back(*reply);
    }
    std::sort(replies.begin(), replies.end());
    std::vector<std::string> expected = {
        Wire(kRestarting), Wire(Room("[RED]The restart failed: the state store is not open"))};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(replies, expected);
    EXPECT_TRUE(Say(*boss, "look",
                    hall("[CYAN]You can see exits: [YELLOW]East",
                         "You can see a red ball here.\nYou can see a lamp here.")));
    EXPECT_EQ(server.CountLog("Accepting connections on:"), 1u);
  }
  {
    // Started from a copy that is then removed, as a deploy gone wrong would.
    ServerOptions o = restartWorld();
    Server server(o);
    const std::filesystem::path copy = server.Dir() / "morvane-copy";
    std::filesystem::copy_file(MORVANE_BINARY, copy);
    o.binary = copy.string();
    Server copied(o);
    ASSERT_TRUE(copied.Start());
    auto boss = Entered(copied, "Boss");
    auto ann = Entered(copied, "Ann");
    ASSERT_TRUE(Expect(*boss, Arrived("Ann")));
    std::filesystem::remove(copy);
    const auto reply = [&] {
      boss->SendLine("restart");
      return boss->ReadReply();
    }();
    ASSERT_TRUE(reply.has_value());
    EXPECT_NE(reply->find("The server cannot restart: "), std::string::npos) << *reply;
    EXPECT_NE(reply->find("No such file or"), std::string::npos) << *reply;
    EXPECT_TRUE(Say(*ann, "say still here", "[YELLOW]You say: still here"));
    EXPECT_TRUE(Expect(*boss, Room("[CYAN]Ann says: still here")));
    EXPECT_EQ(copied.CountLog("Accepting connections on:"), 1u);
  }
}

constexpr char kIAC = '\xff';
std::string cmd(int verb, int option) {
  return {kIAC, static_cast<char>(verb), static_cast<char>(option)};
}
constexpr int kWILL = 251, kWONT = 252, kDO = 253, kDONT = 254, kEOR = 239;

// A client that agreed end-of-record marks, GMCP (room data) and a window 40 columns
// wide, refusing the rest.
std::unique_ptr<Client> negotiated(Server& server) {
  auto c = server.Connect();
  const std::string offers = cmd(kWILL, 25) + cmd(kWILL, 70) + cmd(kWILL, 201) + cmd(kWILL, 86) +
                             cmd(kDO, 31) + cmd(kDO, 24);
  EXPECT_EQ(c->ReadExact(offers.size()), offers);
  EXPECT_TRUE(c->Send(cmd(kDO, 25) + cmd(kDONT, 70) + cmd(kDO, 201) + cmd(kDONT, 86) +
                      cmd(kWILL, 31) + cmd(kWONT, 24) + std::string{kIAC, '\xfa', 31} +
                      std::string("\0\x28\0\x18", 4) + std::string{kIAC, '\xf0'} +
                      std::string{kIAC, '\xfa', '\xc9'} + R"(Core.Supports.Set ["Room 1"])" +
                      std::string{kIAC, '\xf0'}));
  return c;
}

// One message with the end-of-record mark after its prompt.
std::optional<std::string> marked(Client& c) {
  return c.ReadUntil(std::string(kPrompt) + kIAC + static_cast<char>(kEOR));
}

TEST(RestartTest, AgreedTelnetOptionsStayInForce) {
  ServerOptions o = restartWorld();
  o.extra.emplace_back("Telnet.Negotiate", "on");
  Server server(o);
  ASSERT_TRUE(server.Start());
  // The greeting goes out before the answers are in: it is not marked yet.
  auto eve = negotiated(server);
  ASSERT_TRUE(eve->ReadReply());
  for (const std::string line :
       {"", "eve@example.com", "sesame-open-wide", "sesame-open-wide", "Eve", "f", "1"}) {
    // The password questions turn the client's echo off: it agrees.
    const std::string agree = line.starts_with("sesame") ? cmd(kDO, 1) : "";
    ASSERT_TRUE(eve->Send(agree + line + "\r\n"));
    ASSERT_TRUE(marked(*eve)) << line << server.Log();
  }
  // Halfway through a password: the echo is off.
  auto fay = negotiated(server);
  ASSERT_TRUE(fay->ReadReply());
  ASSERT_TRUE(fay->SendLine("fay@example.com"));
  const auto password = marked(*fay);
  ASSERT_TRUE(password);
  ASSERT_NE(password->find(cmd(kWILL, 1)), std::string::npos);
  ASSERT_TRUE(fay->Send(cmd(kDO, 1)));

  ASSERT_EQ(::kill(server.Pid(), SIGHUP), 0);
  EXPECT_TRUE(marked(*eve));
  EXPECT_TRUE(marked(*fay));
  ASSERT_TRUE(restarted(server, 2));
  // Eve: her room, marked, and its room data, which she asked for.
  const auto room = marked(*eve);
  ASSERT_TRUE(room) << eve->Pending();
  EXPECT_NE(room->find("Great Hall"), std::string::npos);
  EXPECT_TRUE(eve->ReadUntil("Room.Info"));
  // Folded to her 40 columns.
  ASSERT_TRUE(eve->SendLine("say one two three four five six seven eight nine"));
  const auto said = marked(*eve);
  ASSERT_TRUE(said);
  EXPECT_NE(said->find("You say: one two three four five six\r\nseven"), std::string::npos)
      << *said;
  // Fay: greeted again, her echo given back first.
  const auto greeting = marked(*fay);
  ASSERT_TRUE(greeting) << fay->Pending();
  EXPECT_TRUE(greeting->starts_with(cmd(kWONT, 1))) << *greeting;
  EXPECT_NE(greeting->find("create a new account"), std::string::npos);
}

TEST(RestartTest, TlsAndWebSocketPlayersAreToldAndClosedCleanly) {
  namespace websocket = boost::beast::websocket;
  const int tlsPort = FreePort();
  const int webPort = FreePort();
  ServerOptions o = BridgedOptions(tlsPort, webPort);
  o.extra.emplace_back("Game.Staff", "boss");
  o.extra.emplace_back("State.File", "state.db");
  Server server(o);
  ASSERT_TRUE(StartBridged(server, tlsPort, webPort));
  auto boss = Entered(server, "Boss");
  TlsClient tls(tlsPort);
  ASSERT_TRUE(tls.Connected());
  ASSERT_TRUE(tls.ReadReply());
  WsClient ws(webPort, "");
  ASSERT_FALSE(ws.Error()) << ws.Error().message();
  ws.Read();

  ASSERT_TRUE(Say(*boss, "restart", kRestarting));
  const std::string notice =
      Wire("[YELLOW]The server is restarting. Please connect again in a moment.");
  EXPECT_EQ(tls.ReadReply(), notice);
  EXPECT_FALSE(tls.ReadReply());
  EXPECT_TRUE(tls.Ended());
  EXPECT_EQ(ws.Read(), notice);
  boost::beast::flat_buffer b;
  boost::beast::error_code ec;
  ws.Stream().read(b, ec);
  EXPECT_EQ(ec, websocket::error::closed);
  // The page is told the server restarts, and connects again by itself.
  EXPECT_EQ(ws.Stream().reason().code, websocket::close_code::service_restart);

  EXPECT_TRUE(Expect(*boss, kShifting));
  ASSERT_TRUE(restarted(server, 2));
  EXPECT_TRUE(boss->ReadReply());
  // The TLS and web listeners were handed over too: both serve again.
  TlsClient again(tlsPort);
  ASSERT_TRUE(again.Connected());
  EXPECT_TRUE(again.ReadReply());
  WsClient wsAgain(webPort, "");
  EXPECT_FALSE(wsAgain.Error()) << wsAgain.Error().message();
  EXPECT_EQ(server.CountLog("Taking over from the previous process: 1 connections, 3 listeners"),
            1u)
      << server.Log();
}

}  // namespace
}  // namespace morvane::e2e
