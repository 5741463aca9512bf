// A crowd of a hundred players in one room, each on a thread of its own, LOOKs, SAYs,
// examines, weighs, takes and drops the room's items, lists what it carries and asks WHO
// through the players' own parser (reading commands on the shared side of the room's
// lock, the others wholly), while walkers go out of the room and come back in. Built for
// the ThreadSanitizer run.
//
// What must hold: every listener hears the room's messages in one order (any two members
// of the crowd, who never leave, hear the same sequence once the messages of either of
// them are left out); every item exists exactly once, in the hall, the yard or one
// player's hands; every player stands in the one place it names; no thread hangs.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "entities/mobile/player/player_fixture.h"
#include "entities/thing/item/item.h"
#include "support/threads.h"
#include "utils/command/command.h"

namespace morvane::player {
namespace {

constexpr int kCrowd = 100;
constexpr int kWalkers = 8;
constexpr int kLinesEach = 60;
constexpr auto kHangLimit = std::chrono::seconds(120);
constexpr std::uint32_t kSeed = 20261221;

// The yard of the player tests holds a ball and a lamp.
std::string crowdLine(std::mt19937& rng, int me, int n) {
  std::uniform_int_distribution<int> kind(0, 8);
  const std::string item = std::uniform_int_distribution<int>(0, 1)(rng) == 0 ? "ball" : "lamp";
  switch (kind(rng)) {
    case 0:
      return "look";
    case 1:
    case 2:
      return "say m" + std::to_string(me) + "-" + std::to_string(n);
    case 3:
      return "get " + item;
    case 4:
      return "drop " + item;
    case 5:
      return "examine " + item;
    case 6:
      return "weigh " + item;
    case 7:
      return "inv";
    default:
      return "who";
  }
}

// A room message without its colour codes and leading line end.
std::string plain(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\x1b') {
      while (i < text.size() && text[i] != 'm') ++i;
      continue;
    }
    out += text[i];
  }
  if (!out.empty() && out.front() == '\n') out.erase(0, 1);
  return out;
}

// Who a room message is about: "You see NAME ..." or "NAME says: ...".
std::string issuerOf(const std::string& message) {
  std::string_view m = message;
  if (m.rfind("You see ", 0) == 0) m.remove_prefix(8);
  return std::string(m.substr(0, m.find(' ')));
}

// The room messages `heard` in order, without those about `a` or `b`.
std::vector<std::string> without(const std::vector<std::string>& heard, const std::string& a,
                                 const std::string& b) {
  std::vector<std::string> out;
  for (const std::string& m : heard) {
    const std::string who = issuerOf(m);
    if (who != a && who != b) out.push_back(m);
  }
  return out;
}

TEST(CrowdStressTest, ACrowdHearsTheRoomInOneOrderAndItemsStayWhole) {
  location::Interface* hall = test::Hall();
  location::Interface* yard = test::Yard();
  std::vector<thing::Interface*> items;
  yard->Lock();
  for (thing::Interface* t : yard->List({})) {
    if (dynamic_cast<item::Item*>(t) != nullptr) items.push_back(t);
  }
  yard->Unlock();
  ASSERT_EQ(items.size(), 2u);

  std::vector<std::unique_ptr<test::Session>> crowd, walkers;
  for (int i = 0; i < kCrowd; ++i) {
    crowd.push_back(std::make_unique<test::Session>("Crowd" + std::to_string(i)));
    crowd.back()->Enter();
    crowd.back()->Line("e");
  }
  for (int i = 0; i < kWalkers; ++i) {
    walkers.push_back(std::make_unique<test::Session>("Walker" + std::to_string(i)));
    walkers.back()->Enter();
  }
  for (auto& s : crowd) ASSERT_EQ(s->P().Locate(), yard);
  for (auto& s : crowd) s->Take();

  std::atomic<long> walks{0};
  morvane::test::RunThreads("crowd stress", kCrowd + kWalkers, kHangLimit, [&](int t) {
    std::mt19937 rng(kSeed + t);
    if (t >= kCrowd) {
      Player& me = walkers[t - kCrowd]->P();
      for (int n = 0; n < kLinesEach; ++n) {
        me.Parse(me.Locate() == hall ? "e" : "w");
        ++walks;
      }
      return;
    }
    // What the crowd hears piles up in each one's sender until the end.
    Player& me = crowd[t]->P();
    for (int n = 0; n < kLinesEach; ++n) me.Parse(crowdLine(rng, t, n));
  });
  EXPECT_EQ(walks.load(), kWalkers * kLinesEach);

  // The room's messages each member of the crowd heard, in order.
  long pickups = 0, says = 0;
  std::vector<std::vector<std::string>> heard(kCrowd);
  for (int i = 0; i < kCrowd; ++i) {
    for (const std::string& text : crowd[i]->Take()) {
      if (!text.empty() && text.front() == '\n') {
        heard[i].push_back(plain(text));
      } else if (text.rfind("You pickup ", 0) == 0) {
        ++pickups;
      }
    }
  }
  for (const std::string& m : heard[0]) says += m.find(" says: ") != std::string::npos ? 1 : 0;
  std::printf("the first of the crowd heard %zu room messages, %ld of them said\n", heard[0].size(),
              says);
  EXPECT_GT(pickups, 0);
  EXPECT_GT(says, 0);
  for (int i = 1; i < kCrowd; ++i) {
    const std::string a = crowd[0]->P().Name(), b = crowd[i]->P().Name();
    EXPECT_EQ(without(heard[0], a, b), without(heard[i], a, b)) << a << " and " << b;
    if (i > 1) {
      const std::string c = crowd[1]->P().Name();
      EXPECT_EQ(without(heard[1], c, b), without(heard[i], c, b)) << c << " and " << b;
    }
  }

  // Every item in exactly one inventory; every player in the one place it names.
  // Both rooms held, as a command would hold them: the higher identifier first. The
  // sessions quit once the guard has let go.
  command::Command both(nullptr, "check");
  both.AddLock(hall);
  both.AddLock(yard);
  command::LockGuard guard(both.Locks());
  std::vector<inventory::Interface*> holders = {hall, yard};
  for (auto* group : {&crowd, &walkers}) {
    for (auto& s : *group) holders.push_back(&s->P());
  }
  for (thing::Interface* item : items) {
    int held = 0;
    for (auto* h : holders) held += h->Contains(item) ? 1 : 0;
    EXPECT_EQ(held, 1) << item->Name();
  }
  std::size_t things = 0;
  for (auto* h : holders) things += h->List({}).size();
  EXPECT_EQ(things, items.size() + kCrowd + kWalkers) << "nothing appeared from nowhere";
  for (auto* group : {&crowd, &walkers}) {
    for (auto& s : *group) {
      Player& p = s->P();
      ASSERT_NE(p.Locate(), nullptr) << p.Name();
      EXPECT_EQ(hall->Contains(&p) + yard->Contains(&p), 1) << p.Name();
      EXPECT_TRUE(p.Locate()->Contains(&p)) << p.Name();
    }
  }
}

}  // namespace
}  // namespace morvane::player
