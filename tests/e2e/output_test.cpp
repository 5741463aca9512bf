// The output path against the real server: a reader that stops holds up nobody and is
// dropped at its bound, room messages reach every listener in one order, and the goodbye
// arrives whole behind a backlog.

#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/dialogue.h"
#include "e2e/harness.h"

namespace morvane::e2e {
namespace {

using namespace std::chrono_literals;

std::unique_ptr<Server> started() {
  ServerOptions o;
  o.files["world.mrj"] = std::string(kBareHall);
  auto server = std::make_unique<Server>(o);
  EXPECT_TRUE(server->Start());
  return server;
}

// A new account's player, in the game, its first description read.
std::unique_ptr<Client> entered(Server& server, const std::string& name) {
  auto c = Greeted(server);
  EXPECT_TRUE(CreateAccount(*c, name + "@example.com", "open-sesame-please", name));
  EXPECT_TRUE(c->SendLine("1"));
  EXPECT_TRUE(c->ReadReply());
  return c;
}

// Keeps the kernel's buffering for this connection small, so that a reader that stops
// fills its share of the server's output soon.
void shrinkReceiveBuffer(Client& c) {
  const int small = 4096;
  ::setsockopt(c.Fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
}

std::size_t count(const std::string& text, std::string_view needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos;
       at = text.find(needle, at + needle.size())) {
    ++n;
  }
  return n;
}

// `n` short words: a line of about 5n bytes, folded at 80 columns.
std::string words(int n) {
  std::string out = "word";
  for (int i = 1; i < n; ++i) out += " word";
  return out;
}

// Says `text` and waits for the speaker's own answer; room messages before it are skipped.
::testing::AssertionResult says(Client& c, const std::string& text) {
  if (!c.SendLine("say " + text)) return ::testing::AssertionFailure() << "send failed";
  if (!c.ReadUntil(Wire("[YELLOW]You say: " + text))) {
    return ::testing::AssertionFailure()
           << "no answer to say " << text << "; got " << c.Pending().size() << " bytes";
  }
  return ::testing::AssertionSuccess();
}

// Before: one player that stopped reading held its room's lock for up to the 60 s write
// deadline per message, freezing everybody there. Its output now waits in its own queue;
// the others go on at full speed, and it is dropped once the queue passes its bound.
TEST(OutputTest, AReaderThatStopsHoldsUpNobodyAndIsDroppedAtTheBound) {
  auto server = started();
  auto stalled = entered(*server, "Stalled");
  auto talker = entered(*server, "Talker");
  auto listener = entered(*server, "Listener");
  shrinkReceiveBuffer(*stalled);  // and it reads nothing from here on

  const std::string body = words(40);
  std::string heard;
  std::thread hearing([&] {
    if (auto got = listener->ReadUntil(Wire(Room("[CYAN]Talker says: over")), 60s)) heard = *got;
  });
  int said = 0;
  // Far more than the bound and every kernel buffer on the way; each answer must come
  // within the harness's timeout, well inside the write deadline a stalled room waited.
  while (said < 20000 && (said % 50 != 0 || server->CountLog("Comms error for: ") == 0)) {
    ASSERT_TRUE(says(*talker, body)) << said;
    ++said;
  }
  ASSERT_TRUE(server->WaitForLog("Comms error for: ")) << said;
  ASSERT_TRUE(says(*talker, "over"));
  hearing.join();
  EXPECT_EQ(count(heard, "Talker says: "), static_cast<std::size_t>(said) + 1) << "and over";
  EXPECT_EQ(count(heard, "Stalled gives a strangled cry"), 1u) << "the dropped player quits";

  const std::string log = server->Log();
  const std::size_t comms = log.find("Comms error for: ");
  const std::string line = log.substr(comms, log.find('\n', comms) - comms);
  EXPECT_NE(line.find(", write: output queue full"), std::string::npos) << line;
  EXPECT_TRUE(server->WaitForLog("Clean player exit, socket closed for: "));
  EXPECT_EQ(server->CountLog("Comms error for: "), 1u) << log;
}

// Several players talk at once in one room: each listener hears every line once, each
// speaker's lines in the order spoken, and all listeners in one and the same order.
TEST(OutputTest, SaysInOneRoomReachEveryListenerInOneOrder) {
  auto server = started();
  constexpr int kSpeakers = 3;
  constexpr int kListeners = 5;
  constexpr int kEach = 100;
  std::vector<std::unique_ptr<Client>> speakers, listeners;
  for (int i = 0; i < kListeners; ++i)
    listeners.push_back(entered(*server, "Ear" + std::string(1, char('a' + i))));
  for (int i = 0; i < kSpeakers; ++i)
    speakers.push_back(entered(*server, "Mouth" + std::string(1, char('a' + i))));

  std::vector<std::vector<std::string>> orders(kListeners);
  std::vector<std::thread> threads;
  for (int l = 0; l < kListeners; ++l) {
    threads.emplace_back([&, l] {
      Client& c = *listeners[l];
      for (int n = 0; n < kSpeakers * kEach; ++n) {
        if (!c.ReadUntil(" says: ")) return;
        const auto rest = c.ReadUntil(kPrompt);
        if (!rest) return;
        orders[l].push_back(rest->substr(0, rest->size() - kPrompt.size()));
      }
    });
  }
  for (int s = 0; s < kSpeakers; ++s) {
    threads.emplace_back([&, s] {
      for (int i = 0; i < kEach; ++i) {
        if (!says(*speakers[s], std::string(1, char('a' + s)) + std::to_string(1000 + i))) return;
      }
    });
  }
  for (auto& t : threads) t.join();

  ASSERT_EQ(orders[0].size(), static_cast<std::size_t>(kSpeakers * kEach));
  for (int l = 1; l < kListeners; ++l) EXPECT_EQ(orders[l], orders[0]) << "listener " << l;
  for (int s = 0; s < kSpeakers; ++s) {
    std::vector<std::string> mine;
    for (const std::string& m : orders[0]) {
      if (m[0] == char('a' + s)) mine.push_back(m);
    }
    ASSERT_EQ(mine.size(), static_cast<std::size_t>(kEach));
    for (int i = 0; i < kEach; ++i)
      EXPECT_EQ(mine[i], std::string(1, char('a' + s)) + std::to_string(1000 + i));
  }
}

// A player whose room messages pile up unread quits the game and the server: every
// message still arrives, then the menu, then the goodbye whole as the last bytes.
TEST(OutputTest, TheGoodbyeArrivesWholeBehindABacklog) {
  auto server = started();
  auto reader = entered(*server, "Reader");
  auto talker = entered(*server, "Talker");
  shrinkReceiveBuffer(*reader);
  const std::string body = words(40);
  constexpr int kLines = 400;  // about 100 KiB: under the bound, far over the buffers
  for (int i = 0; i < kLines; ++i) ASSERT_TRUE(says(*talker, body)) << i;
  ASSERT_TRUE(reader->SendLine("quit"));
  ASSERT_TRUE(reader->SendLine("3"));
  const std::string all = reader->ReadToEnd(30s);
  EXPECT_TRUE(reader->Ended());
  EXPECT_EQ(count(all, "Talker says: "), static_cast<std::size_t>(kLines));
  const std::string bye = Wire("[YELLOW]Bye Bye[WHITE]\n", "\n");
  ASSERT_GE(all.size(), bye.size());
  EXPECT_EQ(all.substr(all.size() - bye.size()), bye);
  EXPECT_LT(all.rfind(Wire(kMenu)), all.size() - bye.size());
  EXPECT_EQ(server->CountLog("Comms error for: "), 0u) << server->Log();
}

}  // namespace
}  // namespace morvane::e2e

