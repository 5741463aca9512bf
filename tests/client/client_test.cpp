#include "client/client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/read_bytes.h"
#include "utils/log/log.h"
#include "utils/sync/worldlock.h"

namespace morvane::client {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using test::readBytes;

// Everything until the stream ends (end of stream or reset).
std::string readToEnd(int fd, std::chrono::milliseconds timeout = 10s) {
  return readBytes(fd, std::string::npos / 2, timeout);
}

// Captures the log lines written while it lives. Install it before the threads that log
// start, and let it go after they ended.
class LogCapture {
 public:
  LogCapture() {
    log::SetSink([this](std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    });
  }
  ~LogCapture() { log::SetSink(nullptr); }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // The index of the first line holding `text`, or -1.
  int Find(std::string_view text) {
    const auto lines = Lines();
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].find(text) != std::string::npos) return static_cast<int>(i);
    }
    return -1;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

class SendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    client_ = std::make_unique<Client>(Socket(fds[0]), Options{});
    peer_ = fds[1];
  }
  void TearDown() override { ::close(peer_); }

  std::unique_ptr<Client> client_;
  int peer_ = -1;
};

TEST_F(SendTest, ByteForm) {
  const std::string words16 =
      "abcd abcd abcd abcd abcd abcd abcd abcd abcd abcd abcd abcd abcd abcd abcd abcd";
  struct Case {
    const char* name;
    std::string format;
    text::Args args;
    std::string want;
  };
  const Case cases[] = {
      {"without arguments nothing is formatted",
       "100%d sure",
       {},
       "\x1b[37m100%d sure\x1b[35m\r\n>"},
      {"arguments fill placeholders",
       "%d items for %s",
       {3, "Ann"},
       "\x1b[37m3 items for Ann\x1b[35m\r\n>"},
      {"colour markup and line ends",
       "[RED]No.\n[yellow]Yes[BROWN]",
       {},
       "\x1b[37m\x1b[31mNo.\r\n[yellow]Yes\x1b[33m\x1b[35m\r\n>"},
      {"empty message", "", {}, "\x1b[37m\x1b[35m\r\n>"},
      {"wrapped to 80 columns",
       words16 + " abcd",
       {},
       "\x1b[37m" + words16 + "\r\nabcd\x1b[35m\r\n>"},
  };
  for (const auto& c : cases) {
    client_->Send(c.format, c.args);
    EXPECT_EQ(readBytes(peer_, c.want.size()), c.want) << c.name;
  }
}

// A message to many is rendered once per look (prompt, colour, width), and every
// connection gets the bytes its own Send would have made, also one whose prompt or
// colour differs from the first's.
TEST(SharedSendTest, EachConnectionGetsTheBytesOfItsOwnSend) {
  struct End {
    std::unique_ptr<Client> client;
    int peer = -1;
  };
  std::vector<End> ends(4);
  for (End& e : ends) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    e.client = std::make_unique<Client>(Socket(fds[0]), Options{});
    e.peer = fds[1];
  }
  ends[1].client->Prompt("\x1b[35m\n[B] >");
  sender::Preferences plain;
  plain.colour = false;
  ends[3].client->SetPreferences(plain);
  sender::Shared message("\n\x1b[36mAnn says: 100% [RED]sure, " + std::string(70, 'x') + " yes");
  for (End& e : ends) e.client->SendShared(message);
  for (End& e : ends) e.client->Send(message.Text());
  std::vector<std::string> got;
  for (End& e : ends) {
    // Both messages were written before Send returned: read what is there.
    std::string both;
    char buf[4096];
    for (ssize_t n; (n = ::recv(e.peer, buf, sizeof buf, MSG_DONTWAIT)) > 0;) both.append(buf, n);
    const std::size_t half = both.size() / 2;
    EXPECT_EQ(both.substr(0, half), both.substr(half));
    got.push_back(both.substr(0, half));
    ::close(e.peer);
  }
  EXPECT_EQ(got[0], got[2]);
  EXPECT_NE(got[0], got[1]);
  EXPECT_NE(got[1].find("[B] >"), std::string::npos);
  EXPECT_NE(got[0], got[3]);
  EXPECT_EQ(got[3].find('\x1b'), std::string::npos);
}

