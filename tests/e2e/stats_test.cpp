// The statistics line of the real server: its rate, its place in the start-up log and
// its player count.

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "e2e/dialogue.h"
#include "e2e/harness.h"

namespace morvane::e2e {
namespace {

TEST(StatsTest, LinesFollowTheRateAndCountPlayers) {
  ServerOptions o;
  o.statsRate = std::string("1s");
  o.files["world.mrj"] = std::string(kBareHall);
  Server server(o);
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(server.WaitForLog("Stats collection started, frequency: 1s"));

  // The first line comes during start-up, before the started message, and shows its
  // figures as changes against nothing.
  const std::string startup = server.Log();
  const auto first = startup.find("] PL 0/0");
  ASSERT_NE(first, std::string::npos) << startup;
  EXPECT_LT(first, startup.find("Stats collection started, frequency: 1s"));
  EXPECT_NE(startup.find(": A["), std::string::npos) << startup;
  EXPECT_LT(startup.find("Stats collection started"), startup.find("Processing data files"));

  auto ann = Greeted(server);
  ASSERT_TRUE(CreateAccount(*ann, "ann@example.com", "sesame-open", "Ann"));
  ann->SendLine("1");
  ASSERT_TRUE(ann->ReadReply());
  // A later line counts the player who entered the game.
  EXPECT_TRUE(server.WaitForLog("] PL 1/1", 5s)) << server.Log();

  ann->SendLine("QUIT");
  ASSERT_TRUE(ann->ReadReply());
  // The highest count stays after the player has left.
  EXPECT_TRUE(server.WaitForLog("] PL 0/1", 5s)) << server.Log();
}

TEST(StatsTest, ZeroRateTurnsThemOff) {
  Server server;  // stats.rate 0
  ASSERT_TRUE(server.Start());
  const std::string log = server.Log();
  EXPECT_NE(log.find("Stats collection disabled"), std::string::npos) << log;
  EXPECT_EQ(log.find(": A["), std::string::npos) << log;
}

TEST(StatsTest, NegativeRateGivesTheFirstLineOnly) {
  ServerOptions o;
  o.statsRate = std::string("-1s");
  Server server(o);
  ASSERT_TRUE(server.Start());
  EXPECT_EQ(server.CountLog(": A["), 1u) << server.Log();
  EXPECT_EQ(server.CountLog("Stats collection started, frequency: -1s"), 1u) << server.Log();
  std::this_thread::sleep_for(1500ms);  // no tick may follow
  EXPECT_EQ(server.CountLog(": A["), 1u) << server.Log();
}

}  // namespace
}  // namespace morvane::e2e
