// The TLS and web listeners admit at accept, as the plain one does: one address that
// floods them with half-open TLS handshakes or HTTP keep-alive sessions is held to its
// cap before the server spends a handshake or a request on it, so a player from another
// address is greeted at once and the server's memory stays bounded. They share the plain
// listener's port check, and the end of the server reaches every connection they took.

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "e2e/bounds.h"
#include "e2e/dialogue.h"
#include "e2e/harness.h"
#include "e2e/tls_client.h"

namespace morvane::e2e {
namespace {

// Connections the flood opens from one address: a hundred times the bundled cap.
constexpr int kFlood = 1000;
// What the flood may add to the server's resident memory. Admitted handshakes and
// sessions are held to the per-address cap (10), each well under 1 MiB; the refused ones
// cost nothing once closed. Unbounded, 1,000 half-open handshakes took over 100 MiB.
constexpr long kMemoryBoundKiB = 24 * 1024;

long residentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return -1;
}

// A TLS ClientHello as a real client sends it first, made by OpenSSL into memory.
std::string clientHello() {
  SSL_CTX* ctx = ::SSL_CTX_new(::TLS_client_method());
  SSL* ssl = ::SSL_new(ctx);
  BIO* in = ::BIO_new(::BIO_s_mem());
  BIO* out = ::BIO_new(::BIO_s_mem());
  ::SSL_set_bio(ssl, in, out);
  ::SSL_set_connect_state(ssl);
  (void)::SSL_do_handshake(ssl);
  char* data = nullptr;
  const long n = ::BIO_get_mem_data(out, &data);
  std::string hello(data, static_cast<std::size_t>(n));
  ::SSL_free(ssl);
  ::SSL_CTX_free(ctx);
  return hello;
}

ServerOptions floodOptions(int tlsPort, int webPort) {
  ServerOptions o = BridgedOptions(tlsPort, webPort);
  for (auto& bound : BundledBounds()) o.extra.push_back(bound);
  return o;
}

// Opens kFlood connections from 127.0.0.1 to `port`, each sending `first`, and keeps
// them open.
std::vector<std::unique_ptr<Client>> flood(int port, const std::string& first) {
  std::vector<std::unique_ptr<Client>> held;
  for (int i = 0; i < kFlood; ++i) {
    auto c = std::make_unique<Client>(port);
    if (c->Connected()) (void)c->Send(first);
    held.push_back(std::move(c));
  }
  return held;
}

// A player from another address is greeted within a second.
void expectOthersGreeted(Server& server) {
  const auto before = std::chrono::steady_clock::now();
  auto player = server.Connect("127.0.0.2");
  ASSERT_TRUE(player->ReadReply(1s)) << server.Log();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
}

TEST(GatewayAdmissionTest, HalfOpenTlsHandshakesFromOneAddressAreHeldToItsCap) {
  const int tlsPort = FreePort();
  Server server(floodOptions(tlsPort, 0));
  ASSERT_TRUE(StartBridged(server, tlsPort, 0));
  const long before = residentKiB(server.Pid());

  auto held = flood(tlsPort, clientHello());
  ASSERT_TRUE(
      server.WaitForLog("Connection refused, too many connections from the address: 127.0.0.1:"))
      << server.Log();
  expectOthersGreeted(server);
  EXPECT_LT(residentKiB(server.Pid()) - before, kMemoryBoundKiB);
  // Refused before the handshake: closed at once, with nothing sent.
  Client over(tlsPort);
  EXPECT_EQ(over.ReadToEnd(2s), "");
  EXPECT_TRUE(over.Ended());
  EXPECT_EQ(server.CountLog("Connection refused"), 1u) << server.Log();
}

TEST(GatewayAdmissionTest, HttpKeepAliveSessionsFromOneAddressAreHeldToItsCapAndEndWhenIdle) {
  const int webPort = FreePort();
  ServerOptions options = floodOptions(0, webPort);
  // The idle deadline of a kept-alive session is at most the handshake's.
  options.extra.emplace_back("Tls.Handshake.Timeout", "1s");
  Server server(options);
  ASSERT_TRUE(StartBridged(server, 0, webPort));
  const long before = residentKiB(server.Pid());

  const std::string get = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  auto held = flood(webPort, get);
  ASSERT_TRUE(
      server.WaitForLog("Connection refused, too many connections from the address: 127.0.0.1:"))
      << server.Log();
  expectOthersGreeted(server);
  EXPECT_LT(residentKiB(server.Pid()) - before, kMemoryBoundKiB);

  // The first sessions were served and kept alive; the rest are refused in HTTP.
  ASSERT_TRUE(held.front()->ReadUntil("</html>"));
  Client over(webPort);
  const std::string refused = over.ReadToEnd(2s);
  EXPECT_TRUE(refused.starts_with("HTTP/1.1 503 Service Unavailable\r\n")) << refused;
  EXPECT_NE(refused.find("\r\n\r\nToo many connections from your address."), std::string::npos);
  // A kept-alive session that sends nothing more ends.
  held.front()->ReadToEnd(5s);
  EXPECT_TRUE(held.front()->Ended());
}

TEST(GatewayAdmissionTest, PortsOutOfRangeAreRefusedOnEveryListener) {
  struct Case {
    const char* key;
    const char* failure;
    const char* accepting;
  };
  for (const Case& c :
       {Case{"Listen.Web.Port",
             "Error setting up web listener: lookup 127.0.0.1:", "Accepting web connections"},
        Case{"Listen.Tls.Port",
             "Error setting up TLS listener: lookup 127.0.0.1:", "Accepting TLS connections"}}) {
    for (const char* port : {"99999", "65536", "-1"}) {
      SCOPED_TRACE(std::string(c.key) + " " + port);
      ServerOptions options = BridgedOptions(0, 0);
      options.extra.emplace_back(c.key, port);
      Server server(options);
      ASSERT_TRUE(MakeCertificate(server.Dir()));
      ASSERT_TRUE(server.Start());
      ASSERT_TRUE(server.WaitForLog(std::string(c.failure) + port + ": invalid port"))
          << server.Log();
      EXPECT_EQ(server.CountLog(c.accepting), 0u) << server.Log();
      EXPECT_TRUE(Greeted(server));
    }
  }
}

// A WebSocket whose upgrade completes as the server begins to end: it holds its place
// from accept on, so the end reaches it: told and ended like any player. A session the
// end reached before its upgrade is closed.
TEST(GatewayAdmissionTest, AWebSocketUpgradedJustAfterSigtermIsToldAndEnded) {
  int upgraded = 0;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const int webPort = FreePort();
    Server server(BridgedOptions(0, webPort));
    ASSERT_TRUE(StartBridged(server, 0, webPort));
    Client ws(webPort);
    ASSERT_TRUE(ws.Connected());
    const std::string upgrade =
        "GET /ws HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(webPort) +
        "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r";
    // All but the last byte before the signal, the last one just after it.
    ASSERT_TRUE(ws.Send(upgrade));
    ASSERT_EQ(::kill(server.Pid(), SIGTERM), 0);
    ASSERT_TRUE(ws.Send("\n"));
    const std::string bytes = ws.ReadToEnd();
    EXPECT_TRUE(ws.Ended());
    if (bytes.starts_with("HTTP/1.1 101 ")) {
      ++upgraded;
      const std::size_t notice = bytes.find(Wire("[RED]The server is shutting down."));
      EXPECT_NE(notice, std::string::npos) << bytes;
      EXPECT_NE(bytes.find(Wire("[YELLOW]Bye Bye[WHITE]\n", "\n"), notice), std::string::npos);
    } else {
      EXPECT_EQ(bytes, "");
    }
    EXPECT_EQ(server.WaitExit(), 0);
    EXPECT_EQ(server.CountLog("Gave up waiting"), 0u) << server.Log();
    EXPECT_EQ(server.CountLog("Comms error"), 0u) << server.Log();
  }
  RecordProperty("upgraded", upgraded);
}

}  // namespace
}  // namespace morvane::e2e
