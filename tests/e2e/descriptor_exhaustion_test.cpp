// Regression: the listener ended on every accept failure, so anyone who opened
// connections until the server ran out of file descriptors shut it down for everybody.
// Failures that pass are now logged and accepting goes on after a short pause.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "e2e/dialogue.h"
#include "e2e/harness.h"

namespace morvane::e2e {
namespace {

namespace fs = std::filesystem;

// The number of descriptors the process has open.
std::size_t openDescriptors(pid_t pid) {
  const fs::path dir = fs::path("/proc") / std::to_string(pid) / "fd";
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), {}));
}

TEST(DescriptorExhaustionTest, ListenerOutlivesRunningOutOfDescriptors) {
  Server server;
  ASSERT_TRUE(server.Start());
  // One connection's whole life while descriptors are left: the sanitizer builds check a
  // type's first use through descriptors of their own, and the connections below end
  // when none are left.
  {
    auto first = server.Connect();
    ASSERT_TRUE(first->ReadReply());
  }
  ASSERT_TRUE(server.WaitForLog("Clean player exit")) << server.Log();

  // Room for a few connections beyond what the server holds now.
  constexpr std::size_t kRoom = 4;
  const std::size_t open = openDescriptors(server.Pid());
  const rlimit limit{open + kRoom, open + kRoom};
  ASSERT_EQ(::prlimit(server.Pid(), RLIMIT_NOFILE, &limit, nullptr), 0);

  std::vector<std::unique_ptr<Client>> held;
  for (std::size_t i = 0; i < kRoom; ++i) {
    auto c = server.Connect();
    ASSERT_TRUE(c->Connected());
    if (!c->ReadReply(2s)) break;  // the limit is reached: this one waits in the backlog
    held.push_back(std::move(c));
  }
  ASSERT_GE(held.size(), 1u);
  // Connections beyond the limit are taken by the system but cannot be accepted.
  auto waiting = server.Connect();
  ASSERT_TRUE(waiting->Connected());
  ASSERT_TRUE(server.WaitForLog("Error accepting connection: ", kTimeout, 3)) << server.Log();
  EXPECT_TRUE(server.Running());
  EXPECT_EQ(server.CountLog("Morvane server ending"), 0u);

  // Descriptors released by connections that end are used again.
  held.clear();
  EXPECT_TRUE(waiting->ReadReply()) << server.Log();
  auto late = server.Connect();
  EXPECT_TRUE(late->ReadReply(1s)) << server.Log();
  EXPECT_TRUE(server.Running());
  EXPECT_EQ(server.CountLog("Morvane server ending"), 0u);
}

// Regression: the statistics line counted threads by opening a file, so with every
// descriptor taken it showed GO[ 0 ] however many threads ran.
TEST(DescriptorExhaustionTest, StatisticsCountThreadsWithoutADescriptor) {
  ServerOptions o;
  o.statsRate = "100ms";
  Server server(o);
  ASSERT_TRUE(server.Start());
  const std::size_t open = openDescriptors(server.Pid());
  const rlimit limit{open + 4, open + 4};
  ASSERT_EQ(::prlimit(server.Pid(), RLIMIT_NOFILE, &limit, nullptr), 0);
  // One whole connection while descriptors are left: the sanitizer builds check a type's
  // first use through descriptors of their own.
  std::vector<std::unique_ptr<Client>> held;
  held.push_back(server.Connect());
  ASSERT_TRUE(held.back()->ReadReply());
  for (int i = 0; i < 5; ++i) held.push_back(server.Connect());
  ASSERT_TRUE(server.WaitForLog("Error accepting connection: ")) << server.Log();
  // A statistics line written after the descriptors ran out.
  const std::size_t lines = server.CountLog("] GO[");
  ASSERT_TRUE(server.WaitForLog("] GO[", kTimeout, lines + 2)) << server.Log();
  const std::string log = server.Log();
  const std::size_t at = log.rfind("] GO[");
  ASSERT_NE(at, std::string::npos);
  const int threads = std::stoi(log.substr(at + 5));
  // The listener, the statistics thread and the connections accepted.
  EXPECT_GE(threads, 3) << log.substr(at, 40);
}

}  // namespace
}  // namespace morvane::e2e
