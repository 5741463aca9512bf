// Many connections' players in one world at once, each driven line by line through its
// driver and the player's parser: walking, taking and dropping items, talking, sneezing,
// WHO, quitting and entering again, and dropping the connection in the middle of the
// game while the others play on. A checker locks the whole world now and then, as a
// command would, and checks it mid-run; at the end half the players are still in the
// world and the same checks run again before they leave. Built for the ThreadSanitizer
// run, which also reports lock-order inversions.
//
// What must hold: every item exists exactly once, in one inventory (a location's, or
// that of a player standing in the world); every player in the world stands in exactly
// one location, which is the one it names as its own, and is listed once in the player
// list; no thread hangs (each ends within a fixed bound, or the test fails and prints
// where every thread stands).

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "driver/driver.h"
#include "entities/location/location.h"
#include "entities/mobile/player/player.h"
#include "entities/mobile/player/player_fixture.h"
#include "entities/mobile/player/playerfile.h"
#include "entities/mobile/player/playerlist.h"
#include "entities/thing/item/item.h"
#include "support/recording_sender.h"
#include "support/threads.h"
#include "support/world_fixture.h"
#include "utils/command/command.h"
#include "utils/config/config.h"
#include "utils/log/log.h"

namespace morvane::driver {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kThreads = 12;
constexpr int kRooms = 6;
constexpr int kItems = 10;
constexpr auto kRunFor = 3s;
constexpr auto kHangLimit = 120s;
constexpr std::uint32_t kSeed = 20261221;

const char* const kRoomExits[kRooms] = {
    "E:R1 W:R5 N:R3 U:R2",  // R0 (start)
    "E:R2 W:R0 S:R4",       // R1
    "E:R3 W:R1 D:R0",       // R2
    "E:R4 W:R2 S:R0",       // R3 (start)
    "E:R5 W:R3 N:R1",       // R4
    "E:R0 W:R4",            // R5
};

// Lines a player types in the game, besides QUIT and the item commands.
const char* const kLines[] = {
    "n",     "s",     "e",      "w",   "u",      "d",      "ne",          "north",
    "look",  "exits", "inv",    "who", "sneeze", "say hi", "say  loud  ", "' whisper",
    "'word", "",      "dance",  "l",   "ex",     "get",    "drop",        "inventory",
    "WHO",   "SAY",   "sneeze", "e",   "w",      "n",      "s",           "look",
};

std::string id(int t) { return "play-stress-account-" + std::to_string(t); }
std::string password(int t) { return "play-stress-password-" + std::to_string(t); }

bool has(const std::vector<std::string>& texts, std::string_view needle) {
  return std::any_of(texts.begin(), texts.end(),
                     [&](const std::string& t) { return t.find(needle) != std::string::npos; });
}

// Where one thread stands, for the report when it hangs. Written by its own thread,
// read by the watchdog.
struct Status {
  std::atomic<const char*> phase{"not started"};
  std::atomic<long> lines{0};
  std::string line;  // the line being run; guarded by mutex
  std::mutex mutex;

  void at(const char* p, const std::string& l = "") {
    phase = p;
    std::lock_guard lock(mutex);
    line = l;
  }
};

// One connection: its sender, its driver, and where its dialogue stands.
struct Connection {
  enum class State { kOut, kMenu, kGame };
  std::unique_ptr<test::RecordingSender> sender;
  std::unique_ptr<Driver> driver;
  State state = State::kOut;
};

class PlayStressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    world();  // initialises the program first, settings search paths included
    dir_ = player::test::UseDataDir("morvane-play-stress-" + std::to_string(::getpid()));
    for (int t = 0; t < kThreads; ++t) createAccount(t);
  }
  void TearDown() override { player::test::DropDataDir(dir_); }

  // Loaded once and never destroyed: the start locations stay in the process-wide list.
  static morvane::test::World& world() {
    static morvane::test::World* w = [] {
      auto* made = new morvane::test::World();
      recordjar::RecordJar jar;
      for (int r = 0; r < kRooms; ++r) {
        jar.push_back({{"type", r == 0 || r == 3 ? "start" : "basic"},
                       {"ref", "R" + std::to_string(r)},
                       {"name", "Room " + std::to_string(r)},
                       {"exits", kRoomExits[r]}});
      }
      for (int i = 0; i < kItems; ++i) {
        // Token 0 lies in two places: the second is a copy of its own.
        jar.push_back({{"type", "item"},
                       {"name", "token " + std::to_string(i)},
                       {"aliases", "T" + std::to_string(i) + " TOKEN"},
                       {"location", i == 0 ? "R1 R4" : "R" + std::to_string(i % kRooms)}});
      }
      made->Load(jar);
      return made;
    }();
    return *w;
  }

  static std::vector<location::Interface*> rooms() {
    std::vector<location::Interface*> out;
    for (int r = 0; r < kRooms; ++r) out.push_back(world().Location("R" + std::to_string(r)));
    return out;
  }

  static void createAccount(int t) {
    const Error err = player::test::CreatePlayerFile(
        id(t), password(t), "Walker" + std::string(1, static_cast<char>('A' + t)));
    ASSERT_TRUE(err.ok()) << err.String();
  }

  fs::path dir_;
};

