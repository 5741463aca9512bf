// The chaos soak: a few hundred clients at once against the real server for a while.
// Some create accounts or log in and play random commands; some drop their connection in
// the middle of a dialogue or a command; some send garbage (long lines, invalid UTF-8,
// NUL bytes, telnet commands, escape sequences, floods of empty lines, bytes dribbled
// one at a time); some stop reading their socket while the server writes to them; some
// connect and never say a word. Then the checks of chaos.h.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/chaos.h"
#include "e2e/dialogue.h"
#include "e2e/harness.h"
#include "entities/mobile/player/playerfile.h"
#include "support/threads.h"
#include "utils/recordjar/recordjar.h"

namespace morvane::e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kWorkers = 240;  // each drives one connection at a time, session after session
constexpr int kSilent = 60;    // connections that never send anything
constexpr Millis kReply = 3s;  // how long a client waits for an answer before going on
constexpr auto kHangLimit = 120s;
constexpr int kTokens = 10;

}  // namespace

// Six rooms in a ring going east (R0 ... R5, then R0 again) with cross links; two start
// locations. Token i lies in R(i mod 6); token 0 also in a second place, as a copy.
std::string ChaosWorld() {
  const char* names[] = {"Hall", "Yard", "Loft", "Tower", "Cellar", "Garden"};
  const char* exits[] = {"E:R1 W:R5 N:R3 U:R2", "E:R2 W:R0 S:R4", "E:R3 W:R1 D:R0",
                         "E:R4 W:R2 S:R0",      "E:R5 W:R3 N:R1", "E:R0 W:R4"};
  std::ostringstream out;
  out << "%%\n";
  for (int r = 0; r < 6; ++r) {
    out << "  Ref: R" << r << "\n Type: " << (r == 0 || r == 3 ? "start" : "basic")
        << "\n Name: " << names[r] << "\nExits: " << exits[r] << "\n\nThe " << names[r]
        << ".\n%%\n";
  }
  for (int i = 0; i < kTokens; ++i) {
    out << "     Ref: T" << i << "\n    Type: item\n    Name: token " << i << "\n Aliases: T" << i
        << " TOKEN\n  Weight: " << i << "\nLocation: " << (i == 0 ? "R1 R4" : "R")
        << (i == 0 ? "" : std::to_string(i % 6)) << "\n\nA chaos token.\n%%\n";
  }
  return out.str();
}

std::map<std::string, int> ChaosTokens() {
  std::map<std::string, int> out;
  for (int i = 0; i < kTokens; ++i) out["token " + std::to_string(i)] = i == 0 ? 2 : 1;
  return out;
}

namespace {

const char* const kCommands[] = {
    "n",          "s",
    "e",          "w",
    "u",          "d",
    "ne",         "look",
    "l",          "exits",
    "ex",         "inv",
    "inventory",  "who",
    "sneeze",     "say hello there",
    "' hi",       "'hi",
    "say",        "get token",
    "get t3",     "get t0",
    "drop token", "drop t5",
    "drop t0",    "examine token",
    "weigh t2",   "junk t1",
    "exam t7",    "dance",
    "",           "LOOK",
    "Get Token",  "say [RED]red [CYAN]cyan",
    "get",        "drop",
    "e",          "w",
    "n",          "s",
};

// A line of `n` bytes, none a letter or a line feed, ending in a line feed.
std::string junkLine(std::mt19937& rng, std::size_t n) {
  static constexpr char kJunk[] = "#$%&*+-/0123456789:;<=>?@[]^_{|}~!,.() \t";
  std::string s;
  for (std::size_t i = 0; i + 1 < n; ++i) s += kJunk[rng() % (sizeof kJunk - 1)];
  return s + "\n";
}

std::string randomBytes(std::mt19937& rng, std::size_t n) {
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng() & 0xff);
  return s;
}