TEST_F(SendTest, PromptIsReplacedWhole) {
  EXPECT_EQ(client_->Prompt("\n"), "\x1b[35m\n>");
  client_->Send("[YELLOW]Bye Bye[WHITE]\n");
  const std::string want = "\x1b[37m\x1b[33mBye Bye\x1b[37m\r\n\r\n";
  EXPECT_EQ(readBytes(peer_, want.size()), want);
  EXPECT_EQ(client_->Prompt("x"), "\n");
}

// A world lock of its own, held by the calling thread while it lives.
class WorldLockHeld {
 public:
  WorldLockHeld() { lock_.Lock(); }
  ~WorldLockHeld() { lock_.Unlock(); }

 private:
  sync::WorldLock lock_;
};

TEST_F(SendTest, UnderAWorldLockASendOnlyQueuesAndTheNextFreeOneWritesBothInOrder) {
  {
    WorldLockHeld held;
    const text::Args args = {1};
    client_->Send("held %d", args);
  }
  EXPECT_EQ(readBytes(peer_, 1, 100ms), "") << "written under a world lock";
  client_->Send("free");
  const std::string want = "\x1b[37mheld 1\x1b[35m\r\n>\x1b[37mfree\x1b[35m\r\n>";
  EXPECT_EQ(readBytes(peer_, want.size()), want);
}

// A connected TCP pair on the loopback interface (port chosen by the system).
struct TcpPair {
  int server = -1;
  int client = -1;
};

