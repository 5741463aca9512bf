// One load generator thread: an epoll loop over its share of the clients. It connects them
// at the ramp rate, takes each through the login or account-creation dialogue into the
// game, and during the run sends one command at a time per client, timing each round trip
// from the write of the line to the end of its reply.
//
// Which message is the reply: the server ends every message with the prompt, and room
// messages caused by other players (arrivals, departures, SAY, sneezes, list messages) are
// interleaved with a client's own replies. All of those start on a line of their own (the
// white colour code is followed by a line end), while the reply to a client's own line never
// does. A client has at most one line outstanding, so the first message after its write that
// is not a room message is the reply to that line; its content is then checked against what
// the command should answer ("You say:", "You pickup", the exits text of a LOOK).
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "histogram.h"
#include "link.h"
#include "options.h"

namespace loadgen {

enum class Phase : int {
  kLogin,  // connect and log in; no commands yet
  kRun,    // the measured run
  kStop,   // no new commands; outstanding replies still arrive
  kQuit,   // leave the game and close
};

enum Kind : int { kLook, kMove, kSay, kGet, kDrop, kKinds };
const char* KindName(int kind);

// Shared by the main thread and every worker; every field is an atomic.
struct Control {
  std::atomic<Phase> phase{Phase::kLogin};
  std::atomic<int> settled{0};   // clients ready in the game, or failed before that
  std::atomic<int> ready{0};     // clients that reached the game and are ready
  std::atomic<int> finished{0};  // ready clients done with their count, or failed later
  std::atomic<int> waiting{0};   // commands written and not yet answered
};

// One worker's figures; merged by the main thread after the worker has ended.
struct Stats {
  Histogram login;  // from the connect to the first description in the game, ns
  Histogram kinds[kKinds];
  Histogram all;
  std::uint64_t window_commands = 0;  // replies that arrived during the run
  std::uint64_t room_messages = 0;    // messages caused by other players
  Histogram heard;                    // from a SAY to each listener's copy, ns
  // Per SAY (keyed by its stamp), the latest copy's latency, ns.
  std::unordered_map<std::string, std::uint64_t> last_heard;
  std::uint64_t misses = 0;    // GET that found no item (taken by someone else)
  std::uint64_t bytes_in = 0;  // the game's bytes
  std::uint64_t bytes_out = 0;
  std::uint64_t wire_in = 0;  // on the socket, TLS and WebSocket framing included
  std::uint64_t wire_out = 0;
  std::uint64_t gmcp = 0;  // GMCP messages received
  int connected = 0;
  int created = 0;    // accounts created
  int logged_in = 0;  // accounts logged into
  int in_game = 0;
  std::map<std::string, std::uint64_t> errors;
  std::map<std::string, std::string> samples;  // the first reply text of each error

  void Merge(const Stats& other);
  void Error(const std::string& what, std::string_view sample = {});
};

class Worker {
 public:
  // `clients` are the global client numbers this worker serves; client g connects at
  // `start_ns` + g / ramp.
  Worker(const Options& options, Control& control, const sockaddr_storage& address,
         socklen_t address_length, std::vector<int> clients, std::int64_t start_ns);
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // The thread body; returns once every client of this worker is closed after kQuit.
  void Run();

  // REQUIRES: Run has returned.
  const Stats& stats() const { return stats_; }

 private:
  enum class Step {
    kIdle,         // not connected yet
    kConnecting,   // connect in progress
    kGreeting,     // waiting for the welcome and the account question
    kPasswordQ,    // login: waiting for the password question
    kLoginResult,  // login: waiting for the welcome back and the menu
    kIdQ,          // creation: waiting for the ID question
    kNewPasswordQ,
    kVerifyQ,
    kNameQ,
    kGenderQ,
    kMenu,      // waiting for the menu
    kEnter,     // option 1 sent: waiting for the description of the start location
    kExits,     // EXITS sent to learn the way to walk
    kReady,     // in the game, no line outstanding
    kWaiting,   // a command is outstanding
    kDone,      // count reached
    kQuitting,  // QUIT and 3 sent, waiting for the server to close
    kClosed,
  };

  struct Client {
    int number = 0;  // global client number
    int fd = -1;
    Step step = Step::kIdle;
    std::unique_ptr<Link> link;
    std::string rx;
    std::size_t scanned = 0;
    std::vector<std::size_t> marks;  // message ends in rx (accepting Telnet)
    bool want_out = false;
    std::int64_t connect_ns = 0;
    std::int64_t deadline_ns = 0;  // 0: nothing awaited
    std::int64_t sent_ns = 0;
    Kind kind = kLook;
    bool creating = false;
    bool settled = false;
    bool ready = false;
    bool finished = false;
    bool rediscover = false;  // learn the exits again before the next move
    std::string out_dir;      // the exit walked through
    std::string back_dir;     // the way back
    bool away = false;
    bool holding = false;
    bool stalled = false;  // reads nothing more (--stall)
    int cycle = 0;
    std::int64_t done = 0;
  };

  void onPhase(Phase phase, std::int64_t now);
  void startConnect(Client& c, std::int64_t now);
  void onEvent(Client& c, std::uint32_t events, std::int64_t now);
  void onConnected(Client& c, std::int64_t now);
  void readAll(Client& c, std::int64_t now);
  void onMessage(Client& c, std::string_view message, std::int64_t now);
  void onDialogue(Client& c, std::string_view plain, std::int64_t now);
  void onReply(Client& c, std::string_view plain, std::int64_t now);
  void entered(Client& c, std::int64_t now);
  // Times a room message that carries a SAY stamp.
  void heard(std::string_view message, std::int64_t now);
  void becomeReady(Client& c);
  void sendNext(Client& c, std::int64_t now);
  void sendCommand(Client& c, Kind kind, const std::string& line, std::int64_t now);
  void sendLine(Client& c, std::string_view text);
  void flushOut(Client& c);
  void updateEvents(Client& c);
  void fail(Client& c, const std::string& what, std::string_view sample = {});
  void finish(Client& c);
  void close(Client& c);
  void checkDeadlines(std::int64_t now);
  std::string accountId(const Client& c) const;
  std::string characterName(const Client& c) const;
  bool inDialogue(const Client& c) const;
  static const char* stepName(Step step);

  // Set at construction, read-only after.
  const Options& options_;
  Control& control_;
  sockaddr_storage address_{};
  socklen_t address_length_ = 0;
  std::int64_t start_ns_ = 0;
  int max_dialogues_ = 1;

  // Owned by the worker's thread.
  std::vector<Client> clients_;
  std::size_t next_connect_ = 0;
  int dialogues_ = 0;  // clients between connect and ready
  int open_ = 0;
  int epoll_fd_ = -1;
  std::vector<std::pair<std::int64_t, int>> timers_;  // min-heap of (due, client index)
  std::unique_ptr<TlsContext> tls_;
  Stats stats_;
};

}  // namespace loadgen
