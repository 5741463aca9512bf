// The entry point and the listener, run as the real binary: start-up lines, the
// configured address, and the two ways the listener fails to start.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "e2e/harness.h"

namespace morvane::e2e {
namespace {

// Checks the start-up lines one by one, then that the port the harness reports is the one given in
// the options.
TEST(ListenerTest, ListensOnTheConfiguredAddress) {
  Server server;
  ASSERT_TRUE(server.Start());
  EXPECT_TRUE(server.WaitForLog("Starting Morvane server..."));
  EXPECT_TRUE(server.WaitForLog("Morvane version: "));
  // The newline closes the port number. Without it, a log line ending in port 40001 would also
  // match a search for port 4000.
  EXPECT_TRUE(server.WaitForLog(
      "Accepting connections on: 127.0.0.1:" + server.Options().listenPort + "\n"))
      << server.Log();
  EXPECT_EQ(std::to_string(server.Port()), server.Options().listenPort);
}

TEST(ListenerTest, PortInUseEndsTheServer) {
  // Hold a port so that the server cannot listen on it.
  const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays zero, which makes bind pick a free one. getsockname below writes the chosen
  // port back into addr, in network byte order, hence the ntohs.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&addr), &len), 0);

  ServerOptions options;
  options.listenPort = std::to_string(ntohs(addr.sin_port));
  Server server(options);
  ASSERT_TRUE(server.Launch());
  // The holder stays open until the wait is over, since closing it sooner would free the port for
  // the server. It is closed before the assertions, which may leave the test early.
  const auto status = server.WaitExit();
  ::close(holder);
  ASSERT_TRUE(status.has_value()) << server.Log();
  // A failed listener still gives exit status 0, so only the log tells this end from a normal one.
  EXPECT_EQ(*status, 0);
  const std::string log = server.Log();
  const std::size_t failed = log.find("Error setting up listener: ");
  ASSERT_NE(failed, std::string::npos) << log;
  // Searching from the error's position ties the reason to that message, not to some earlier line.
  EXPECT_NE(log.find("Address already in use", failed), std::string::npos) << log;
  EXPECT_GT(log.find("Morvane server ending\n"), failed) << log;
  EXPECT_EQ(log.find("Accepting connections"), std::string::npos) << log;
}

TEST(ListenerTest, UnresolvableHostEndsTheServer) {
  ServerOptions options;
  // The top-level domain "invalid" is reserved and never resolves.
  options.listenAddress = "no-such-host.invalid";
  Server server(options);
  ASSERT_TRUE(server.Launch());
  // A name lookup can take many seconds when no name server answers, hence the longer wait.
  const auto status = server.WaitExit(30s);
  ASSERT_TRUE(status.has_value()) << server.Log();
  EXPECT_EQ(*status, 0);
  const std::string log = server.Log();
  const std::size_t failed = log.find("Error resolving local address: ");
  ASSERT_NE(failed, std::string::npos) << log;
  EXPECT_GT(log.find("Morvane server ending\n"), failed) << log;
}

// A port outside 0..65535 used to wrap: 99999 listened on 34463, 65536 on a random port.
TEST(ListenerTest, PortOutOfRangeIsAResolveFailure) {
  // Cut to 16 bits, -1 would become 65535; 4294967297 is 2^32 + 1 and would become port 1.
  for (const char* port : {"99999", "65536", "-1", "4294967297"}) {
    ServerOptions options;
    options.listenPort = port;
    Server server(options);
    ASSERT_TRUE(server.Launch());
    const auto status = server.WaitExit();
    // ASSERT leaves the whole test, so the remaining ports go untried, while a failed EXPECT lets
    // the loop go on.
    ASSERT_TRUE(status.has_value()) << port << "\n" << server.Log();
    EXPECT_EQ(*status, 0) << port;
    const std::string log = server.Log();
    const std::size_t failed = log.find("Error resolving local address: ");
    ASSERT_NE(failed, std::string::npos) << port << "\n" << log;
    EXPECT_GT(log.find("Morvane server ending\n"), failed) << log;
    EXPECT_EQ(log.find("Accepting connections"), std::string::npos) << log;
  }
}

}  // namespace
}  // namespace morvane::e2e