// One piece of garbage as a client might send it.
std::string garbage(std::mt19937& rng) {
  switch (rng() % 10) {
    case 0:
      return junkLine(rng, 300);
    case 1:
      return junkLine(rng, 3000);
    case 2:
      return "\xff\xfe\xc0\xaf \xed\xa0\x80 \xf8\x88\x80\x80\x80 \xe2\x82 ok?\r\n";
    case 3:
      return std::string("\0\0say\0hi\0\0\r\n", 12);
    case 4:  // telnet: WILL ECHO, WILL SGA, DO TTYPE, a subnegotiation, IP, DO TIMING MARK
      return std::string("\xff\xfb\x01\xff\xfb\x03\xff\xfd\x18\xff\xfa\x18\x00\xff\xf0", 15) +
             "\xff\xf4\xff\xfd\x06\r\n";
    case 5:
      return "say \x1b[2J\x1b[H\x1b]0;title\x07\x1b[6n\xc2\x9b"
             "31m\x1b"
             "c\r\n";
    case 6:
      return std::string(rng() % 2 == 0 ? 1000 : 300, '\n');
    case 7: {
      std::string flood;
      for (int i = 0; i < 400; ++i) flood += "\r\n";
      return flood;
    }
    case 8:
      return "look\rlook\r\x7f\x08\x08\r\n";
    default:
      return randomBytes(rng, 1 + rng() % 4000);
  }
}

// An account a client created, as the server wrote its file.
struct Account {
  std::string id;
  std::string password;
  std::string name;
  std::string hash;
  std::optional<std::string> file;  // the file as read right after its creation
};

// What the clients did, for the report and the checks.
struct Tally {
  std::atomic<long> sessions{0}, commands{0}, created{0}, logins{0}, refused{0}, garbage{0},
      stalls{0}, drops{0}, goodbyes{0};
};

class Soak {
 public:
  Soak(Server& server, Clock::time_point until, std::uint32_t seed)
      : server_(server), until_(until), seed_(seed) {}

  void Worker(int w) {
    std::mt19937 rng(seed_ + static_cast<std::uint32_t>(w) * 7919u);
    for (int n = 0; Clock::now() < until_; ++n) {
      ++tally_.sessions;
      const unsigned roll = rng() % 100;
      std::atomic<const char*>& phase = phases_[static_cast<std::size_t>(w)];
      if (roll < 50) {
        phase = "player";
        player(rng, w, n);
      } else if (roll < 65) {
        phase = "dropper";
        dropper(rng, w, n);
      } else if (roll < 85) {
        phase = "garbage";
        junk(rng, w, n);
      } else if (roll < 90) {
        phase = "staller";
        staller(rng, w, n);
      } else if (roll < 95) {
        phase = "dribbler";
        dribbler(rng);
      } else {
        phase = "menu";
        wanderer(rng, w, n);
      }
    }
    phases_[static_cast<std::size_t>(w)] = nullptr;
  }

  // What each worker is doing, for the report when the soak hangs.
  void PrintPhases() const {
    for (std::size_t w = 0; w < phases_.size(); ++w) {
      if (const char* p = phases_[w].load()) std::fprintf(stderr, "  client %zu: %s\n", w, p);
    }
  }

  std::vector<Account> Accounts() {
    std::lock_guard lock(mutex_);
    return accounts_;
  }
  Tally& Counts() { return tally_; }

 private:
  bool over() const { return Clock::now() >= until_; }

  std::unique_ptr<Client> connect() {
    auto c = server_.Connect();
    if (!c->Connected()) {
      std::this_thread::sleep_for(10ms);  // the server is gone or full: do not spin
      return nullptr;
    }
    // A client that sends while the server is held up must not hang here for ever.
    const timeval t{5, 0};
    ::setsockopt(c->Fd(), SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
    if (!c->ReadReply(kReply)) return nullptr;
    return c;
  }

  // Sends a line and waits for the next message; false when none came.
  bool line(Client& c, std::string_view text) {
    if (!c.SendLine(text)) return false;
    return c.ReadReply(kReply).has_value();
  }

  // Sends a line and returns everything that came until a message holding `want`.
  std::optional<std::string> expect(Client& c, std::string_view text, std::string_view want) {
    if (!c.SendLine(text)) return std::nullopt;
    const auto deadline = Clock::now() + kReply;
    std::string seen;
    while (Clock::now() < deadline) {
      const auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now());
      std::optional<std::string> r = c.ReadReply(std::max(left, Millis(1)));
      if (!r) return std::nullopt;
      seen += *r;
      if (seen.find(want) != std::string::npos) return seen;
      if (r->find("already logged in") != std::string::npos) return std::nullopt;
    }
    return std::nullopt;
  }

