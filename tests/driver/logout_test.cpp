// Logout frees the connection's player right after: it must leave the player out of
// every location and out of the player list whatever state its world left it in.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "entities/location/location.h"
#include "entities/mobile/player/player_fixture.h"
#include "entities/mobile/player/playerlist.h"
#include "support/recording_sender.h"
#include "support/world_fixture.h"

namespace morvane::driver {
namespace {

constexpr const char* kId = "logout-test-account";
constexpr const char* kPassword = "logout-test-password";

class LogoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    player::test::TestWorld();
    dir_ = player::test::UseDataDir("morvane-logout-" + std::to_string(::getpid()));
    const Error err = player::test::CreatePlayerFile(kId, kPassword, "Lou");
    ASSERT_TRUE(err.ok()) << err.String();
  }
  void TearDown() override { player::test::DropDataDir(dir_); }

  // A driver whose player has entered the game.
  std::unique_ptr<Driver> inGame() {
    auto d = Driver::New(sender_, "127.0.0.1:7");
    for (const char* line : {kId, kPassword, "1"}) d->Process(line);
    return d;
  }

  // The player called Lou standing in the hall, or null.
  static thing::Interface* louInHall() {
    location::Interface* hall = player::test::Hall();
    hall->Lock();
    const std::vector<thing::Interface*> here = hall->List({});
    hall->Unlock();
    const auto it = std::find_if(here.begin(), here.end(),
                                 [](thing::Interface* t) { return t->Name() == "Lou"; });
    return it == here.end() ? nullptr : *it;
  }

  std::filesystem::path dir_;
  morvane::test::RecordingSender sender_;
};

// A player that stood nowhere but was still listed (left one room, never reached the
// next) was freed while listed: the next WHO or SNEEZE read freed memory.
TEST_F(LogoutTest, PlayerStandingNowhereIsTakenOffTheList) {
  auto d = inGame();
  thing::Interface* lou = louInHall();
  ASSERT_NE(lou, nullptr);
  ASSERT_EQ(player::PlayerList.Length(), 1u);
  location::Interface* hall = player::test::Hall();
  hall->Lock();
  hall->Remove(lou);
  hall->Unlock();

  morvane::test::LogCapture log;
  d->Logout();
  EXPECT_EQ(player::PlayerList.Length(), 0u);
  EXPECT_TRUE(log.Has("Logout: 127.0.0.1:7"));
}

// A QUIT that fails part-way (here the farewell to a bystander throws) still leaves the
// player out of the world, and the account is released when the driver goes.
TEST_F(LogoutTest, QuitFailingPartWayStillTakesThePlayerOut) {
  auto d = inGame();
  ASSERT_NE(louInHall(), nullptr);
  morvane::test::TestMobile* bystander =
      player::test::TestWorld().AddMobile("Bystander", player::test::Hall());
  bystander->ThrowOnRespond();

  EXPECT_THROW(d->Logout(), std::runtime_error);
  EXPECT_EQ(louInHall(), nullptr);
  EXPECT_EQ(player::PlayerList.Length(), 0u);
  {
    morvane::test::LogCapture log;
    d.reset();
    EXPECT_TRUE(log.Has("Logout: 127.0.0.1:7"));
  }

  bystander->ThrowOnRespond(false);
  location::Interface* hall = player::test::Hall();
  hall->Lock();
  hall->Remove(bystander);
  hall->Unlock();
  // The account is free again.
  auto again = inGame();
  EXPECT_NE(louInHall(), nullptr);
  again->Logout();
  EXPECT_EQ(player::PlayerList.Length(), 0u);
}

}  // namespace
}  // namespace morvane::driver
