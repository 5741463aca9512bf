// The log on a standard error that takes nothing for a while.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <map>
#include <string>
#include <vector>

#include "e2e/dialogue.h"
#include "e2e/harness.h"

namespace morvane::e2e {
namespace {

int localPort(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

// The lines of `log` that hold `needle`.
std::vector<std::string> linesWith(const std::string& log, std::string_view needle) {
  std::vector<std::string> out;
  for (std::size_t at = 0, end; (end = log.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = log.substr(at, end - at);
    if (line.find(needle) != std::string::npos) out.push_back(line);
  }
  return out;
}

// While nobody reads the server's standard error, players still connect, log in and get
// answers. Once it is read again the lines that waited come out in the order they were
// made, the lines that did not fit are counted, and at the end everything logged is out
// with the end's line last.
TEST(LogTest, AStandardErrorThatTakesNothingHoldsUpNoPlayer) {
  ServerOptions o;
  o.logPipe = true;
  o.files = {{"world.mrj", std::string(kHallAndYard)}};
  o.extra = {{"Log.Queue", "4096"}};
  Server server(o);
  ASSERT_TRUE(server.Start());

  // Each connection logs its arrival and its end: far more than the pipe and the queue
  // hold. Nothing reads the pipe meanwhile.
  constexpr int kConnections = 200;
  std::map<int, int> order;  // local port -> the connection's number
  for (int i = 0; i < kConnections; ++i) {
    auto c = server.Connect();
    ASSERT_TRUE(c->ReadReply(2s)) << "connection " << i << " got no greeting";
    order[localPort(c->Fd())] = i;
  }
  auto ann = Entered(server, "Ann");
  EXPECT_TRUE(Say(*ann, "look",
                  Look("Great Hall", "A draughty hall.", "[CYAN]You can see exits: [YELLOW]East")));

  ASSERT_TRUE(server.WaitForLog(" log lines: standard error did not take them in time"))
      << server.Log();
  const std::string log = server.Log();
  int last = -1, seen = 0;
  for (const std::string& line : linesWith(log, "Connection from: 127.0.0.1:")) {
    const auto it = order.find(std::stoi(line.substr(line.rfind(':') + 1)));
    if (it == order.end()) continue;  // Ann's
    EXPECT_GT(it->second, last) << line << " out of order";
    last = it->second;
    ++seen;
  }
  std::size_t dropped = 0;
  for (const std::string& line :
       linesWith(log, " log lines: standard error did not take them in time")) {
    const std::size_t at = line.find(": Dropped ") + 10;
    dropped += std::stoul(line.substr(at));
  }
  EXPECT_LT(seen, kConnections);
  EXPECT_GE(dropped, static_cast<std::size_t>(kConnections - seen)) << log;

  ASSERT_EQ(::kill(server.Pid(), SIGTERM), 0);
  EXPECT_EQ(server.WaitExit(), 0);
  const std::string all = server.Log();
  EXPECT_TRUE(all.ends_with(": Morvane server ending\n"))
      << all.substr(all.size() > 2000 ? all.size() - 2000 : 0);
  EXPECT_EQ(linesWith(all, "Ann is quiting").size(), 1u);
}

}  // namespace
}  // namespace morvane::e2e