namespace morvane::e2e {
namespace {

// The bytes the server has sent on its end of `c` that the peer has not acknowledged,
// from /proc/net/tcp: how full the server's side of the socket is.
long serverSendQueue(const Server& server, const Client& c) {
  sockaddr_in local{};
  socklen_t len = sizeof local;
  ::getsockname(c.Fd(), reinterpret_cast<sockaddr*>(&local), &len);
  char want[32];
  std::snprintf(want, sizeof want, ":%04X", server.Port());
  char peer[32];
  std::snprintf(peer, sizeof peer, ":%04X", ntohs(local.sin_port));
  std::ifstream tcp("/proc/" + std::to_string(server.Pid()) + "/net/tcp");
  for (std::string line; std::getline(tcp, line);) {
    std::istringstream fields(line);
    std::string slot, from, to, state, queues;
    fields >> slot >> from >> to >> state >> queues;
    if (from.ends_with(want) && to.ends_with(peer)) {
      return std::stol(queues.substr(0, queues.find(':')), nullptr, 16);
    }
  }
  return -1;
}

// Before: a player's own thread waited up to the 60 s write deadline in a write of its
// own answer to a socket the peer had stopped reading, and KICK (like SHUTDOWN) had no
// effect meanwhile. Only that thread writes, never blocking: it watches the socket beside
// its wake-up and its input, so the end comes at once.
TEST(OutputTest, KickOfAPlayerWhoseSocketIsFullActsAtOnce) {
  ServerOptions o;
  o.files["world.mrj"] = std::string(kBareHall);
  o.extra = {{"Game.Staff", "boss"}};
  Server server(o);
  ASSERT_TRUE(server.Start());
  auto full = entered(server, "Full");
  auto boss = entered(server, "Boss");
  shrinkReceiveBuffer(*full);  // and it reads nothing from here on

  // LOOKs until the server's side of the socket takes no more: the rest waits in the
  // player's output queue, each batch well under its bound.
  std::string looks;
  for (int i = 0; i < 500; ++i) looks += "look\n";
  long last = -1;
  for (int batch = 0; batch < 400; ++batch) {
    ASSERT_TRUE(full->Send(looks));
    std::this_thread::sleep_for(50ms);
    const long now = serverSendQueue(server, *full);
    ASSERT_GE(now, 0);
    if (now == last) break;
    last = now;
  }
  // An empty line: its prompt is the player's own thread's to send, outside any lock.
  ASSERT_TRUE(full->Send("\n"));
  std::this_thread::sleep_for(100ms);

  const auto before = std::chrono::steady_clock::now();
  ASSERT_TRUE(Say(*boss, "kick full", "[YELLOW]You kick Full out of the game."));
  EXPECT_TRUE(boss->ReadUntil(
      Wire(Room("Full gives a strangled cry of 'Bye Bye', and then slowly fades away and is "
                "gone.")),
      2s))
      << server.Log();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
  // The connection ends within the goodbye's wait for a peer that reads nothing.
  EXPECT_TRUE(server.WaitForLog("Clean player exit, socket closed for: ", 8s)) << server.Log();
  EXPECT_EQ(server.CountLog("queue full"), 0u) << server.Log();
}

}  // namespace
}  // namespace morvane::e2e
