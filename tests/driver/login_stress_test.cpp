// Many connections at once logging in to a few shared accounts, playing and leaving by
// QUIT or by a dropped connection; and many creating one account at once. Afterwards no
// account was ever in use twice, every player is out of the world and the list, and the
// item is in exactly one place.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "entities/mobile/player/player.h"
#include "entities/mobile/player/player_fixture.h"
#include "entities/mobile/player/playerfile.h"
#include "entities/mobile/player/playerlist.h"
#include "support/recording_sender.h"
#include "support/threads.h"
#include "support/world_fixture.h"
#include "utils/config/config.h"

namespace morvane::driver {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kThreads = 8;
constexpr int kAccounts = 3;
constexpr int kRounds = 60;

const char* const kCommands[] = {"e",         "w",   "get ball", "drop ball", "say hi there",
                                 "sneeze",    "who", "look",     "inv",       "exits",
                                 "' quietly", "",    "dance"};

std::string id(int account) { return "stress-account-" + std::to_string(account); }
std::string password(int account) { return "stress-password-" + std::to_string(account); }

bool has(const std::vector<std::string>& texts, std::string_view needle) {
  return std::any_of(texts.begin(), texts.end(),
                     [&](const std::string& t) { return t.find(needle) != std::string::npos; });
}

constexpr std::chrono::seconds kHangLimit = 120s;

class LoginStressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    world();  // initialises the program first, settings search paths included
    dir_ = player::test::UseDataDir("morvane-stress-" + std::to_string(::getpid()));
  }
  void TearDown() override { player::test::DropDataDir(dir_); }

  // Loaded once and never destroyed: the start location stays in the process-wide list.
  static morvane::test::World& world() {
    static morvane::test::World* w = [] {
      auto* made = new morvane::test::World();
      made->Load({
          {{"type", "start"}, {"ref", "HALL"}, {"name", "Hall"}, {"exits", "E:YARD"}},
          {{"type", "basic"}, {"ref", "YARD"}, {"name", "Yard"}, {"exits", "W:HALL"}},
          {{"type", "item"},
           {"ref", "BALL"},
           {"name", "a ball"},
           {"aliases", "BALL"},
           {"location", "HALL"}},
      });
      return made;
    }();
    return *w;
  }

  static void createAccount(int account) {
    const Error err =
        player::test::CreatePlayerFile(id(account), password(account),
                                       "Player" + std::string(1, static_cast<char>('A' + account)));
    ASSERT_TRUE(err.ok()) << err.String();
  }

  // How many players stand in the two locations.
  int playersInWorld() {
    int n = 0;
    for (const char* ref : {"HALL", "YARD"}) {
      for (thing::Interface* t : world().Location(ref)->List({})) {
        if (dynamic_cast<player::Player*>(t) != nullptr) ++n;
      }
    }
    return n;
  }

  fs::path dir_;
};

TEST_F(LoginStressTest, SharedAccountsAreNeverInUseTwice) {
  for (int a = 0; a < kAccounts; ++a) createAccount(a);
  std::atomic<int> inUse[kAccounts] = {};
  std::atomic<int> violations{0};
  std::atomic<int> logins{0};
  std::atomic<int> refusals{0};

  test::RunThreads("login stress", kThreads, kHangLimit, [&](int t) {
    std::mt19937 random(1234u + static_cast<unsigned>(t));
    const int account = t % kAccounts;
    for (int round = 0; round < kRounds; ++round) {
      test::RecordingSender sender;
      auto d = Driver::New(sender, "thread-" + std::to_string(t));
      d->Process(id(account));
      sender.Take();
      d->Process(password(account));
      const std::vector<std::string> answer = sender.Take();
      if (!has(answer, "You have been brought back")) {
        if (has(answer, "That account is already logged in!")) ++refusals;
        d->Logout();
        continue;
      }
      ++logins;
      if (inUse[account].fetch_add(1) != 0) ++violations;
      d->Process("1");
      const int commands = static_cast<int>(random() % 8);
      for (int c = 0; c < commands; ++c) {
        d->Process(kCommands[random() % std::size(kCommands)]);
      }
      const bool typeQuit = random() % 2 == 0;
      if (typeQuit) {
        d->Process("QUIT");
        if (!has(sender.Take(), "Please select one of the following options")) ++violations;
      }
      // Released before the login is: a second login can only follow the logout.
      inUse[account].fetch_sub(1);
      d->Logout();  // a dropped connection when the player did not quit
    }
  });

  EXPECT_EQ(violations.load(), 0);
  EXPECT_GT(logins.load(), 0);
  EXPECT_EQ(player::PlayerList.Length(), 0u);
  EXPECT_EQ(playersInWorld(), 0);
  // Whatever players carried was dropped as they left: the ball lies in one place.
  auto* ball = world().Get<thing::Interface>("BALL");
  const bool inHall = world().Location("HALL")->Contains(ball);
  const bool inYard = world().Location("YARD")->Contains(ball);
  EXPECT_NE(inHall, inYard);
  RecordProperty("logins", logins.load());
  RecordProperty("refusals", refusals.load());
}

TEST_F(LoginStressTest, OneOfManyCreatingTheSameAccountSucceeds) {
  std::atomic<int> created{0};
  std::atomic<int> refused{0};
  test::RunThreads("login stress", kThreads, kHangLimit, [&](int t) {
    test::RecordingSender sender;
    auto d = Driver::New(sender, "creator-" + std::to_string(t));
    for (const std::string line :
         {"", "the-same-account-id", "a long password", "a long password", "Racer", "m"}) {
      sender.Take();
      d->Process(line);
    }
    const std::vector<std::string> answer = sender.Take();
    if (has(answer, "Please select one of the following options")) ++created;
    if (has(answer, "Oops, there was an error creating your account :(")) ++refused;
    d->Logout();
  });
  EXPECT_EQ(created.load(), 1);
  EXPECT_EQ(refused.load(), kThreads - 1);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "players"), {}), 1);
}

}  // namespace
}  // namespace morvane::driver