TcpPair connectPair(int clientRcvBuf = 0) {
  TcpPair p;
  const int l = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(l, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(l, 1) != 0 ||
      ::getsockname(l, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(l);
    return p;
  }
  p.client = ::socket(AF_INET, SOCK_STREAM, 0);
  if (clientRcvBuf > 0) {
    ::setsockopt(p.client, SOL_SOCKET, SO_RCVBUF, &clientRcvBuf, sizeof clientRcvBuf);
  }
  if (::connect(p.client, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    p.server = ::accept(l, nullptr, nullptr);
  }
  ::close(l);
  return p;
}

const std::string kPromptWire = "\x1b[35m\r\n>";
const std::string kIdleEnd =
    "\x1b[37m\r\n"
    "\x1b[37m\r\n\r\n\x1b[31mIdle connection terminated by server.\r\n"
    "\x1b[37m\x1b[33mBye Bye\x1b[37m\r\n\r\n";

TEST(SpawnTest, IdleConnectionIsGreetedWarnedAndClosedWithGoodbye) {
  LogCapture log;
  TcpPair p = connectPair();
  ASSERT_GE(p.server, 0);
  std::thread t(Spawn, Socket(p.server), Options{.idle = 300ms});
  const std::string all = readToEnd(p.client);
  t.join();
  ::close(p.client);

  const std::size_t greetingEnd = all.find(kPromptWire);
  ASSERT_NE(greetingEnd, std::string::npos) << all;
  EXPECT_EQ(all.rfind("\x1b[37m", 0), 0u);
  EXPECT_EQ(all.substr(greetingEnd + kPromptWire.size()), kIdleEnd);

  const int idle = log.Find("Closing idle connection for: 127.0.0.1:");
  const int closed = log.Find("Clean player exit, socket closed for: 127.0.0.1:");
  EXPECT_GE(idle, 0);
  EXPECT_GT(closed, idle);
  EXPECT_EQ(log.Find("Comms error"), -1);
}

// With linger zero, closing resets the connection and throws away every byte the peer
// has not acknowledged yet. A client that reads slowly must still get the goodbye.
TEST(SpawnTest, GoodbyeReachesAClientThatReadsSlowly) {
  LogCapture log;
  TcpPair p = connectPair(/*clientRcvBuf=*/2048);
  ASSERT_GE(p.server, 0);
  std::thread t(Spawn, Socket(p.server), Options{.idle = 300ms});
  // About 14 KiB of replies pile up unread: far more than the client's receive window.
  for (int i = 0; i < 4; ++i) {
    std::string chunk;
    for (int j = 0; j < 30; ++j) chunk += "a\n";
    ASSERT_EQ(::send(p.client, chunk.data(), chunk.size(), 0), 60);
    std::this_thread::sleep_for(20ms);
  }
  // Let the idle time-out pass and the server close while the replies wait.
  std::this_thread::sleep_for(700ms);
  std::string all;
  for (;;) {
    std::string part = readBytes(p.client, 512, 5s);
    if (part.empty()) break;
    all += part;
    std::this_thread::sleep_for(2ms);
  }
  t.join();
  ::close(p.client);
  ASSERT_GT(all.size(), 8000u);
  ASSERT_GE(all.size(), kIdleEnd.size());
  EXPECT_EQ(all.substr(all.size() - kIdleEnd.size()), kIdleEnd);
  EXPECT_GE(log.Find("Clean player exit, socket closed for: "), 0);
}

// A client that stops reading: once the buffers are full a write waits, fails at the
// write deadline, and the connection ends as a communication error.
TEST(SpawnTest, StalledClientIsDroppedAtTheWriteDeadline) {
  LogCapture log;
  TcpPair p = connectPair(/*clientRcvBuf=*/2048);
  ASSERT_GE(p.server, 0);
  const int small = 4096;
  ::setsockopt(p.server, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  std::thread t(Spawn, Socket(p.server), Options{.idle = 10s, .write = 200ms});
  for (int i = 0; i < 20; ++i) {
    std::string chunk;
    for (int j = 0; j < 30; ++j) chunk += "a\n";
    if (::send(p.client, chunk.data(), chunk.size(), MSG_NOSIGNAL) < 0) break;
    std::this_thread::sleep_for(5ms);
  }
  t.join();  // the connection ends without the client reading anything
  ::close(p.client);
  const int comms = log.Find("Comms error for: 127.0.0.1:");
  ASSERT_GE(comms, 0);
  EXPECT_NE(log.Lines()[comms].find(", write: i/o timeout"), std::string::npos)
      << log.Lines()[comms];
  EXPECT_GT(log.Find("Clean player exit, socket closed for: "), comms);
}

// The registry reaches every live connection: a message to all, then an end that
// releases the account and says goodbye like a quit.
TEST(SpawnTest, RegistryMessagesAndEndsEveryConnection) {
  LogCapture log;
  TcpPair p = connectPair();
  ASSERT_GE(p.server, 0);
  const std::size_t before = Connections().Count();
  std::thread t(Spawn, Socket(p.server), Options{.idle = 10s});
  const std::string greeting = readBytes(p.client, 4096, 200ms);
  ASSERT_NE(greeting.find(kPromptWire), std::string::npos);
  EXPECT_EQ(Connections().Count(), before + 1);
  Connections().SendAll("[RED]Going down.");
  Connections().EndAll();
  const std::string rest = readToEnd(p.client);
  t.join();
  ::close(p.client);
  EXPECT_EQ(rest,
            "\x1b[37m\x1b[31mGoing down.\x1b[35m\r\n>"
            "\x1b[37m\x1b[33mBye Bye\x1b[37m\r\n\r\n");
  EXPECT_EQ(Connections().Count(), before);
  EXPECT_EQ(log.Find("Comms error"), -1);
  EXPECT_GE(log.Find("Clean player exit, socket closed for: 127.0.0.1:"), 0);
}

// Output another thread queues under a world lock is written by the connection's own
// thread, which it wakes from its wait for input.
TEST(ServeTest, OutputQueuedByAnotherThreadIsWrittenByTheConnectionsOwnThread) {
  LogCapture log;
  TcpPair p = connectPair();
  ASSERT_GE(p.server, 0);
  Client c(Socket(p.server), Options{.idle = 10s});
  std::thread t([&] { c.serve(); });
  ASSERT_FALSE(readBytes(p.client, 1 << 16, 300ms).empty()) << "the welcome";
  {
    WorldLockHeld held;
    c.Send("from afar");
  }
  const std::string want = "\x1b[37mfrom afar" + kPromptWire;
  EXPECT_EQ(readBytes(p.client, want.size(), 5s), want);
  ::shutdown(p.client, SHUT_WR);
  t.join();
  ::close(p.client);
}

// With a share for others (Output.Others.Share), a peer that reads too slowly for what
// other players send it loses those messages past the share, and hears so once, rather
// than being cut off at the bound; once it has caught up, others' messages come again.
std::size_t count(const std::string& s, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

TEST(ServeTest, OthersPastTheirShareAreDroppedWithOneNotice) {
  LogCapture log;
  TcpPair p = connectPair(/*clientRcvBuf=*/2048);
  ASSERT_GE(p.server, 0);
  const int small = 4096;
  ::setsockopt(p.server, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  Client c(Socket(p.server), Options{.idle = 10s, .maxQueued = 8192, .othersShare = 50});
  // Others' messages queue while the connection's own thread has not begun to write.
  const std::string line(200, 'w');
  {
    WorldLockHeld held;
    for (int i = 0; i < 2000; ++i) c.Send(line);
  }
  std::thread t([&] { c.serve(); });
  const std::string notice = "Some messages to you were dropped";
  std::string got;
  for (int reads = 0; reads < 100 && count(got, notice) == 0; ++reads) {
    got += test::readBytes(p.client, 1 << 20, 50ms);
  }
  got += test::readBytes(p.client, 1 << 20, 300ms);  // what was queued behind it
  EXPECT_EQ(count(got, notice), 1u);
  EXPECT_LT(count(got, line), 2000u);
  EXPECT_LT(log.Find("Comms error for: "), 0) << "the connection was not cut off";
  {
    WorldLockHeld held;
    c.Send("after");
  }
  EXPECT_NE(test::readBytes(p.client, 1 << 20, 500ms).find("after"), std::string::npos);
  c.End();
  t.join();
  ::close(p.client);
}

// A peer that stops reading while others keep sending to it under their locks: the
// senders never wait, and once its output passes the bound the connection ends as on a
// failed write.
TEST(ServeTest, PeerTooFarBehindIsDroppedAndItsSendersNeverWait) {
  LogCapture log;
  TcpPair p = connectPair(/*clientRcvBuf=*/2048);
  ASSERT_GE(p.server, 0);
  const int small = 4096;
  ::setsockopt(p.server, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  Client c(Socket(p.server), Options{.idle = 10s, .maxQueued = 8192});
  std::thread t([&] { c.serve(); });
  const std::string line(200, 'w');
  {
    WorldLockHeld held;
    for (int i = 0; i < 2000; ++i) c.Send(line);
  }
  t.join();  // ends by itself, the peer having read nothing
  ::close(p.client);
  const int comms = log.Find("Comms error for: 127.0.0.1:");
  ASSERT_GE(comms, 0);
  EXPECT_NE(log.Lines()[comms].find(", write: output queue full"), std::string::npos)
      << log.Lines()[comms];
  EXPECT_GT(log.Find("Clean player exit, socket closed for: "), comms);
}

}  // namespace
}  // namespace morvane::client

namespace morvane::client {
namespace {

// Before: the connection's own thread wrote its dialogue's answers itself and waited for
// a full socket up to the write deadline, so an End (KICK, SHUTDOWN) had no effect until
// then. It now only queues them and waits for the socket beside its wake-up and its input.
TEST(ServeTest, EndActsAtOnceWhileThePeersSocketIsFull) {
  LogCapture log;
  TcpPair p = connectPair(/*clientRcvBuf=*/2048);
  ASSERT_GE(p.server, 0);
  const int small = 4096;
  ::setsockopt(p.server, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  Client c(Socket(p.server),
           Options{.idle = 30s, .write = 20s, .goodbye = 200ms, .maxQueued = std::size_t{1} << 24});
  std::thread t([&] { c.serve(); });
  // Fill the socket and leave more waiting behind it.
  const std::string line(200, 'f');
  {
    WorldLockHeld held;
    for (int i = 0; i < 500; ++i) c.Send(line);
  }
  // A line to the dialogue, whose answer the connection's thread itself sends.
  ASSERT_EQ(::send(p.client, "x\r\n", 3, 0), 3);
  std::this_thread::sleep_for(200ms);

  const auto before = std::chrono::steady_clock::now();
  c.End();
  t.join();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 3s);
  ::close(p.client);
  EXPECT_EQ(log.Find("Comms error"), -1);
  EXPECT_GE(log.Find("Clean player exit, socket closed for: "), 0);
}

}  // namespace
}  // namespace morvane::client