  std::string newName(int w, int n) {
    // Letters only: the worker and the session counted in base 26.
    std::string name = "Ch";
    for (int v : {w, n}) {
      do {
        name += static_cast<char>('a' + v % 26);
        v /= 26;
      } while (v > 0);
      name += 'x';
    }
    return name;
  }

  // Creates an account on a greeted connection, up to the menu. Returns false when the
  // dialogue did not get there (the file may exist all the same: it is then recorded
  // without its content). The attempt is recorded before its first line: a reply late
  // past kReply leaves the dialogue going on the server, and what the client sends next
  // (garbage, a menu choice) may answer its last question.
  bool create(Client& c, std::mt19937& rng, int w, int n) {
    Account a;
    a.id = "chaos-" + std::to_string(w) + "-" + std::to_string(n) + "@example.com";
    a.password = "pw-" + std::to_string(rng()) + "-secret";
    a.name = newName(w, n);
    a.hash = player::HashAccount(a.id);
    const std::size_t slot = record(a);
    if (!line(c, "") || !line(c, a.id) || !line(c, a.password) || !line(c, a.password) ||
        !line(c, a.name)) {
      return false;
    }
    const char* genders[] = {"f", "m", "Female", "MALE"};
    if (!expect(c, genders[rng() % 4], "Please select one of the following options")) {
      return false;
    }
    ++tally_.created;
    std::ifstream in(server_.Dir() / "players" / (a.hash + ".mrj"), std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    std::lock_guard lock(mutex_);
    accounts_[slot].file = content.str();
    return true;
  }

  std::size_t record(const Account& a) {
    std::lock_guard lock(mutex_);
    accounts_.push_back(a);
    return accounts_.size() - 1;
  }

  // Logs in with an account created earlier, up to the menu.
  bool login(Client& c, std::mt19937& rng) {
    Account a;
    {
      std::lock_guard lock(mutex_);
      std::vector<std::size_t> done;
      for (std::size_t i = 0; i < accounts_.size(); ++i) {
        if (accounts_[i].file) done.push_back(i);
      }
      if (done.empty()) return false;
      a = accounts_[done[rng() % done.size()]];
    }
    if (!line(c, a.id)) return false;
    if (!expect(c, a.password, "Please select one of the following options")) {
      ++tally_.refused;  // in use elsewhere, or the connection is held up
      return false;
    }
    ++tally_.logins;
    return true;
  }

  // Into the game: a new account or a known one, then option 1.
  bool enter(Client& c, std::mt19937& rng, int w, int n) {
    const bool ok = rng() % 10 < 3 ? create(c, rng, w, n) : login(c, rng) || create(c, rng, w, n);
    return ok && line(c, rng() % 2 == 0 ? "1" : "+1");
  }

  void play(Client& c, std::mt19937& rng, int count) {
    for (int i = 0; i < count && !over(); ++i) {
      const unsigned roll = rng() % 200;
      const char* cmd = roll == 0   ? "cpustart"
                        : roll == 1 ? "cpustop"
                        : roll == 2 ? "memprof"
                                    : kCommands[rng() % std::size(kCommands)];
      if (roll == 3) {
        // QUIT and straight back in.
        if (line(c, "quit")) line(c, "1");
        continue;
      }
      if (!c.SendLine(cmd)) return;
      ++tally_.commands;
      c.ReadReply(kReply);
    }
  }

  // Ends a session in one of the ways a real client does.
  void leave(Client& c, std::mt19937& rng, bool inGame) {
    switch (rng() % 5) {
      case 0:  // politely
        if (inGame) line(c, "quit");
        c.SendLine("3");
        if (c.ReadToEnd(kReply).find("Bye Bye") != std::string::npos) ++tally_.goodbyes;
        return;
      case 1:  // the menu's 3 and more lines in the same packet
        if (inGame) c.Send("quit\r\n");
        c.Send("3\r\nlook\r\n2\r\n");
        c.ReadToEnd(kReply);
        return;
      case 2:
        ++tally_.drops;
        c.Abort();
        return;
      case 3:  // in the middle of a line
        c.Send("loo");
        ++tally_.drops;
        c.Close();
        return;
      default:
        ++tally_.drops;
        c.Close();
        return;
    }
  }

  void player(std::mt19937& rng, int w, int n) {
    auto c = connect();
    if (!c) return;
    if (!enter(*c, rng, w, n)) return leave(*c, rng, false);
    play(*c, rng, 5 + static_cast<int>(rng() % 60));
    leave(*c, rng, true);
  }

  // Drops the connection somewhere in a dialogue.
  void dropper(std::mt19937& rng, int w, int n) {
    auto c = connect();
    if (!c) return;
    const std::string id = "drop-" + std::to_string(w) + "-" + std::to_string(n) + "@example";
    const std::vector<std::string> steps =
        rng() % 2 == 0 ? std::vector<std::string>{"", id, "a long enough-secret",
                                                  "a long enough-secret", "Dropper"}
                       : std::vector<std::string>{id, "no such-secret", "", id};
    const std::size_t upTo = rng() % steps.size();
    for (std::size_t i = 0; i < upTo; ++i) line(*c, steps[i]);
    if (rng() % 2 == 0) c->Send(steps[upTo].substr(0, steps[upTo].size() / 2));
    ++tally_.drops;
    if (rng() % 2 == 0) {
      c->Abort();
    } else {
      c->Close();
    }
  }

  // Garbage at the login, or in the game.
  void junk(std::mt19937& rng, int w, int n) {
    auto c = connect();
    if (!c) return;
    const bool inGame = rng() % 2 == 0 && enter(*c, rng, w, n);
    const int pieces = 3 + static_cast<int>(rng() % 8);
    for (int i = 0; i < pieces && !over(); ++i) {
      const std::string g = garbage(rng);
      if (!c->Send(g)) break;
      tally_.garbage += static_cast<long>(g.size());
      c->ReadFor(Millis(20 + rng() % 80));  // take what comes, so this one keeps reading
    }
    leave(*c, rng, inGame);
  }

  // Stops reading while the server writes to it, for a while, then goes.
  void staller(std::mt19937& rng, int w, int n) {
    auto c = connect();
    if (!c) return;
    if (rng() % 3 != 0 && !enter(*c, rng, w, n)) return leave(*c, rng, false);
    ++tally_.stalls;
    std::string burst;
    for (int i = 0; i < 500; ++i) burst += i % 5 == 0 ? "who\r\n" : "look\r\n";
    const auto stopAt = std::min(until_, Clock::now() + Millis(1000 + rng() % 5000));
    while (Clock::now() < stopAt) {
      // Without waiting: the server stops taking input once it is stuck writing.
      ::send(c->Fd(), burst.data(), burst.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      std::this_thread::sleep_for(100ms);
    }
    ++tally_.drops;
    if (rng() % 2 == 0) {
      c->Abort();
    } else {
      c->Close();
    }
  }

  // Sends a line one byte at a time.
  void dribbler(std::mt19937& rng) {
    auto c = connect();
    if (!c) return;
    const std::string text = "dribbled@example.net\r\n";
    for (char ch : text) {
      if (over() || !c->Send(std::string(1, ch))) break;
      std::this_thread::sleep_for(Millis(5 + rng() % 20));
    }
    c->ReadReply(kReply);
    c->Close();
  }

  // Logs in and tries the menu.
  void wanderer(std::mt19937& rng, int w, int n) {
    auto c = connect();
    if (!c) return;
    if (!(rng() % 2 == 0 ? login(*c, rng) : create(*c, rng, w, n))) return leave(*c, rng, false);
    for (const char* option : {"2", "42", "4", "x", " 1", "", "-1", "99999999999999999999"}) {
      if (over() || !line(*c, option)) break;
    }
    leave(*c, rng, false);
  }

  Server& server_;
  const Clock::time_point until_;
  const std::uint32_t seed_;
  Tally tally_;
  std::array<std::atomic<const char*>, kWorkers> phases_{};  // null: finished
  std::mutex mutex_;
  std::vector<Account> accounts_;  // guarded by mutex_
};

std::uint32_t soakSeed() {
  const char* s = std::getenv("MORVANE_SOAK_SEED");
  if (s != nullptr) return static_cast<std::uint32_t>(std::strtoul(s, nullptr, 10));
  return std::random_device()();
}

// Waits, polling the log, until `done` holds; false when it does not within `timeout`.
template <class Pred>
bool waitFor(Pred done, Millis timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(200ms);
  }
  return true;
}

}  // namespace

