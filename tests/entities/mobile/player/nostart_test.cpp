// A world without any start location: entering the game must neither crash nor hang,
// and leaves the player out of the world.
#include <gtest/gtest.h>

#include <memory>

#include "entities/location/location.h"
#include "entities/mobile/player/player.h"
#include "entities/mobile/player/playerlist.h"
#include "server/init.h"
#include "support/world_fixture.h"
#include "utils/recordjar/decoder.h"

namespace morvane::player {
namespace {

TEST(NoStartTest, StartFailsAndThePlayerStaysNowhere) {
  morvane::test::World world;
  world.Load({{{"type", "basic"}, {"ref", "ROOM"}, {"name", "Room"}}});
  ASSERT_EQ(location::GetStart(), nullptr);

  recordjar::Record r{{"type", "player"}, {"account", "0123"}, {"name", "Ann"}};
  Player p;
  p.Unmarshal(recordjar::Decoder(r));
  morvane::test::RecordingSender out;
  EXPECT_TRUE(p.Start(&out).IsNoStart());
  EXPECT_EQ(p.Locate(), nullptr);
  EXPECT_EQ(PlayerList.Length(), 0u);
  EXPECT_TRUE(out.Texts().empty());
  // A line for a player who stands nowhere runs nothing and does not hang.
  p.Parse("LOOK");
  EXPECT_TRUE(out.Texts().empty());
}

}  // namespace
}  // namespace morvane::player
