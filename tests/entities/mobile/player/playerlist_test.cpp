#include "entities/mobile/player/playerlist.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "entities/mobile/player/player_fixture.h"
#include "entities/mobile/player/playerfile.h"

namespace morvane::player {
namespace {

using test::RoomText;
using test::Session;

TEST(PlayerListTest, OneEntryPerAccount) {
  Session ann("Ann");
  ann.Enter();
  ASSERT_EQ(PlayerList.Length(), 1u);

  // A second player object of the same account is refused and the first stays listed.
  Session again("Ann");
  const Error err = PlayerList.Add(&again.P());
  EXPECT_EQ(err.String(), "Player already logged in: " + HashAccount("Ann"));
  EXPECT_TRUE(err.IsDuplicateLogin());
  EXPECT_EQ(PlayerList.Length(), 1u);

  // Removing a player that is not the one listed changes nothing.
  PlayerList.Remove(&again.P());
  Session bob("Bob");
  PlayerList.Remove(&bob.P());
  EXPECT_EQ(PlayerList.Length(), 1u);
  EXPECT_EQ(ann.Line("WHO"), std::vector<std::string>{"You are all alone in this world."});

  PlayerList.Remove(&ann.P());
  EXPECT_EQ(PlayerList.Length(), 0u);
  ASSERT_TRUE(PlayerList.Add(&ann.P()).ok());  // back, so that its QUIT finds it
}

// A second player of a listed account used to enter the world all the same, unlisted:
// standing in a room where WHO and SNEEZE never reached it.
TEST(PlayerListTest, SecondPlayerOfAListedAccountStaysOutOfTheWorld) {
  Session ann("Ann");
  ann.Enter();
  ann.Take();
  Session again("Ann");
  const Error err = again.P().Start(&again.Out());
  EXPECT_TRUE(err.IsDuplicateLogin()) << err.String();
  EXPECT_EQ(again.P().Locate(), nullptr);
  EXPECT_FALSE(test::Hall()->Contains(&again.P()));
  EXPECT_TRUE(again.Take().empty());
  EXPECT_TRUE(ann.Take().empty());  // no arrival line either
  EXPECT_EQ(PlayerList.Length(), 1u);
}

TEST(PlayerListTest, BroadcastOmitsEachEntryOnce) {
  Session ann("Ann"), bob("Bob"), cat("Cat");
  ann.Enter();
  bob.Enter();
  cat.Enter();
  ann.Take();
  bob.Take();
  cat.Take();

  // Entries that are no listed player take no part; Bob is named twice but each entry
  // leaves out one player only, and there is one Bob.
  morvane::test::TestMobile* stranger = test::TestWorld().AddMobile("stranger", nullptr);
  thing::Interface* const omit[] = {stranger, &bob.P(), &bob.P()};
  PlayerList.Broadcast(omit, "[RED]%s and %d", "fire", 7);
  const std::vector<std::string> expected{RoomText("[RED]fire and 7")};
  EXPECT_EQ(ann.Take(), expected);
  EXPECT_EQ(cat.Take(), expected);
  EXPECT_TRUE(bob.Take().empty());
  EXPECT_TRUE(stranger->Texts().empty());

  // Without arguments the text is not formatted.
  PlayerList.Broadcast({}, "100%d sure");
  EXPECT_EQ(bob.Take(), std::vector<std::string>{RoomText("100%d sure")});
}

}  // namespace
}  // namespace morvane::player