std::chrono::seconds SoakLength(std::chrono::seconds fallback) {
  const char* s = std::getenv("MORVANE_SOAK_SECONDS");
  const long n = s == nullptr ? 0 : std::atol(s);
  return n > 0 ? std::chrono::seconds(n) : fallback;
}

void RunChaos(std::chrono::seconds length) {
  ServerOptions o;
  o.files["chaos.mrj"] = ChaosWorld();
  o.statsRate = "1s";
  Server server(o);
  ASSERT_TRUE(server.Start());
  // However the checks end, a failure shows the end of the server's log.
  struct LogOnFailure {
    Server& server;
    ~LogOnFailure() {
      if (!::testing::Test::HasFailure()) return;
      const std::string log = server.Log();
      // A sanitizer's first report whole, then the end of the log.
      for (const char* report : {"==ERROR: ", "WARNING: ThreadSanitizer", "runtime error:"}) {
        const std::size_t at = log.find(report);
        if (at == std::string::npos) continue;
        const std::size_t from = log.rfind('\n', at) == std::string::npos ? 0 : log.rfind('\n', at);
        std::printf("the server's first report:\n%s\n", log.substr(from, 30000).c_str());
        break;
      }
      const std::size_t tail = log.size() > 20000 ? log.size() - 20000 : 0;
      std::printf("the end of the server's log:\n%s\n", log.substr(tail).c_str());
    }
  } logOnFailure{server};

  const std::uint32_t seed = soakSeed();
  std::printf("soak: %lld s, seed %u (MORVANE_SOAK_SEED replays it)\n",
              static_cast<long long>(length.count()), seed);
  Soak soak(server, Clock::now() + length, seed);

  std::vector<std::unique_ptr<Client>> silent;
  for (int i = 0; i < kSilent; ++i) silent.push_back(server.Connect());

  test::RunThreads(
      "chaos", kWorkers, std::chrono::duration_cast<std::chrono::seconds>(length + kHangLimit),
      [&](int w) { soak.Worker(w); },
      [&] {
        soak.PrintPhases();
        server.Kill();
      });
  silent.clear();
  const auto soakEnd = Clock::now();
  auto since = [&] {
    return static_cast<long long>(
        std::chrono::duration_cast<Millis>(Clock::now() - soakEnd).count());
  };

  Tally& t = soak.Counts();
  std::printf(
      "%ld sessions, %ld commands, %ld accounts created, %ld logins (%ld refused), %ld bytes "
      "of garbage, %ld stalls, %ld drops, %ld goodbyes\n",
      t.sessions.load(), t.commands.load(), t.created.load(), t.logins.load(), t.refused.load(),
      t.garbage.load(), t.stalls.load(), t.drops.load(), t.goodbyes.load());
  EXPECT_GT(t.commands.load(), 1000);
  EXPECT_GT(t.created.load(), 10);
  EXPECT_GT(t.logins.load(), 10);

  // The server still runs, and every connection it accepted has ended: none hangs on a
  // lock or a write, and every login was released.
  ASSERT_TRUE(server.Running()) << server.Log().substr(0, 20000);
  EXPECT_TRUE(waitFor(
      [&] {
        return server.CountLog("Connection from: ") ==
               server.CountLog("socket closed for: ") + server.CountLog("Error closing socket");
      },
      30s))
      << server.CountLog("Connection from: ") << " connections, "
      << server.CountLog("socket closed for: ") << " closed";
  EXPECT_EQ(server.CountLog("Successful login: "), server.CountLog("Logout: "));
  std::printf("connections ended %lld ms after the clients\n", since());

  // A new client is greeted within a second.
  {
    const auto start = Clock::now();
    auto c = server.Connect();
    ASSERT_TRUE(c->Connected());
    const std::optional<std::string> greeting = c->ReadReply(1s);
    ASSERT_TRUE(greeting) << "no greeting within a second";
    EXPECT_NE(greeting->find("Please enter your account ID"), std::string::npos);
    std::printf(
        "greeting after %lld ms\n",
        static_cast<long long>(std::chrono::duration_cast<Millis>(Clock::now() - start).count()));
  }

  // A new player is alone in the world and finds every item of the data, once: it walks
  // the ring east through all six rooms and takes every token it sees.
  {
    auto c = Greeted(server);
    ASSERT_TRUE(CreateAccount(*c, "chaos-inspector@example.com", "inspector-secret", "Inspector"));
    ASSERT_TRUE(c->SendLine("1"));
    ASSERT_TRUE(c->ReadReply());
    EXPECT_TRUE(Say(*c, "who", "You are all alone in this world."));
    std::map<std::string, int> found;
    for (int room = 0; room < 6; ++room) {
      for (;;) {
        ASSERT_TRUE(c->SendLine("get token"));
        const std::optional<std::string> r = c->ReadReply();
        ASSERT_TRUE(r);
        const std::size_t at = r->find("You pickup ");
        if (at == std::string::npos) break;
        ++found[r->substr(at + 11, r->find('.', at) - at - 11)];
      }
      ASSERT_TRUE(c->SendLine("e"));
      ASSERT_TRUE(c->ReadReply());
    }
    EXPECT_EQ(found, ChaosTokens());
    ASSERT_TRUE(c->SendLine("quit"));
    ASSERT_TRUE(c->ReadUntil("Please select one of the following options"));
  }

  // Every player file is whole and readable, holds the eight fields of a new account and
  // is exactly what its creation wrote. No file appeared that a client did not create.
  {
    std::map<std::string, Account> byFile;
    for (const Account& a : soak.Accounts()) byFile[a.hash + ".mrj"] = a;
    byFile[player::HashAccount("chaos-inspector@example.com") + ".mrj"] = Account{};
    int files = 0;
    for (const auto& entry : fs::directory_iterator(server.Dir() / "players")) {
      ++files;
      const std::string name = entry.path().filename().string();
      const auto known = byFile.find(name);
      ASSERT_NE(known, byFile.end()) << "unexpected file " << name;
      std::ifstream in(entry.path(), std::ios::binary);
      std::ostringstream content;
      content << in.rdbuf();
      const recordjar::ReadResult read = recordjar::ReadString(content.str());
      ASSERT_TRUE(read.err.ok()) << name << ": " << read.err.String();
      ASSERT_EQ(read.jar.size(), 1u) << name;
      const recordjar::Record& r = read.jar.front();
      EXPECT_EQ(r.size(), 8u) << name;
      for (const char* field :
           {"type", "ref", "account", "password", "salt", "name", "gender", "created"}) {
        EXPECT_TRUE(r.contains(field) && !r.at(field).empty()) << name << " lacks " << field;
      }
      if (r.contains("account")) {
        EXPECT_EQ(r.at("account") + ".mrj", name);
      }
      const Account& a = known->second;
      if (!a.name.empty() && r.contains("name")) {
        EXPECT_EQ(r.at("name"), a.name) << name;
      }
      if (a.file) {
        EXPECT_EQ(content.str(), *a.file) << name << " changed after its creation";
      }
    }
    EXPECT_GT(files, 10);
  }

  std::printf("world and files checked %lld ms after the clients\n", since());

  // Accounts made during the soak still log in.
  {
    int tried = 0;
    for (const Account& a : soak.Accounts()) {
      if (!a.file || tried == 3) continue;
      ++tried;
      auto c = Greeted(server);
      EXPECT_TRUE(Login(*c, a.id, a.password, a.name));
    }
    EXPECT_EQ(tried, 3);
  }

  // The log: no crash, no sanitizer report, no fault that ended a connection, no typed
  // account ID and no password, and the statistics went on.
  ASSERT_TRUE(server.Running());
  const std::string log = server.Log();
  for (const char* bad :
       {"AddressSanitizer", "LeakSanitizer", "ThreadSanitizer",
        "runtime error:", "Error serving connection", "Error accepting connection",
        "Error starting connection", "Error creating account", "Error setting up account",
        "Error loading player", "Morvane server ending"}) {
    EXPECT_EQ(log.find(bad), std::string::npos) << "the log shows " << bad;
  }
  // Every account ID typed ends in "@example..." and every password in "-secret".
  EXPECT_EQ(log.find("@example"), std::string::npos) << "an account ID in the log";
  EXPECT_EQ(log.find("-secret"), std::string::npos) << "a password in the log";
  EXPECT_GE(server.CountLog(" PL "), static_cast<std::size_t>(length.count() / 2));
}

}  // namespace morvane::e2e
