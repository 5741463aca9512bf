// Send from many threads at once: each message is written whole.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "client/client.h"
#include "client/read_bytes.h"
#include "support/threads.h"
#include "utils/sync/worldlock.h"

namespace morvane::client {
namespace {

using namespace std::chrono_literals;

using test::readBytes;

TEST(SendStressTest, MessagesFromManyThreadsAreNeverInterleaved) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  // Small buffers, so that a message takes many writes.
  const int small = 4096;
  ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  ::setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  Client client(Socket(fds[0]), Options{});
  const int peer = fds[1];

  const std::string body(20000, 'z');  // no spaces: not wrapped
  constexpr int kThreads = 4;
  constexpr int kEach = 10;
  // White, the tag letter, the body, the prompt.
  const std::size_t one = 5 + 1 + body.size() + 8;
  std::string got;
  std::thread reader([&] {
    while (got.size() < one * kThreads * kEach) {
      const std::string part =
          readBytes(peer, std::min<std::size_t>(700, one * kThreads * kEach - got.size()), 10s);
      if (part.empty()) break;
      got += part;
    }
  });
  morvane::test::RunThreads("send stress", kThreads, std::chrono::seconds(120), [&](int t) {
    const std::string msg = std::string(1, static_cast<char>('a' + t)) + body;
    for (int i = 0; i < kEach; ++i) client.Send(msg);
  });
  reader.join();
  ::close(peer);
  ASSERT_EQ(got.size(), one * kThreads * kEach);
  for (std::size_t at = 0; at < got.size(); at += one) {
    const char tag = got[at + 5];
    const std::string want = "\x1b[37m" + std::string(1, tag) + body + "\x1b[35m\r\n>";
    ASSERT_TRUE(got.compare(at, one, want) == 0) << "message interleaved at byte " << at;
  }
}

// Prompt changes race with sends from other threads: every message carries one whole
// prompt, the old or the new.
TEST(SendStressTest, EachMessageCarriesOneWholePrompt) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  Client client(Socket(fds[0]), Options{});
  const int peer = fds[1];
  const std::string a = "\x1b[35m\r\n>";
  const std::string b = "[[prompt-b]]";
  constexpr int kSends = 2000;
  std::string got;
  std::thread reader([&] {
    // Every message is "\x1b[37mm" and one of the prompts.
    const std::size_t most = kSends * (6 + std::max(a.size(), b.size()));
    for (;;) {
      const std::string part = readBytes(peer, most - got.size(), 2s);
      if (part.empty()) break;
      got += part;
    }
  });
  std::thread switcher([&] {
    for (int i = 0; i < kSends; ++i) client.Prompt(i % 2 ? "\x1b[35m\n>" : b);
  });
  for (int i = 0; i < kSends; ++i) client.Send("m");
  switcher.join();
  ::shutdown(fds[0], SHUT_WR);
  reader.join();
  ::close(peer);

  int n = 0;
  std::size_t at = 0;
  while (at < got.size()) {
    ASSERT_EQ(got.compare(at, 6, "\x1b[37mm"), 0) << "at byte " << at;
    at += 6;
    if (got.compare(at, a.size(), a) == 0) {
      at += a.size();
    } else {
      ASSERT_EQ(got.compare(at, b.size(), b), 0) << "torn prompt at byte " << at;
      at += b.size();
    }
    ++n;
  }
  EXPECT_EQ(n, kSends);
}

// Room messages: many threads queue under their location locks while the connection's own
// thread serves and writes. Every message arrives whole, and each thread's messages in
// the order it sent them.
TEST(SendStressTest, MessagesQueuedUnderLocksArriveWholeAndInEachSendersOrder) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  const int peer = fds[1];
  Client client(Socket(fds[0]), Options{.idle = 10s, .maxQueued = std::size_t{1} << 30});
  std::thread serving([&] { client.serve(); });
  const std::string welcome = readBytes(peer, 1 << 16, 300ms);
  ASSERT_FALSE(welcome.empty());

  constexpr int kThreads = 4;
  constexpr int kEach = 300;
  const std::string body(700, 'b');
  const std::string prompt = "\x1b[35m\r\n>";
  auto text = [&](int t, int i) {
    return std::string(1, static_cast<char>('a' + t)) + std::to_string(1000 + i) + body;
  };
  const std::size_t one = 5 + text(0, 0).size() + prompt.size();
  std::string got;
  std::thread reader([&] {
    while (got.size() < one * kThreads * kEach) {
      const std::string part = readBytes(peer, one * kThreads * kEach - got.size(), 10s);
      if (part.empty()) break;
      got += part;
    }
  });
  morvane::test::RunThreads("queued send stress", kThreads, std::chrono::seconds(120), [&](int t) {
    sync::WorldLock room;  // one of the sender's own
    for (int i = 0; i < kEach; ++i) {
      room.Lock();
      client.Send(text(t, i));
      room.Unlock();
    }
  });
  reader.join();
  ::shutdown(peer, SHUT_WR);
  serving.join();
  ::close(peer);

  ASSERT_EQ(got.size(), one * kThreads * kEach);
  int next[kThreads] = {};
  for (std::size_t at = 0; at < got.size(); at += one) {
    const int t = got[at + 5] - 'a';
    ASSERT_TRUE(t >= 0 && t < kThreads) << "at byte " << at;
    const std::string want = "\x1b[37m" + text(t, next[t]++) + prompt;
    ASSERT_TRUE(got.compare(at, one, want) == 0) << "torn or out of order at byte " << at;
  }
}

}  // namespace
}  // namespace morvane::client