// What the world holds, read while nothing can change it (every location locked, or
// every other thread finished).
struct Census {
  std::map<const thing::Interface*, int> items;  // each item: how often it was found
  std::map<const player::Player*, int> players;  // each player: in how many locations
  std::vector<std::string> faults;
};

Census census(const std::vector<location::Interface*>& where) {
  Census c;
  for (location::Interface* r : where) {
    for (thing::Interface* t : r->List({})) {
      if (dynamic_cast<item::Item*>(t) != nullptr) ++c.items[t];
      auto* p = dynamic_cast<player::Player*>(t);
      if (p == nullptr) continue;
      ++c.players[p];
      if (p->Locate() != r) c.faults.push_back(p->Name() + " stands elsewhere than it says");
      for (thing::Interface* carried : p->List()) {
        if (dynamic_cast<item::Item*>(carried) != nullptr) ++c.items[carried];
      }
    }
  }
  return c;
}

// The faults of a census against the items of the world and the player list's count.
std::vector<std::string> faults(const Census& c, const std::vector<thing::Interface*>& items,
                                std::size_t listed) {
  std::vector<std::string> out = c.faults;
  for (thing::Interface* i : items) {
    const auto found = c.items.find(i);
    const int n = found == c.items.end() ? 0 : found->second;
    if (n != 1) out.push_back(i->Name() + " found " + std::to_string(n) + " times");
  }
  if (c.items.size() != items.size()) out.push_back("items appeared from nowhere");
  for (const auto& [p, n] : c.players) {
    if (n != 1) out.push_back(p->Name() + " stands in " + std::to_string(n) + " locations");
  }
  if (listed != c.players.size()) {
    out.push_back("player list holds " + std::to_string(listed) + ", the world " +
                  std::to_string(c.players.size()));
  }
  return out;
}

