// The TLS listener, run as the real binary: the same game inside TLS, the handshake
// deadline, old protocol versions and a certificate that cannot be loaded.
#include <gtest/gtest.h>

#include <string>

#include "e2e/dialogue.h"
#include "e2e/harness.h"
#include "e2e/tls_client.h"

namespace morvane::e2e {
namespace {

// A server with the TLS listener on a free port, the certificate made beside it.
struct TlsServer {
  explicit TlsServer(std::string handshake = "", std::string cert = "cert.pem")
      : tlsPort(FreePort()), server(options(handshake, cert)) {}

  ServerOptions options(const std::string& handshake, const std::string& cert) const {
    ServerOptions o;
    o.files["hall.mrj"] = std::string(kBareHall);
    o.extra = {
        {"Listen.Tls.Port", std::to_string(tlsPort)}, {"Tls.Cert", cert}, {"Tls.Key", "key.pem"}};
    if (!handshake.empty()) o.extra.emplace_back("Tls.Handshake.Timeout", handshake);
    return o;
  }

  ::testing::AssertionResult Start() {
    if (!MakeCertificate(server.Dir())) return ::testing::AssertionFailure() << "openssl req";
    if (auto r = server.Start(); !r) return r;
    if (!server.WaitForLog("Accepting TLS connections on: 127.0.0.1:" + std::to_string(tlsPort))) {
      return ::testing::AssertionFailure() << "no TLS listener:\n" << server.Log();
    }
    return ::testing::AssertionSuccess();
  }

  int tlsPort;
  Server server;
};

TEST(TlsTest, PlaysTheSameGameInsideTls) {
  TlsServer s;
  ASSERT_TRUE(s.Start());
  auto plain = s.server.Connect();
  const auto plainGreeting = plain->ReadReply();
  ASSERT_TRUE(plainGreeting);

  TlsClient tls(s.tlsPort);
  ASSERT_TRUE(tls.Connected());
  const auto greeting = tls.ReadReply();
  ASSERT_TRUE(greeting);
  EXPECT_EQ(*greeting, *plainGreeting);

  // A whole account creation and a command, byte for byte as on a plain connection.
  ASSERT_TRUE(tls.SendLine(""));
  EXPECT_EQ(tls.ReadReply(), Wire(AccountIntro()));
  ASSERT_TRUE(tls.SendLine("secure-account-id"));
  EXPECT_EQ(tls.ReadReply(), Wire(PasswordIntro()));
  ASSERT_TRUE(tls.SendLine("secure-password"));
  EXPECT_EQ(tls.ReadReply(), Wire(kVerifyQuestion));
  ASSERT_TRUE(tls.SendLine("secure-password"));
  EXPECT_EQ(tls.ReadReply(), Wire(NameIntro()));
  ASSERT_TRUE(tls.SendLine("Sabine"));
  EXPECT_EQ(tls.ReadReply(), Wire(kGenderQuestion));
  ASSERT_TRUE(tls.SendLine("f"));
  ASSERT_TRUE(tls.ReadReply());
  ASSERT_TRUE(tls.SendLine("3"));
  EXPECT_TRUE(tls.ReadUntil("Bye Bye"));
  // The TLS stream ends with its goodbye after the last words.
  EXPECT_FALSE(tls.ReadUntil("never sent"));
  EXPECT_TRUE(tls.Ended());
  EXPECT_TRUE(tls.EndedCleanly());

  const std::string peer = "127.0.0.1:";
  EXPECT_TRUE(s.server.WaitForLog("Clean player exit, socket closed for: " + peer));
  const std::string log = s.server.Log();
  EXPECT_NE(log.find("Transport for: " + peer), std::string::npos) << log;
  EXPECT_NE(log.find(", tls TLSv1."), std::string::npos) << log;
}

TEST(TlsTest, PlainClientOnTheTlsPortIsDroppedAtTheHandshakeDeadline) {
  TlsServer s("300ms");
  ASSERT_TRUE(s.Start());
  // One that waits for a greeting in the clear, and one that types at once.
  Client silent(s.tlsPort);
  Client typist(s.tlsPort);
  ASSERT_TRUE(silent.Connected() && typist.Connected());
  ASSERT_TRUE(typist.SendLine("look"));
  silent.ReadToEnd(5s);
  typist.ReadToEnd(5s);
  EXPECT_TRUE(silent.Ended());
  EXPECT_TRUE(typist.Ended());
  EXPECT_TRUE(s.server.WaitForLog("TLS handshake failed for: 127.0.0.1:", kTimeout, 2));
  EXPECT_EQ(s.server.CountLog(", timed out"), 1u) << s.server.Log();

  // Nobody else noticed.
  TlsClient tls(s.tlsPort);
  ASSERT_TRUE(tls.Connected());
  EXPECT_TRUE(tls.ReadReply());
  auto plain = s.server.Connect();
  EXPECT_TRUE(plain->ReadReply());
  EXPECT_TRUE(s.server.Running());
}

TEST(TlsTest, RefusesProtocolsOlderThanTls12) {
  TlsServer s;
  ASSERT_TRUE(s.Start());
  TlsClient old(s.tlsPort, TLS1_1_VERSION);
  EXPECT_FALSE(old.Connected());
  TlsClient current(s.tlsPort, TLS1_2_VERSION);
  ASSERT_TRUE(current.Connected());
  EXPECT_EQ(current.Version(), "TLSv1.2");
  EXPECT_TRUE(current.ReadReply());
}

TEST(TlsTest, CertificateThatCannotBeLoadedLeavesOnlyThePlainListener) {
  TlsServer s("", "missing.pem");
  ASSERT_TRUE(MakeCertificate(s.server.Dir()));
  ASSERT_TRUE(s.server.Start());
  EXPECT_TRUE(s.server.WaitForLog("Error loading TLS certificate: certificate "));
  EXPECT_TRUE(s.server.WaitForLog("TLS listener off: no certificate"));
  EXPECT_EQ(s.server.CountLog("Accepting TLS connections on:"), 0u);
  auto plain = s.server.Connect();
  EXPECT_TRUE(plain->ReadReply());
}

}  // namespace
}  // namespace morvane::e2e
