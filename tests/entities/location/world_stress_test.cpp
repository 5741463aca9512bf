// Many threads, each acting as a mobile, walk a small connected world and move its items
// about through the real two-pass lock protocol. Afterwards nothing is lost or
// duplicated, every mobile stands in exactly one location, and no thread hung. Built for
// the ThreadSanitizer run, which also reports any lock-order inversion.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "entities/location/location.h"
#include "entities/thing/item/item.h"
#include "support/threads.h"
#include "support/world_fixture.h"

namespace morvane::location {
namespace {

constexpr int kThreads = 8;
constexpr int kItems = 12;
constexpr auto kRunFor = std::chrono::seconds(2);
constexpr auto kHangLimit = std::chrono::seconds(120);
constexpr std::uint32_t kSeed = 20261220;

// A ring of eight locations with a cross-link and a shaft, so that every direction
// leads somewhere and mobiles meet often.
recordjar::RecordJar stressWorld() {
  const char* exits[] = {
      "E:R1 W:R7 N:R4 U:R2",    // R0
      "E:R2 W:R0 NE:R5",        // R1
      "E:R3 W:R1 D:R0 SW:R6",   // R2
      "E:R4 W:R2 SE:R7",        // R3
      "E:R5 W:R3 S:R0",         // R4
      "E:R6 W:R4 SW:R1",        // R5
      "E:R7 W:R5 NE:R2 NW:R3",  // R6
      "E:R0 W:R6 NW:R3",        // R7
  };
  recordjar::RecordJar jar;
  for (int i = 0; i < 8; ++i) {
    jar.push_back({{"type", i == 0 ? "start" : "basic"},
                   {"ref", "R" + std::to_string(i)},
                   {"name", "Room " + std::to_string(i)},
                   {"exits", exits[i]}});
  }
  for (int i = 0; i < kItems; ++i) {
    // Item 0 lies in three places; all share the alias THING.
    jar.push_back({{"type", "item"},
                   {"name", "item " + std::to_string(i)},
                   {"aliases", "I" + std::to_string(i) + " THING"},
                   {"weight", std::to_string(i)},
                   {"location", i == 0 ? "R0 R3 R6" : "R" + std::to_string(i % 8)}});
  }
  return jar;
}

const char* const kVerbs[] = {"N",  "NE", "E", "SE",    "S",    "SW",  "W",
                              "NW", "U",  "D", "NORTH", "look", "inv", "exits"};

std::string randomLine(std::mt19937& rng) {
  std::uniform_int_distribution<int> kind(0, 9);
  std::uniform_int_distribution<int> item(0, kItems - 1);
  std::uniform_int_distribution<int> verb(0, std::size(kVerbs) - 1);
  switch (kind(rng)) {
    case 0:
    case 1:
      return "get I" + std::to_string(item(rng));
    case 2:
      return "get thing";
    case 3:
    case 4:
      return "drop I" + std::to_string(item(rng));
    case 5:
      return "drop thing";
    default:
      return kVerbs[verb(rng)];
  }
}

TEST(WorldStressTest, ItemsAndMobilesStayWholeUnderConcurrentCommands) {
  test::World world;
  world.Load(stressWorld());
  std::vector<location::Interface*> rooms;
  for (int i = 0; i < 8; ++i) rooms.push_back(world.Location("R" + std::to_string(i)));

  // Every item of the world, copies included, as loading left them.
  std::vector<thing::Interface*> items;
  for (auto* r : rooms) {
    for (thing::Interface* t : r->List({})) {
      if (dynamic_cast<item::Item*>(t) != nullptr) items.push_back(t);
    }
  }
  ASSERT_EQ(items.size(), static_cast<std::size_t>(kItems + 2));

  std::vector<test::TestMobile*> mobiles;
  for (int i = 0; i < kThreads; ++i) {
    mobiles.push_back(world.AddMobile("mobile " + std::to_string(i), rooms[i % rooms.size()]));
  }

  std::atomic<long> commands{0}, moves{0}, pickups{0};
  test::RunThreads("world stress", kThreads, kHangLimit, [&](int t) {
    std::mt19937 rng(kSeed + t);
    test::TestMobile& me = *mobiles[t];
    const auto until = std::chrono::steady_clock::now() + kRunFor;
    while (std::chrono::steady_clock::now() < until) {
      const std::string line = randomLine(rng);
      // Where it stands is read without a lock: only this thread moves it.
      location::Interface* before = me.Locate();
      test::Run(me, line);
      if (me.Locate() != before) ++moves;
      for (const std::string& m : me.Texts()) {
        if (m.rfind("You pickup ", 0) == 0) ++pickups;
      }
      me.Clear();
      ++commands;
    }
  });

  EXPECT_GT(moves.load(), 0);
  EXPECT_GT(pickups.load(), 0);
  std::printf("%ld commands, %ld moves, %ld pickups\n", commands.load(), moves.load(),
              pickups.load());

  // Every item in exactly one inventory, every mobile in exactly one location.
  std::vector<inventory::Interface*> holders(rooms.begin(), rooms.end());
  holders.insert(holders.end(), mobiles.begin(), mobiles.end());
  for (thing::Interface* item : items) {
    int held = 0;
    for (auto* h : holders) held += h->Contains(item) ? 1 : 0;
    EXPECT_EQ(held, 1) << item->Name() << " #" << item->UniqueId().Value();
  }
  std::size_t things = 0;
  for (auto* h : holders) things += h->List({}).size();
  EXPECT_EQ(things, items.size() + mobiles.size()) << "nothing appeared from nowhere";
  for (test::TestMobile* m : mobiles) {
    int in = 0;
    for (auto* r : rooms) in += r->Contains(m) ? 1 : 0;
    EXPECT_EQ(in, 1) << m->Name();
    ASSERT_NE(m->Locate(), nullptr) << m->Name();
    EXPECT_TRUE(m->Locate()->Contains(m)) << m->Name() << ": back reference matches";
  }
}

}  // namespace
}  // namespace morvane::location
