// The state store under kill -9, also under ThreadSanitizer: players take, drop and carry
// the chaos world's tokens, walk and QUIT while the server is killed again and again.
// After every restart the store opens cleanly and names only what the data has, and
// every item of the world exists exactly once: lying in one room, or carried by one
// player.

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "e2e/chaos.h"
#include "e2e/dialogue.h"
#include "e2e/harness.h"
#include "entities/mobile/player/playerfile.h"
#include "state/store.h"

namespace morvane::e2e {
namespace {

using namespace std::chrono_literals;

constexpr int kPlayers = 12;
constexpr int kRounds = 5;
// A killed server ends every connection at once, so the runners lose nothing by waiting
// as long as any other test does for a busy or sanitized server.
constexpr Millis kReply = kTimeout;

struct Account {
  std::string id, password, name;
};

Account account(int i) {
  return {"runner-" + std::to_string(i) + "@example.com", "runner-password-" + std::to_string(i),
          std::string("Runner") + static_cast<char>('a' + i)};
}

const Account kInspector{"inspector@example.com", "inspector-password", "Inspector"};

// Logs `a` in on a new connection and enters the game; null when that fails.
std::unique_ptr<Client> play(Server& server, const Account& a) {
  auto c = server.Connect();
  if (!c->Connected() || !c->ReadReply(kReply)) return nullptr;
  if (!c->SendLine(a.id) || !c->ReadReply(kReply)) return nullptr;
  if (!c->SendLine(a.password) || !c->ReadUntil("Please select one of", kReply)) return nullptr;
  if (!c->ReadReply(kReply)) return nullptr;
  if (!c->SendLine("1") || !c->ReadReply(kReply)) return nullptr;
  return c;
}

// Counts the tokens of a reply: "token N" after the given lead ("\t" for INV lines,
// "You pickup " for GET).
void countTokens(const std::string& text, const std::string& lead, std::map<std::string, int>& n) {
  for (std::size_t at = text.find(lead + "token "); at != std::string::npos;
       at = text.find(lead + "token ", at + 1)) {
    const std::size_t from = at + lead.size();
    std::size_t to = from + 6;
    while (to < text.size() && std::isdigit(static_cast<unsigned char>(text[to]))) ++to;
    ++n[text.substr(from, to - from)];
  }
}

// Every item of the world, once: the inspector walks the ring and picks up and puts back
// what lies in each room; every runner tells what it carries.
::testing::AssertionResult everyItemOnce(Server& server) {
  std::map<std::string, int> found;
  auto c = play(server, kInspector);
  if (!c) return ::testing::AssertionFailure() << "the inspector cannot enter";
  for (int room = 0; room < 6; ++room) {
    for (int tries = 0; tries < 20; ++tries) {
      c->SendLine("get token");
      const std::string r = c->ReadReply().value_or("");
      if (r.find("You pickup ") == std::string::npos) break;
      countTokens(r, "You pickup ", found);
    }
    for (int tries = 0; tries < 20; ++tries) {
      c->SendLine("drop token");
      if (c->ReadReply().value_or("").find("You drop ") == std::string::npos) break;
    }
    c->SendLine("e");
    c->ReadReply();
  }
  c->SendLine("quit");
  c->ReadUntil("Please select one of");
  c.reset();
  for (int i = 0; i < kPlayers; ++i) {
    auto r = play(server, account(i));
    if (!r) return ::testing::AssertionFailure() << account(i).name << " cannot enter";
    r->SendLine("inv");
    const std::string inv = r->ReadReply().value_or("");
    std::map<std::string, int> carried;
    countTokens(inv, "\t", carried);
    for (const auto& [name, n] : carried) found[name] += n;
    r->SendLine("quit");
    r->ReadUntil("Please select one of");
  }
  if (found != ChaosTokens()) {
    ::testing::AssertionResult out = ::testing::AssertionFailure();
    for (const auto& [name, n] : found) out << name << " x" << n << "; ";
    return out;
  }
  return ::testing::AssertionSuccess();
}

// What the store file holds names only the data's items, rooms and the test's accounts,
// and the file passes SQLite's own check.
::testing::AssertionResult storeIsClean(const Server& server, std::size_t& carried) {
  state::Store store;
  if (const Error err = store.Open((server.Dir() / "state.db").string(), true)) {
    return ::testing::AssertionFailure() << err.String();
  }
  if (const Error err = store.Check()) return ::testing::AssertionFailure() << err.String();
  state::Store::Snapshot snap;
  if (const Error err = store.Load(snap)) return ::testing::AssertionFailure() << err.String();
  std::map<std::string, std::string> accounts;
  for (int i = 0; i < kPlayers; ++i) accounts[player::HashAccount(account(i).id)] = account(i).name;
  accounts[player::HashAccount(kInspector.id)] = kInspector.name;
  for (const auto& h : snap.holders) {
    const bool item =
        (h.item.size() == 10 && h.item.starts_with("chaos/T") &&
         std::isdigit(static_cast<unsigned char>(h.item[7])) && h.item.ends_with("/0")) ||
        h.item == "chaos/T0/1";
    if (!item) return ::testing::AssertionFailure() << "unknown item " << h.item;
    if (h.account.empty() == h.location.empty()) {
      return ::testing::AssertionFailure() << h.item << " has not exactly one holder";
    }
    if (!h.account.empty()) ++carried;
    if (!h.account.empty() && !accounts.contains(h.account)) {
      return ::testing::AssertionFailure() << h.item << " held by unknown " << h.account;
    }
    if (!h.location.empty() && !(h.location.starts_with("chaos/R") && h.location.size() == 8)) {
      return ::testing::AssertionFailure() << h.item << " in unknown " << h.location;
    }
  }
  return ::testing::AssertionSuccess();
}

const char* const kMoves[] = {
    "n",         "s",      "e",         "w",          "u",       "d",          "e",   "e",
    "get token", "get t0", "get token", "drop token", "drop t0", "drop token", "inv", "look"};

TEST(StateChaosTest, EveryItemExactlyOnceAfterEveryKill) {
  ServerOptions o;
  o.files["chaos.mrj"] = ChaosWorld();
  o.extra = {{"State.File", "state.db"}, {"State.Flush.Interval", "20ms"}};
  Server server(o);
  ASSERT_TRUE(server.Start());
  for (int i = 0; i < kPlayers; ++i) {
    auto c = Greeted(server);
    ASSERT_TRUE(CreateAccount(*c, account(i).id, account(i).password, account(i).name));
  }
  {
    auto c = Greeted(server);
    ASSERT_TRUE(CreateAccount(*c, kInspector.id, kInspector.password, kInspector.name));
  }
  // Every account is free again once the server has seen its connection go.
  ASSERT_TRUE(server.WaitForLog("Logout: ", kTimeout, kPlayers + 1)) << server.Log();
  const unsigned seed = std::random_device()();
  std::printf("seed %u\n", seed);
  std::mt19937 rng(seed);
  std::size_t carried = 0;  // items found carried in the store after the kills
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_TRUE(everyItemOnce(server)) << server.Log();
    std::atomic<bool> stop{false};
    std::vector<std::thread> runners;
    for (int i = 0; i < kPlayers; ++i) {
      runners.emplace_back([&, i, s = rng()] {
        std::mt19937 r(s);
        while (!stop) {
          auto c = play(server, account(i));
          if (!c) {
            std::this_thread::sleep_for(20ms);
            continue;
          }
          for (int n = 0; !stop && n < 40; ++n) {
            if (r() % 25 == 0) {
              // QUIT and back in, carrying on with what the character carried.
              c->SendLine("quit");
              if (!c->ReadUntil("Please select one of", kReply)) break;
              c->SendLine("1");
            } else {
              c->SendLine(kMoves[r() % std::size(kMoves)]);
            }
            if (!c->ReadReply(kReply)) break;
          }
        }
      });
    }
    std::this_thread::sleep_for(Millis(1000 + rng() % 1500));
    server.Kill();
    stop = true;
    for (std::thread& t : runners) t.join();
    // The run just killed (its log goes with the next start) made no sanitizer report.
    for (const char* bad : {"Sanitizer", "runtime error:"}) {
      EXPECT_EQ(server.Log().find(bad), std::string::npos) << server.Log();
    }
    EXPECT_TRUE(storeIsClean(server, carried));
    ASSERT_TRUE(server.Start());
    EXPECT_EQ(server.CountLog("no longer in the data"), 0u) << server.Log();
  }
  ASSERT_TRUE(everyItemOnce(server)) << server.Log();
  // The kills came while players carried things, not only in quiet moments.
  EXPECT_GT(carried, 0u);
}

}  // namespace
}  // namespace morvane::e2e
