// Connections come and go on many threads while others message and end them all: the
// counts return to zero and no member is called after it detached.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "client/registry.h"

namespace morvane::client {
namespace {

struct CountingMember {
  std::atomic<bool> attached{false};
  std::atomic<int> calls{0};
  std::atomic<int> lateCalls{0};
  void call() {
    ++calls;
    if (!attached) ++lateCalls;
  }
  Member member{[this](std::string_view) { call(); }, [this] { call(); }};
};

TEST(RegistryStressTest, ComingAndGoingWhileBroadcasting) {
  Registry r(Caps{.perAddress = 3, .total = 20});
  std::atomic<bool> stop{false};
  std::atomic<int> lateCalls{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      const std::string address = "10.0.0." + std::to_string(t % 4);
      for (int i = 0; i < 2000; ++i) {
        CountingMember m;
        Registry::Place p;
        if (r.Admit(address, p) != Refusal::kNone) continue;
        EXPECT_LE(r.CountFrom(address), 3u);
        m.attached = true;
        p.Attach(m.member);
        p.Detach();
        m.attached = false;
        p.Leave();
        lateCalls += m.lateCalls;
      }
    });
  }
  std::thread broadcaster([&] {
    while (!stop) {
      r.SendAll("hello");
      r.EndAll();
    }
  });
  for (auto& t : threads) t.join();
  stop = true;
  broadcaster.join();
  EXPECT_EQ(lateCalls, 0);
  EXPECT_EQ(r.Count(), 0u);
  for (int a = 0; a < 4; ++a) EXPECT_EQ(r.CountFrom("10.0.0." + std::to_string(a)), 0u);
}

}  // namespace
}  // namespace morvane::client
