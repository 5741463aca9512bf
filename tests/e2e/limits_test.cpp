// The server's own limits at start-up: it raises its open-file limit to the hard limit,
// so that it serves more connections than the soft limit it was started with allows.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace morvane::e2e {
namespace {

// The soft limit on open files of process `pid`, from /proc/PID/limits.
std::string softOpenFiles(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Max open files", 0) == 0) {
      std::istringstream fields(line.substr(std::string("Max open files").size()));
      std::string soft;
      fields >> soft;
      return soft;
    }
  }
  return "";
}

// Sets this process's soft open-file limit for its lifetime; the server inherits it.
class SoftLimit {
 public:
  explicit SoftLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = soft;
    ok_ = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  }
  ~SoftLimit() { Restore(); }
  void Restore() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  bool Ok() const { return ok_; }
  rlim_t Hard() const { return saved_.rlim_max; }

 private:
  rlimit saved_{};
  bool ok_ = false;
};

TEST(LimitsTest, RaisesTheOpenFileLimitAndServesConnectionsBeyondTheOldOne) {
  constexpr rlim_t kLowered = 64;
  constexpr int kConnections = 150;
  SoftLimit limit(kLowered);
  ASSERT_TRUE(limit.Ok());
  if (limit.Hard() != RLIM_INFINITY && limit.Hard() < 2 * kConnections + 64) {
    GTEST_SKIP() << "hard open-file limit too low: " << limit.Hard();
  }

  Server server;
  ASSERT_TRUE(server.Start());
  // The connections below need more descriptors on this side too.
  limit.Restore();

  // Raised quietly: the start-up log gains no line for it.
  const std::string hard =
      limit.Hard() == RLIM_INFINITY ? "unlimited" : std::to_string(limit.Hard());
  EXPECT_EQ(softOpenFiles(server.Pid()), hard);
  EXPECT_EQ(server.CountLog("Open file limit"), 0u) << server.Log();

  // Each connection holds a descriptor in the server: with the limit it started with, it
  // could not accept all of them.
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < kConnections; ++i) {
    clients.push_back(server.Connect());
    ASSERT_TRUE(clients.back()->Connected()) << "connection " << i;
  }
  for (int i = 0; i < kConnections; ++i) {
    ASSERT_TRUE(clients[i]->ReadReply().has_value()) << "no greeting on connection " << i;
  }
  EXPECT_EQ(server.CountLog("Error accepting connection"), 0u) << server.Log();
}

}  // namespace
}  // namespace morvane::e2e
