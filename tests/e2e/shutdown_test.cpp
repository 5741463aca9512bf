// The clean end of the real server, on SIGTERM and on the staff's SHUTDOWN: it stops
// accepting, tells every connection, players leave the game as on a dropped connection,
// every goodbye arrives, the log ends with "Morvane server ending" and the status is 0.

#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "e2e/dialogue.h"
#include "e2e/harness.h"

namespace morvane::e2e {
namespace {

using namespace std::chrono_literals;

const std::string kGoodbye = Wire("[YELLOW]Bye Bye[WHITE]\n", "\n");

// Ann in the hall and Boss in the yard.
struct Two {
  std::unique_ptr<Client> ann;
  std::unique_ptr<Client> boss;
};

Two twoPlayersApart(Server& server) {
  Two t;
  t.ann = Entered(server, "Ann");
  t.boss = Entered(server, "Boss");
  EXPECT_TRUE(Expect(*t.ann, Arrived("Boss")));
  EXPECT_TRUE(Say(*t.boss, "e", LookYard()));
  EXPECT_TRUE(Expect(*t.ann, Room("[YELLOW]You see Boss go East.")));
  return t;
}

// The two rooms, with Boss as the staff.
ServerOptions staffWorld() {
  ServerOptions o;
  o.files["world.mrj"] = std::string(kHallAndYard);
  o.extra = {{"Game.Staff", "Boss"}, {"Game.Talk", "on"}};
  return o;
}

// The last thing every connection hears: why, then the goodbye, then the end.
void expectEnded(Client& c, std::string_view who) {
  EXPECT_TRUE(Expect(c, "[RED]The server is shutting down.")) << who;
  EXPECT_EQ(c.ReadToEnd(), kGoodbye) << who;
  EXPECT_TRUE(c.Ended()) << who;
}

std::string lastLine(const std::string& log) {
  std::string trimmed = log;
  while (!trimmed.empty() && trimmed.back() == '\n') trimmed.pop_back();
  return trimmed.substr(trimmed.rfind('\n') + 1);
}

TEST(ShutdownTest, SigtermEndsEveryConnectionCleanly) {
  ServerOptions o;
  o.files["world.mrj"] = std::string(kHallAndYard);
  Server server(o);
  ASSERT_TRUE(server.Start());
  Two t = twoPlayersApart(server);
  auto cid = Greeted(server);  // at the menu
  ASSERT_TRUE(CreateAccount(*cid, "cid@example.com", "sesame-open-wide", "Cid"));
  auto dan = Greeted(server);  // at the account question

  ASSERT_EQ(::kill(server.Pid(), SIGTERM), 0);
  expectEnded(*t.ann, "Ann");
  expectEnded(*t.boss, "Boss");
  expectEnded(*cid, "Cid");
  expectEnded(*dan, "Dan");
  EXPECT_EQ(server.WaitExit(), 0);

  const std::string log = server.Log();
  EXPECT_EQ(server.CountLog("Shutting down on signal 15 (Terminated)"), 1u) << log;
  EXPECT_EQ(server.CountLog("Closing 4 connections"), 1u) << log;
  EXPECT_EQ(server.CountLog("Ann is quiting"), 1u) << log;
  EXPECT_EQ(server.CountLog("Boss is quiting"), 1u) << log;
  EXPECT_EQ(server.CountLog("Logout: "), 3u) << log;  // Dan never logged in
  EXPECT_EQ(server.CountLog("Clean player exit, socket closed for: "), 4u) << log;
  EXPECT_EQ(server.CountLog("Comms error"), 0u) << log;
  EXPECT_EQ(server.CountLog("Gave up waiting"), 0u) << log;
  EXPECT_TRUE(lastLine(log).ends_with(": Morvane server ending")) << log;
  // Nothing is accepted any more.
  EXPECT_FALSE(Client(server.Port()).Connected());
}

TEST(ShutdownTest, ShutdownIsSeenByEveryone) {
  Server server(staffWorld());
  ASSERT_TRUE(server.Start());
  Two t = twoPlayersApart(server);

  EXPECT_TRUE(Say(*t.boss, "shutdown", "[YELLOW]You shut the server down."));
  EXPECT_TRUE(Expect(*t.ann, Room("[RED]Boss is shutting the server down now.")));
  expectEnded(*t.ann, "Ann");
  expectEnded(*t.boss, "Boss");
  EXPECT_EQ(server.WaitExit(), 0);
  const std::string log = server.Log();
  EXPECT_LT(log.find("Shutdown requested by Boss"), log.find("Closing 2 connections")) << log;
  EXPECT_EQ(server.CountLog("Logout: "), 2u) << log;
  EXPECT_EQ(server.CountLog("Shutting down on signal"), 0u) << log;
  EXPECT_TRUE(lastLine(log).ends_with(": Morvane server ending")) << log;
}

TEST(ShutdownTest, ShutdownInSecondsWarnsFirst) {
  Server server(staffWorld());
  ASSERT_TRUE(server.Start());
  Two t = twoPlayersApart(server);

  EXPECT_TRUE(Say(*t.boss, "SHUTDOWN 1", "[YELLOW]The server will shut down in 1 second."));
  EXPECT_TRUE(Expect(*t.ann, Room("[RED]Boss will shut the server down in 1 second.")));
  // The game goes on meanwhile.
  EXPECT_TRUE(Say(*t.ann, "shout Bye all", "[YELLOW]You shout: Bye all"));
  EXPECT_TRUE(Expect(*t.boss, Room("[CYAN]Ann shouts: Bye all")));
  expectEnded(*t.ann, "Ann");
  expectEnded(*t.boss, "Boss");
  EXPECT_EQ(server.WaitExit(), 0);
  EXPECT_EQ(server.CountLog("Shutdown requested by Boss in 1 second"), 1u) << server.Log();
}

// A countdown warns everyone in the world at the steps shorter than its delay (here the
// last ten seconds), without a word at the steps it starts within.
TEST(ShutdownTest, ShutdownInSecondsCountsDown) {
  Server server(staffWorld());
  ASSERT_TRUE(server.Start());
  Two t = twoPlayersApart(server);

  EXPECT_TRUE(Say(*t.boss, "SHUTDOWN 11", "[YELLOW]The server will shut down in 11 seconds."));
  EXPECT_TRUE(Expect(*t.ann, Room("[RED]Boss will shut the server down in 11 seconds.")));
  for (Client* c : {t.ann.get(), t.boss.get()}) {
    EXPECT_TRUE(Expect(*c, Room("[RED]The server will shut down in 10 seconds.")));
  }
  EXPECT_TRUE(server.Running());
  // The end comes ten seconds after the last warning: longer than a reply is waited for.
  for (Client* c : {t.ann.get(), t.boss.get()}) {
    EXPECT_EQ(c->ReadReply(30s), Wire("[RED]The server is shutting down."));
    EXPECT_EQ(c->ReadToEnd(), kGoodbye);
  }
  EXPECT_EQ(server.WaitExit(), 0);
}

}  // namespace
}  // namespace morvane::e2e
