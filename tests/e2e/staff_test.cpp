// The staff commands of the real server: who may use them, ANNOUNCE heard everywhere,
// and KICK seen by the kicked player, its room and the kicker. Byte for byte.

#include <gtest/gtest.h>

#include <string>

#include "e2e/dialogue.h"
#include "e2e/harness.h"

namespace morvane::e2e {
namespace {

ServerOptions staffWorld(bool staffOnlyProfiling) {
  ServerOptions o;
  o.files["world.mrj"] = std::string(kHallAndYard);
  o.extra = {{"Game.Staff", "boss"}};
  if (staffOnlyProfiling) o.extra.emplace_back("Game.StaffOnlyProfiling", "true");
  return o;
}

TEST(StaffTest, StaffCommandsAnswerOthersAsUnknownOnes) {
  Server server(staffWorld(true));
  ASSERT_TRUE(server.Start());
  auto ann = Entered(server, "Ann");
  for (std::string_view line : {"announce hello", "kick boss", "shutdown", "shutdown 10",
                                "cpustart", "cpustop", "memprof"}) {
    EXPECT_TRUE(Say(*ann, line, "[RED]Eh?")) << line;
  }
  auto boss = Entered(server, "Boss");
  ASSERT_TRUE(Expect(*ann, Arrived("Boss")));
  EXPECT_TRUE(Say(*boss, "cpustop", "CPU profile stopped"));
  EXPECT_TRUE(Say(*boss, "shutdown soon",
                  "[RED]SHUTDOWN takes a number of seconds up to 86400, such as SHUTDOWN 60."));
  EXPECT_TRUE(Say(*boss, "shutdown 86401",
                  "[RED]SHUTDOWN takes a number of seconds up to 86400, such as SHUTDOWN 60."));
  EXPECT_TRUE(Say(*boss, "kick", "[RED]Who did you want to kick out?"));
  EXPECT_TRUE(Say(*boss, "kick Zed", "[RED]There is nobody called Zed in the world."));
  EXPECT_TRUE(
      Say(*boss, "announce", "[RED]Was there anything in particular you wanted to announce?"));
  EXPECT_TRUE(server.Running());
}

TEST(StaffTest, AnnounceReachesEveryoneAndKickPutsAPlayerOut) {
  Server server(staffWorld(false));
  ASSERT_TRUE(server.Start());
  auto ann = Entered(server, "Ann");
  auto boss = Entered(server, "Boss");
  ASSERT_TRUE(Expect(*ann, Arrived("Boss")));
  auto cid = Entered(server, "Cid");
  ASSERT_TRUE(Expect(*ann, Arrived("Cid")));
  ASSERT_TRUE(Expect(*boss, Arrived("Cid")));
  ASSERT_TRUE(Say(*cid, "e", LookYard()));
  ASSERT_TRUE(Expect(*ann, Room("[YELLOW]You see Cid go East.")));
  ASSERT_TRUE(Expect(*boss, Room("[YELLOW]You see Cid go East.")));

  // Without Game.StaffOnlyProfiling everybody may profile, as ever.
  EXPECT_TRUE(Say(*ann, "cpustop", "CPU profile stopped"));

  EXPECT_TRUE(Say(*boss, "announce Back  in five", "[YELLOW]You announce: Back in five"));
  EXPECT_TRUE(Expect(*ann, Room("[MAGENTA]Announcement from Boss: Back in five")));
  EXPECT_TRUE(Expect(*cid, Room("[MAGENTA]Announcement from Boss: Back in five")));

  // Ann is told, leaves the game as on QUIT, hears the goodbye and is disconnected.
  EXPECT_TRUE(Say(*boss, "KICK ann", "[YELLOW]You kick Ann out of the game."));
  EXPECT_TRUE(Expect(*ann, Room("[RED]You have been kicked out of the game by Boss.")));
  EXPECT_EQ(ann->ReadToEnd(), Wire("[YELLOW]Bye Bye[WHITE]\n", "\n"));
  EXPECT_TRUE(ann->Ended());
  EXPECT_TRUE(Expect(*boss, Room("Ann gives a strangled cry of 'Bye Bye', and then slowly fades "
                                 "away and is gone.")));
  EXPECT_TRUE(server.WaitForLog("Clean player exit, socket closed for:"));
  const std::string log = server.Log();
  const std::size_t kicked = log.find("Boss kicked Ann out of the game");
  ASSERT_NE(kicked, std::string::npos) << log;
  EXPECT_LT(kicked, log.find("Ann is quiting"));
  EXPECT_LT(log.find("Ann is quiting"), log.find("Logout: "));
  EXPECT_EQ(server.CountLog("Comms error"), 0u) << log;

  // Cid heard nothing of it; WHO no longer counts Ann.
  EXPECT_TRUE(Say(*cid, "who", "  Boss\n\nTOTAL PLAYERS: 2"));
  // Ann's account is free again.
  auto again = Greeted(server);
  EXPECT_TRUE(Login(*again, "Ann@example.com", "sesame-open-wide", "Ann"));
}

}  // namespace
}  // namespace morvane::e2e