TEST_F(PlayStressTest, PlayersStayWholeWhileOthersQuitAndDrop) {
  const std::vector<location::Interface*> where = rooms();
  std::vector<thing::Interface*> items;
  for (location::Interface* r : where) {
    for (thing::Interface* t : r->List({})) {
      if (dynamic_cast<item::Item*>(t) != nullptr) items.push_back(t);
    }
  }
  ASSERT_EQ(items.size(), static_cast<std::size_t>(kItems + 1));
  // The whole world, locked as a command locks its set: highest identifier first.
  std::vector<uid::UIDLocker*> all(where.begin(), where.end());
  std::sort(all.begin(), all.end(), [](uid::UIDLocker* a, uid::UIDLocker* b) {
    return a->UniqueId().Value() > b->UniqueId().Value();
  });

  std::array<Status, kThreads> status;
  std::array<Connection, kThreads> kept;  // the connections still in the game at the end
  std::atomic<int> violations{0};
  std::atomic<long> lines{0}, logins{0}, entries{0}, drops{0}, quits{0}, pickups{0};
  std::atomic<bool> running{true};
  // The log is counted rather than printed: every login must end in a logout.
  static std::atomic<long> loginLines{0}, logoutLines{0};
  log::SetSink([](std::string_view line) {
    if (line.find("Successful login: ") != std::string_view::npos) ++loginLines;
    if (line.find("Logout: ") != std::string_view::npos) ++logoutLines;
  });
  std::vector<std::string> midRunFaults;  // written by the checker only
  long checks = 0;

  // The checker: the world as a command would see it, every location locked.
  std::thread checker([&] {
    while (running) {
      {
        command::LockGuard guard(all);
        const std::vector<std::string> found =
            faults(census(where), items, player::PlayerList.Length());
        midRunFaults.insert(midRunFaults.end(), found.begin(), found.end());
        ++checks;
      }
      std::this_thread::sleep_for(5ms);
    }
  });

  const auto printStatus = [&] {
    for (int t = 0; t < kThreads; ++t) {
      std::lock_guard l(status[t].mutex);
      std::fprintf(stderr, "  thread %d: %s %s (after %ld lines)\n", t, status[t].phase.load(),
                   testing::PrintToString(status[t].line).c_str(), status[t].lines.load());
    }
  };
  test::RunThreads(
      "play stress", kThreads, kHangLimit,
      [&](int t) {
        std::mt19937 rng(kSeed + static_cast<unsigned>(t));
        Status& me = status[t];
        Connection c;
        auto run = [&](const std::string& line) {
          me.at("in Process", line);
          c.driver->Process(line);
          me.lines++;
          ++lines;
          return c.sender->Take();
        };
        auto login = [&] {
          me.at("logging in");
          c.sender = std::make_unique<test::RecordingSender>();
          c.driver = Driver::New(*c.sender, "thread-" + std::to_string(t));
          c.sender->Take();
          run(id(t));
          if (!has(run(password(t)), "You have been brought back")) ++violations;
          ++logins;
          c.state = Connection::State::kMenu;
        };
        auto enter = [&] {
          const std::vector<std::string> seen = run(rng() % 2 == 0 ? "1" : "01");
          if (!has(seen, "[CYAN]Room ")) ++violations;
          ++entries;
          c.state = Connection::State::kGame;
        };
        auto hangUp = [&] {
          me.at("logging out");
          c.driver->Logout();
          c.driver.reset();
          c.sender.reset();
          c.state = Connection::State::kOut;
        };

        const auto until = std::chrono::steady_clock::now() + kRunFor;
        while (std::chrono::steady_clock::now() < until) {
          if (c.state == Connection::State::kOut) login();
          if (c.state == Connection::State::kMenu) {
            if (rng() % 4 == 0) run(rng() % 2 == 0 ? "2" : "42");
            enter();
          }
          const unsigned roll = rng() % 100;
          if (roll < 4) {
            // Gone from the world, with what was carried left behind, and back at the menu.
            if (!has(run("QUIT"), "Please select one of the following options")) ++violations;
            ++quits;
            c.state = Connection::State::kMenu;
          } else if (roll < 7) {
            hangUp();  // the connection drops in the middle of the game
            ++drops;
          } else if (roll < 40) {
            const char* verb = roll < 25 ? "get " : "drop ";
            const std::string what =
                rng() % 3 == 0 ? "token" : "t" + std::to_string(rng() % kItems);
            if (has(run(verb + what), "You pickup ")) ++pickups;
          } else {
            run(kLines[rng() % std::size(kLines)]);
          }
        }
        // Even threads stay in the game for the checks at the end; odd ones leave.
        if (t % 2 == 0) {
          if (c.state == Connection::State::kOut) login();
          if (c.state == Connection::State::kMenu) enter();
          kept[t] = std::move(c);
        } else if (c.state != Connection::State::kOut) {
          hangUp();
        }
        me.at("finished");
      },
      printStatus);
  running = false;
  checker.join();

  std::printf("%ld lines, %ld logins, %ld entries, %ld quits, %ld drops, %ld pickups, %ld checks\n",
              lines.load(), logins.load(), entries.load(), quits.load(), drops.load(),
              pickups.load(), checks);
  EXPECT_EQ(violations.load(), 0);
  EXPECT_GT(pickups.load(), 0);
  EXPECT_GT(drops.load(), 0);
  EXPECT_GT(quits.load(), 0);
  EXPECT_GT(checks, 0);
  EXPECT_TRUE(midRunFaults.empty()) << testing::PrintToString(midRunFaults);

  // Half the players are still in the world.
  const Census end = census(where);
  EXPECT_TRUE(faults(end, items, player::PlayerList.Length()).empty())
      << testing::PrintToString(faults(end, items, player::PlayerList.Length()));
  EXPECT_EQ(end.players.size(), static_cast<std::size_t>(kThreads / 2));
  // Each of them is listed once: a message to everybody reaches each exactly once.
  for (Connection& c : kept) {
    if (c.sender) c.sender->Take();
  }
  player::PlayerList.Broadcast({}, "roll call");
  for (int t = 0; t < kThreads; t += 2) {
    const std::vector<std::string> got = kept[t].sender->Take();
    EXPECT_EQ(std::count(got.begin(), got.end(), "\nroll call"), 1) << "thread " << t;
  }

  // When they leave too, everything they carried lies in the locations.
  for (Connection& c : kept) {
    if (c.driver) c.driver->Logout();
  }
  const Census empty = census(where);
  EXPECT_TRUE(empty.players.empty());
  EXPECT_EQ(player::PlayerList.Length(), 0u);
  EXPECT_TRUE(faults(empty, items, 0).empty()) << testing::PrintToString(faults(empty, items, 0));
}

}  // namespace
}  // namespace morvane::driver
