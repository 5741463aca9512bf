// One address floods the server with connections, silent ones, ones that send a byte now
// and then, and ones that come and go at once, while real players from another address
// keep playing: with the bundled bounds every answer they wait for comes within a second,
// and the flood costs the log one refusal line per minute.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "e2e/bounds.h"
#include "e2e/chaos.h"
#include "e2e/dialogue.h"
#include "e2e/harness.h"

namespace morvane::e2e {
namespace {

using Clock = std::chrono::steady_clock;

TEST(FloodTest, PlayersFromAnotherAddressAreServedWithinASecond) {
  ServerOptions o;
  o.extra = BundledBounds();
  o.files["world.mrj"] = std::string(kBareHall);
  Server server(o);
  ASSERT_TRUE(server.Start());

  constexpr int kPlayers = 3;
  std::vector<std::unique_ptr<Client>> players;
  for (int i = 0; i < kPlayers; ++i) {
    players.push_back(server.Connect("127.0.0.2"));
    ASSERT_TRUE(players.back()->ReadReply());
    ASSERT_TRUE(CreateAccount(*players.back(), "player account " + std::to_string(i),
                              "a good password", std::string("Player") + char('A' + i)));
    ASSERT_TRUE(players.back()->SendLine("1"));
    ASSERT_TRUE(players.back()->ReadReply());
  }
  // Arrivals of the later players.
  for (int i = 0; i < kPlayers; ++i) players[i]->ReadFor(200ms);

  std::atomic<bool> stop{false};
  std::atomic<long> opened{0};
  std::thread flooder([&] {
    std::mt19937 rng(20261221);
    std::vector<std::unique_ptr<Client>> held;
    while (!stop) {
      auto c = server.Connect("127.0.0.1");
      if (!c->Connected()) continue;
      ++opened;
      switch (rng() % 4) {
        case 0:  // gone at once
          c->Abort();
          break;
        case 1:  // a byte, no line
          c->Send("x");
          [[fallthrough]];
        default:  // silent, held
          held.push_back(std::move(c));
      }
      if (held.size() > 200) held.erase(held.begin(), held.begin() + 100);
      // Some 2,000 a second: a flood, and still gentle on the machine's other tests.
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  });

  const auto length = SoakLength(std::chrono::seconds(8));
  const auto end = Clock::now() + length;
  Millis worst{0};
  int rounds = 0;
  while (Clock::now() < end) {
    for (int i = 0; i < kPlayers; ++i) {
      const auto start = Clock::now();
      ASSERT_TRUE(players[i]->SendLine("say round " + std::to_string(rounds)));
      const auto reply = players[i]->ReadReply(2s);
      ASSERT_TRUE(reply) << "player " << i << " got no answer in round " << rounds;
      worst = std::max(worst, std::chrono::duration_cast<Millis>(Clock::now() - start));
      // The others hear it; their inboxes are read as they go.
      for (int j = 0; j < kPlayers; ++j) {
        if (j == i) continue;
        ASSERT_TRUE(players[j]->ReadReply(2s));
      }
    }
    ++rounds;
  }
  stop = true;
  flooder.join();

  EXPECT_LT(worst, 1000ms) << rounds << " rounds";
  EXPECT_GT(opened.load(), 100) << "the flood hardly ran";
  // A new player from the other address still gets in at once.
  const auto start = Clock::now();
  auto late = server.Connect("127.0.0.2");
  EXPECT_TRUE(late->ReadReply(1s));
  EXPECT_LT(Clock::now() - start, 1s);
  EXPECT_TRUE(server.Running());
  EXPECT_LE(server.CountLog("Connection refused, too many connections from the address: 127.0.0.1"),
            static_cast<std::size_t>(1 + length / std::chrono::minutes(1)));
  std::printf("flood: %ld connections opened, %d rounds, slowest answer %lld ms\n", opened.load(),
              rounds, static_cast<long long>(worst.count()));
}

}  // namespace
}  // namespace morvane::e2e
