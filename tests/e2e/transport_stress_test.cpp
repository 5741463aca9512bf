// Many TLS and WebSocket connections at once, each on its own thread with its TLS stream
// or WebSocket framing: every reply arrives whole and in order, connections that vanish
// mid-way harm nobody, and every connection ends with its close line. Under
// ThreadSanitizer the server checks them for races.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "e2e/dialogue.h"
#include "e2e/harness.h"
#include "e2e/tls_client.h"
#include "e2e/ws_client.h"

namespace morvane::e2e {
namespace {

constexpr int kEach = 8;     // connections of each kind
constexpr int kRounds = 20;  // question and answer pairs on each

TEST(TransportStressTest, ManyBridgedConnectionsAtOnce) {
  const int tlsPort = FreePort();
  const int webPort = FreePort();
  Server server(BridgedOptions(tlsPort, webPort));
  ASSERT_TRUE(StartBridged(server, tlsPort, webPort, 30s));

  const std::string password = Wire(kPasswordQuestion);
  const std::string account = Wire(kAccountQuestion);
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kEach; ++i) {
    threads.emplace_back([&, i] {
      TlsClient c(tlsPort);
      if (!c.Connected() || !c.ReadReply(30s)) return;
      // Every other one vanishes half-way without a goodbye.
      const int rounds = i % 2 == 0 ? kRounds : kRounds / 2;
      for (int r = 0; r < rounds; ++r) {
        c.SendLine("tls-account-" + std::to_string(i));
        if (c.ReadReply(30s) != password) return;
        c.SendLine("");
        if (c.ReadReply(30s) != account) return;
      }
      ++good;
    });
    threads.emplace_back([&, i] {
      WsClient ws(webPort, "");
      if (ws.Error()) return;
      try {
        ws.Read();
        const int rounds = i % 2 == 0 ? kRounds : kRounds / 2;
        for (int r = 0; r < rounds; ++r) {
          // The line and the empty line in one message: two replies, two messages.
          ws.Text("web-account-" + std::to_string(i) + "\r\n\r\n");
          if (ws.Read() != password || ws.Read() != account) return;
        }
        ++good;
      } catch (const std::exception&) {
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(good.load(), 2 * kEach) << server.Log();
  EXPECT_TRUE(server.WaitForLog("Clean player exit, socket closed for:", 30s, 2 * kEach))
      << server.Log();
  EXPECT_TRUE(server.Running());
  EXPECT_EQ(server.CountLog("WARNING: ThreadSanitizer"), 0u) << server.Log();
}

}  // namespace
}  // namespace morvane::e2e
