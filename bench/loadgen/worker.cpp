/*
 * Drives a set of simulated players from one thread with non-blocking sockets and a single epoll
 * loop. Run follows the phase in the shared Control, starts connections, fires think-time timers
 * and hands socket events to onEvent. From there readAll cuts the received bytes into messages,
 * and onMessage passes each to the login dialogue, the reply check or the room message count,
 * according to the client's step. A reply normally triggers the next command, so a client has at
 * most one measured command under way. The atomic counters in Control must stay in balance with
 * each client's step and flags.
 */
#include "worker.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <time.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "wire.h"

namespace loadgen {

namespace {

// The monotonic clock does not jump when the wall clock is set, and all threads read the same one,
// so a time stamped by one worker can be compared in another.
std::int64_t NowNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

bool Has(std::string_view text, std::string_view marker) {
  return text.find(marker) != std::string_view::npos;
}

std::string Clip(std::string_view text) {
  constexpr std::size_t kMax = 160;
  return std::string(text.substr(0, kMax)) + (text.size() > kMax ? "..." : "");
}

// Markers of the dialogue texts, in the plain form (no colour codes, one blank for any run
// of white space and line ends).
constexpr std::string_view kAccountQuestion = "to create a new account:";
constexpr std::string_view kPasswordQuestion = "Enter character's password";
constexpr std::string_view kWelcomeBack = "You have been brought back";
constexpr std::string_view kIncorrect = "Account or password is incorrect";
constexpr std::string_view kAlreadyIn = "That account is already logged in!";
constexpr std::string_view kBadFile = "there seems to be a problem restoring you";
constexpr std::string_view kIdQuestion = "Enter your new account ID:";
// Answers both a short account ID and a short password; onDialogue tells them apart by the step
// the client is in.
constexpr std::string_view kShortEntry = "You only entered";
constexpr std::string_view kNewPasswordQuestion = "Enter a password for your account:";
constexpr std::string_view kVerifyQuestion = "Please verify your password";
constexpr std::string_view kMismatch = "Passwords do not match";
constexpr std::string_view kNameQuestion = "Enter a name for your character:";
constexpr std::string_view kBadName = "Names can only contain";
constexpr std::string_view kGenderQuestion = "What gender would you like";
constexpr std::string_view kMenu = "Please select one of the following options:";
constexpr std::string_view kCreateError = "there was an error creating your account";
constexpr std::string_view kSetupError = "there was an error setting up your account";
constexpr std::string_view kCantGo = "You can't go";
constexpr std::string_view kSaid = "You say:";
constexpr std::string_view kPickedUp = "You pickup";
constexpr std::string_view kDropped = "You drop";
// Counted as a miss, not an error, when it answers a GET.
constexpr std::string_view kEh = "Eh?";

}  // namespace

const char* KindName(int kind) {
  switch (kind) {
    case kLook:
      return "LOOK";
    case kMove:
      return "MOVE";
    case kSay:
      return "SAY";
    case kGet:
      return "GET";
    case kDrop:
      return "DROP";
  }
  return "?";
}

void Stats::Merge(const Stats& o) {
  login.Merge(o.login);
  for (int k = 0; k < kKinds; ++k) kinds[k].Merge(o.kinds[k]);
  all.Merge(o.all);
  window_commands += o.window_commands;
  room_messages += o.room_messages;
  heard.Merge(o.heard);
  // Several workers may hold listeners of the same SAY. Keeping the larger value leaves the time
  // at which the last listener of all heard it, where a sum would mean nothing.
  for (const auto& [say, ns] : o.last_heard) {
    std::uint64_t& mine = last_heard[say];
    mine = std::max(mine, ns);
  }
  misses += o.misses;
  bytes_in += o.bytes_in;
  bytes_out += o.bytes_out;
  wire_in += o.wire_in;
  wire_out += o.wire_out;
  gmcp += o.gmcp;
  connected += o.connected;
  created += o.created;
  logged_in += o.logged_in;
  in_game += o.in_game;
  for (const auto& [what, n] : o.errors) errors[what] += n;
  for (const auto& [what, text] : o.samples) samples.emplace(what, text);
}

void Stats::Error(const std::string& what, std::string_view sample) {
  ++errors[what];
  if (!sample.empty()) samples.emplace(what, Clip(sample));
}

Worker::Worker(const Options& options, Control& control, const sockaddr_storage& address,
               socklen_t address_length, std::vector<int> clients, std::int64_t start_ns)
    : options_(options),
      control_(control),
      address_(address),
      address_length_(address_length),
      start_ns_(start_ns) {
  // The vector gets its full size here and must not grow later: epoll data and timers refer to a
  // client by its index, worked out from its address in this array.
  clients_.resize(clients.size());
  for (std::size_t i = 0; i < clients.size(); ++i) clients_[i].number = clients[i];
  // Each thread gets an equal share of the allowed logins, rounded down but at least one: 100 over
  // 8 threads gives 12, and 4 over 8 gives 1, so that no worker is left unable to start.
  max_dialogues_ = std::max(1, options.login_concurrency / std::max(1, options.threads));
  epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
  if (options.transport == Transport::kTls) tls_ = std::make_unique<TlsContext>();
}

Worker::~Worker() {
  for (Client& c : clients_) {
    if (c.fd >= 0) ::close(c.fd);
  }
  if (epoll_fd_ >= 0) ::close(epoll_fd_);
}

// Client 42 with prefix "load" becomes "load-000042". The result depends only on the prefix and
// the number, so a later run with the same prefix finds the accounts an earlier one created.
std::string Worker::accountId(const Client& c) const {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%06d", c.number);
  return options_.prefix + "-" + digits;
}

std::string Worker::characterName(const Client& c) const {
  // Letters only, as the name check demands: "Lg" and the number in base 26.
  std::string letters;
  // Number 700 gives the digits y, a, b from the right, so "bay", padded to "abay" and returned as
  // "Lgabay". Since 'a' is the zero digit, padding cannot make two numbers share a name.
  int n = c.number;
  do {
    letters.insert(letters.begin(), static_cast<char>('a' + n % 26));
    n /= 26;
  } while (n > 0);
  while (letters.size() < 4) letters.insert(letters.begin(), 'a');
  return "Lg" + letters;
}

const char* Worker::stepName(Step step) {
  switch (step) {
    case Step::kGreeting:
      return "the account question";
    case Step::kPasswordQ:
      return "the password question";
    case Step::kLoginResult:
      return "the login result";
    case Step::kIdQ:
      return "the new account ID question";
    case Step::kNewPasswordQ:
      return "the new password question";
    case Step::kVerifyQ:
      return "the verify question";
    case Step::kNameQ:
      return "the name question";
    case Step::kGenderQ:
      return "the gender question";
    case Step::kMenu:
      return "the menu";
    case Step::kEnter:
      return "the start location";
    case Step::kExits:
      return "the exits";
    default:
      return "a reply";
  }
}

// Depends on the order of the Step values from kConnecting to kExits. The test of ready is needed
// because a playing client goes back to kExits when it looks for a new way out.
bool Worker::inDialogue(const Client& c) const {
  return c.step >= Step::kConnecting && c.step <= Step::kExits && !c.ready;
}

void Worker::Run() {
  if (epoll_fd_ < 0) {
    // Failing every client still counts each as settled in Control, although none of them ever
    // connected.
    for (Client& c : clients_) fail(c, std::string("epoll: ") + std::strerror(errno));
    return;
  }
  std::vector<epoll_event> events(512);
  Phase seen = Phase::kLogin;
  std::int64_t next_check = 0;
  std::int64_t quit_deadline = 0;
  for (;;) {
    std::int64_t now = NowNs();
    Phase phase = control_.phase.load(std::memory_order_acquire);
    if (phase != seen) {
      // Go through every phase in order, so that a worker that slept through one still
      // does what that phase asks.
      while (seen != phase) {
        // Steps by one, so the Phase values must be consecutive and the shared phase may only move
        // forward; a phase set back would never be reached by this loop.
        seen = static_cast<Phase>(static_cast<int>(seen) + 1);
        onPhase(seen, now);
      }
      if (seen == Phase::kQuit) {
        quit_deadline = now + static_cast<std::int64_t>(std::min(options_.timeout_s, 10.0) * 1e9);
      }
    }
    if (seen == Phase::kLogin) {
      // dialogues_ rises in startConnect and falls when the client becomes ready or fails, so a
      // finished login makes room for the next client in line.
      while (next_connect_ < clients_.size() && dialogues_ < max_dialogues_) {
        Client& c = clients_[next_connect_];
        if (options_.ramp > 0) {
          // The due time comes from the client's own number, not from its place in this worker's
          // list, so all workers follow one common ramp: with ramp 100, client 200 is due 2 s
          // after the start.
          auto due = start_ns_ + static_cast<std::int64_t>(c.number / options_.ramp * 1e9);
          if (now < due) break;
        }
        ++next_connect_;
        startConnect(c, now);
      }
    }
    while (!timers_.empty() && timers_.front().first <= now) {
      // timers_ is a min-heap on the due time through std::greater, so the front is the earliest
      // entry. pop_heap only moves that entry to the back, where it is then read and removed.
      std::pop_heap(timers_.begin(), timers_.end(), std::greater<>());
      int index = timers_.back().second;
      timers_.pop_back();
      Client& c = clients_[index];
      // A timer is not cancelled when its client fails, so the step is checked again before
      // anything is sent.
      if (c.step == Step::kReady && seen == Phase::kRun) sendNext(c, now);
    }
    if (now >= next_check) {
      checkDeadlines(now);
      // Deadlines are looked at every 50 ms, not on each pass, because the check walks all
      // clients. A time-out can therefore be noticed that much late.
      next_check = now + 50'000'000;
    }
    if (seen == Phase::kQuit) {
      // Leaving is normally driven by the server closing each connection; the deadline below
      // covers those it leaves open.
      if (open_ == 0) break;
      if (now >= quit_deadline) {
        for (Client& c : clients_) close(c);
        break;
      }
    }

    // Sleep until the next thing to do, at most 5 ms so that phase changes are seen soon.
    std::int64_t wake = now + 5'000'000;
    if (!timers_.empty()) wake = std::min(wake, timers_.front().first);
    if (seen == Phase::kLogin && options_.ramp > 0 && next_connect_ < clients_.size()) {
      wake = std::min(wake, start_ns_ + static_cast<std::int64_t>(clients_[next_connect_].number /
                                                                  options_.ramp * 1e9));
    }
    // Rounds up to whole milliseconds: 200 microseconds left becomes 1 ms. Rounding down would
    // give 0 and keep the loop spinning until the time came.
    int timeout_ms =
        static_cast<int>(std::max<std::int64_t>(0, (wake - now + 999'999) / 1'000'000));
    int n = epoll_wait(epoll_fd_, events.data(), static_cast<int>(events.size()), timeout_ms);
    // An interrupted wait is no failure: n is then negative, the event loop below is skipped and
    // the next pass starts over.
    if (n < 0 && errno != EINTR) {
      for (Client& c : clients_) fail(c, std::string("epoll_wait: ") + std::strerror(errno));
      break;
    }
    // The wait may have taken milliseconds, so the time is read again before it is used for
    // latencies and new deadlines.
    now = NowNs();
    for (int i = 0; i < n; ++i) {
      Client& c = clients_[events[i].data.u32];
      if (c.fd >= 0) onEvent(c, events[i].events, now);
    }
  }
}

void Worker::onPhase(Phase phase, std::int64_t now) {
  switch (phase) {
    case Phase::kLogin:
      break;
    case Phase::kRun:
      for (Client& c : clients_) {
        // Such a client never took a dialogue slot or a socket, and Run starts no connections
        // after the login phase, so it is only recorded as an error and stays idle.
        if (c.step == Step::kIdle) {
          c.settled = true;  // counted as settled by the main thread's time-out
          stats_.Error("login: not started before the time-out");
        } else if (inDialogue(c)) {
          fail(c, "login: not in the game before the time-out");
        } else if (c.step == Step::kReady && options_.mix != Mix::kIdle) {
          // Spreads the first commands over one think time so that they don't all go out at once:
          // client 250 of 1000 with 2000 ms of think time starts after 500 ms.
          if (options_.spread && options_.think_ms > 0) {
            const double share = static_cast<double>(c.number) / options_.clients;
            timers_.emplace_back(now + static_cast<std::int64_t>(options_.think_ms * 1e6 * share),
                                 static_cast<int>(&c - clients_.data()));
            std::push_heap(timers_.begin(), timers_.end(), std::greater<>());
          } else {
            sendNext(c, now);
          }
        }
      }
      break;
    case Phase::kStop:
      // No new commands come from timers after this. Replies still under way are handled by
      // onReply, which sends nothing more outside the run phase.
      timers_.clear();
      if (options_.mix == Mix::kIdle) {
        // Every idle client now proves it is still answered.
        for (Client& c : clients_) {
          if (c.step == Step::kReady) sendCommand(c, kLook, "LOOK", now);
        }
      }
      break;
    case Phase::kQuit:
      for (Client& c : clients_) {
        if (c.fd < 0) continue;
        // Clients still in the login dialogue are not in this list; they are closed at once,
        // without a QUIT.
        bool in_game = c.step == Step::kReady || c.step == Step::kDone ||
                       c.step == Step::kWaiting || c.step == Step::kExits;
        if (in_game && options_.quit && options_.login != Login::kNone && !c.stalled) {
          // The command under way will get no measured reply, so its count is taken back here. It
          // has to happen before the step changes, since the step is the only record that the
          // client was counted.
          if (c.step == Step::kWaiting) control_.waiting.fetch_sub(1);
          c.step = Step::kQuitting;
          c.deadline_ns = now + static_cast<std::int64_t>(options_.timeout_s * 1e9);
          // Both lines go out together, without waiting for an answer to the first. The server's
          // close then ends the client in readAll, where this step keeps it from being an error.
          sendLine(c, "QUIT\n3\n");
        } else {
          if (c.step == Step::kWaiting) control_.waiting.fetch_sub(1);
          close(c);
        }
      }
      break;
  }
}

void Worker::startConnect(Client& c, std::int64_t now) {
  c.connect_ns = now;
  c.deadline_ns = now + static_cast<std::int64_t>(options_.timeout_s * 1e9);
  ++dialogues_;
  int fd = socket(address_.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    // fail gives a dialogue slot back only if the step is no longer kIdle, and the slot was taken
    // just above, so the step must change first.
    c.step = Step::kConnecting;
    fail(c, std::string("connect: ") + std::strerror(errno));
    return;
  }
  int one = 1;
  // Turns off Nagle's algorithm; a short command line held back for an earlier acknowledgement
  // would show up as server latency.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (c.number < options_.stall) {
    // A small window, so that a reader that stalls fills what the kernels hold for it in
    // a few hundred messages, as a slow client far away would.
    int small = 4096;
    // Must come before connect(), because the window scaling is settled in the TCP handshake.
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  }
  c.fd = fd;
  c.link = std::make_unique<Link>(fd, options_, tls_ ? tls_->get() : nullptr,
                                  static_cast<std::uint32_t>(c.number),
                                  options_.host + ":" + options_.port);
  ++open_;
  c.step = Step::kConnecting;
  int rc = connect(fd, reinterpret_cast<const sockaddr*>(&address_), address_length_);
  // On a non-blocking socket EINPROGRESS is the normal answer; the outcome arrives later as an
  // event and is read in onEvent.
  if (rc < 0 && errno != EINPROGRESS) {
    fail(c, std::string("connect: ") + std::strerror(errno));
    return;
  }
  epoll_event ev{};
  ev.events = EPOLLOUT | EPOLLIN;
  ev.data.u32 = static_cast<std::uint32_t>(&c - clients_.data());
  if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev) < 0) {
    fail(c, std::string("epoll_ctl: ") + std::strerror(errno));
    return;
  }
  // Mirrors the EPOLLOUT just registered. updateEvents compares against it, so it must be set
  // before onConnected, which may want to turn EPOLLOUT off.
  c.want_out = true;
  if (rc == 0) onConnected(c, now);
}

void Worker::onConnected(Client& c, std::int64_t now) {
  ++stats_.connected;
  // The step must leave kConnecting before updateEvents runs, since that step alone makes it ask
  // for EPOLLOUT. The deadline starts afresh, so connecting and the greeting each get the full
  // time-out.
  c.step = Step::kGreeting;
  c.deadline_ns = now + static_cast<std::int64_t>(options_.timeout_s * 1e9);
  if (c.link->Open() == Link::Status::kError) return fail(c, c.link->error());
  updateEvents(c);
}

void Worker::onEvent(Client& c, std::uint32_t events, std::int64_t now) {
  if (c.step == Step::kConnecting) {
    int err = 0;
    socklen_t len = sizeof err;
    // A non-blocking connect reports its result through SO_ERROR; writability alone does not tell
    // success from failure.
    if (getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0) err = errno;
    if (err != 0) {
      fail(c, std::string("connect: ") + std::strerror(err));
      return;
    }
    if (!(events & (EPOLLOUT | EPOLLIN))) return;
    onConnected(c, now);
  }
  // Hang-ups and errors go through a read as well, so that text the server sent just before
  // closing is still taken in and the link reports how the connection ended.
  if (events & (EPOLLIN | EPOLLHUP | EPOLLERR)) readAll(c, now);
  // readAll may have closed the client, which leaves fd at -1 and no link to flush.
  if (c.fd >= 0 && (events & EPOLLOUT)) flushOut(c);
}

// Appends what the link delivers to c.rx, hands on each complete message and keeps the incomplete
// rest for the next read. Messages are views into c.rx, so nothing may change that buffer while
// one is being handled.
void Worker::readAll(Client& c, std::int64_t now) {
  const std::size_t before = c.rx.size();
  const Link::Status status = c.link->Read(c.rx, c.marks);
  stats_.bytes_in += c.rx.size() - before;
  if (c.rx.size() > before) {
    // A reply to a line written while the last messages were handled can already be
    // here: time it afresh.
    now = NowNs();
    // Linux does not keep this option set for good; it falls back to delayed acknowledgements by
    // itself, hence the renewal after each read that brought data.
    if (options_.quickack) {
      int one = 1;
      setsockopt(c.fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
    }
    // Messages end at the prompt, or, where the server marks them, at each mark.
    const bool marked = options_.telnet == TelnetMode::kAccept;
    // used is the start of the first byte not yet handed on. Marks are offsets from the start of
    // c.rx, so marks at 100, 100 and 250 give lengths 100, 0 and 150.
    std::size_t used = 0;
    std::size_t next_mark = 0;
    for (;;) {
      std::size_t len = 0;
      if (marked) {
        if (next_mark == c.marks.size()) break;
        len = c.marks[next_mark++] - used;
      } else {
        std::string_view rest(c.rx.data() + used, c.rx.size() - used);
        // c.scanned describes only the bytes held at the start of the buffer before this read.
        // Once a message has been cut off, the rest has not been searched yet and starts from 0.
        len = NextMessage(rest, used == 0 ? c.scanned : 0);
        if (len == 0) break;
      }
      const std::string_view message(c.rx.data() + used, len);
      used += len;
      if (len == 0) continue;  // a mark after nothing: no message
      onMessage(c, message, now);
      // Handling the message may have failed the client. close then emptied c.rx and c.marks, so
      // the offsets held here no longer fit, and the link behind the status is gone.
      if (c.fd < 0) return;
    }
    c.rx.erase(0, used);
    // Without marks, the loop ended because the rest holds no prompt, so the next read need not
    // search it again.
    c.scanned = c.rx.size();
    c.marks.erase(c.marks.begin(), c.marks.begin() + static_cast<std::ptrdiff_t>(next_mark));
    for (std::size_t& m : c.marks) m -= used;
  }
  // The status is looked at only after the messages, so a final text that arrived together with
  // the close is still handled first.
  switch (status) {
    case Link::Status::kOk:
      updateEvents(c);
      return;
    case Link::Status::kClosed:
      if (c.step == Step::kQuitting) {
        close(c);
      } else {
        // The incomplete rest of the buffer goes along as the sample, since it often holds the
        // server's last words.
        fail(c,
             "closed by the server while " +
                 std::string(c.step == Step::kWaiting ? "waiting for a reply" : "connected"),
             Plain(c.rx));
      }
      return;
    case Link::Status::kError:
      if (c.step == Step::kQuitting) {
        close(c);
      } else {
        fail(c, c.link->error());
      }
      return;
  }
}

void Worker::onMessage(Client& c, std::string_view message, std::int64_t now) {
  // Without a login there is no dialogue: the first message, whatever it says, puts the client in
  // the game.
  if (options_.login == Login::kNone && c.step == Step::kGreeting) {
    entered(c, now);
    return;
  }
  // Room messages reach only players in the world; before that, the banner also starts on
  // a line of its own.
  bool in_world = c.step >= Step::kEnter && c.step != Step::kClosed;
  // Sorted out before the reply check, as another player's message can arrive while this client
  // waits for its own answer and must not be taken for it.
  if (in_world && IsRoomMessage(message)) {
    ++stats_.room_messages;
    // Gets the raw message, because the stamp is looked up without going through Plain.
    heard(message, now);
    return;
  }
  std::string plain = Plain(message);
  if (c.step == Step::kWaiting) {
    onReply(c, plain, now);
  } else if (c.step == Step::kQuitting || c.step == Step::kReady || c.step == Step::kDone) {
    // Farewell texts, the menu, or nothing a client asked for: not measured.
  } else {
    onDialogue(c, plain, now);
  }
}

// Answers one prompt of the login and moves the step on to the next expected text. In each case a
// return means the message was dealt with, while a break leads to the failure at the end, which
// names the step and keeps the text.
void Worker::onDialogue(Client& c, std::string_view plain, std::int64_t now) {
  // Each message starts a new deadline, so the time-out limits a single step and not the login as
  // a whole.
  c.deadline_ns = now + static_cast<std::int64_t>(options_.timeout_s * 1e9);
  switch (c.step) {
    case Step::kGreeting:
      if (!Has(plain, kAccountQuestion)) break;
      if (options_.login == Login::kCreate) {
        c.creating = true;
        // An empty line at the account question asks for a new account.
        sendLine(c, "\n");
        c.step = Step::kIdQ;
      } else {
        sendLine(c, accountId(c) + "\n");
        c.step = Step::kPasswordQ;
      }
      return;
    case Step::kPasswordQ:
      if (!Has(plain, kPasswordQuestion)) break;
      sendLine(c, options_.password + "\n");
      c.step = Step::kLoginResult;
      return;
    case Step::kLoginResult:
      if (Has(plain, kWelcomeBack)) {
        ++stats_.logged_in;
        // The menu may come in the same message as the welcome or in one of its own; only in the
        // second case is there another step to wait for.
        if (Has(plain, kMenu)) {
          sendLine(c, "1\n");
          c.step = Step::kEnter;
        } else {
          c.step = Step::kMenu;
        }
        return;
      }
      if (Has(plain, kIncorrect)) {
        if (options_.login != Login::kAuto) return fail(c, "login: account or password incorrect");
        // No such account yet (or a wrong password): create it.
        c.creating = true;
        sendLine(c, "\n");
        c.step = Step::kIdQ;
        return;
      }
      if (Has(plain, kAlreadyIn)) return fail(c, "login: account already logged in");
      if (Has(plain, kBadFile)) return fail(c, "login: player file cannot be restored");
      // Tested after the named reasons, so that a message holding both a reason and the question
      // is reported with its reason.
      if (Has(plain, kAccountQuestion)) return fail(c, "login: refused without a message");
      break;
    case Step::kIdQ:
      if (!Has(plain, kIdQuestion)) break;
      sendLine(c, accountId(c) + "\n");
      c.step = Step::kNewPasswordQ;
      return;
    case Step::kNewPasswordQ:
      if (Has(plain, kShortEntry)) return fail(c, "create: account ID too short", plain);
      if (!Has(plain, kNewPasswordQuestion)) break;
      sendLine(c, options_.password + "\n");
      c.step = Step::kVerifyQ;
      return;
    case Step::kVerifyQ:
      if (Has(plain, kShortEntry)) return fail(c, "create: password too short", plain);
      if (!Has(plain, kVerifyQuestion)) break;
      sendLine(c, options_.password + "\n");
      c.step = Step::kNameQ;
      return;
    case Step::kNameQ:
      if (Has(plain, kMismatch)) return fail(c, "create: passwords do not match");
      if (!Has(plain, kNameQuestion)) break;
      sendLine(c, characterName(c) + "\n");
      c.step = Step::kGenderQ;
      return;
    case Step::kGenderQ:
      if (Has(plain, kBadName)) return fail(c, "create: name refused", plain);
      if (!Has(plain, kGenderQuestion)) break;
      sendLine(c, c.number % 2 == 0 ? "f\n" : "m\n");
      c.step = Step::kMenu;
      return;
    case Step::kMenu:
      if (Has(plain, kCreateError)) return fail(c, "create: account exists or cannot be saved");
      if (Has(plain, kSetupError)) return fail(c, "create: account cannot be loaded");
      if (Has(plain, kAlreadyIn)) return fail(c, "create: account already logged in");
      if (!Has(plain, kMenu)) break;
      // Logins whose menu came separately pass through here too; creating keeps them out of the
      // count.
      if (c.creating) ++stats_.created;
      sendLine(c, "1\n");
      c.step = Step::kEnter;
      return;
    case Step::kEnter:
      if (!HasExitsText(plain)) break;
      entered(c, now);
      return;
    case Step::kExits: {
      if (!HasExitsText(plain)) break;
      std::vector<std::string> exits = ParseExits(plain);
      if (exits.empty()) return fail(c, "walk: no exits from here", plain);
      // Spread the clients of one location over its exits.
      const std::string& name = exits[static_cast<std::size_t>(c.number) % exits.size()];
      c.out_dir = std::string(ShortDirection(name));
      c.back_dir = std::string(OppositeDirection(c.out_dir));
      // The place where the exits were read becomes the new home: the next move goes out, the one
      // after it back.
      c.away = false;
      c.rediscover = false;
      // On the first visit this ends the login and must be counted. Later visits come from a
      // refused move, where the client was counted long ago and only resumes its commands.
      if (!c.ready) {
        becomeReady(c);
      } else {
        c.step = Step::kReady;
        c.deadline_ns = 0;
        if (control_.phase.load() == Phase::kRun) sendNext(c, now);
      }
      return;
    }
    default:
      return;
  }
  fail(c, std::string("unexpected text while waiting for ") + stepName(c.step), plain);
}

void Worker::entered(Client& c, std::int64_t now) {
  // Measured from the start of the connect, so it covers the connection, the whole dialogue and
  // the first view of the world.
  stats_.login.Add(static_cast<std::uint64_t>(now - c.connect_ns));
  ++stats_.in_game;
  if (options_.telnet == TelnetMode::kAccept && !c.link->telnet().eor()) {
    // Recorded but not fatal; the client goes on, though readAll in this mode cuts messages only
    // at marks.
    stats_.Error("telnet: the server did not agree to EOR");
  }
  bool walks = options_.mix == Mix::kWalk || options_.mix == Mix::kAll;
  if (walks && options_.login != Login::kNone) {
    // The client is not ready yet and keeps its dialogue slot until the exits are known.
    c.step = Step::kExits;
    sendLine(c, "EXITS\n");
    return;
  }
  if (walks) {
    // With no login there is no world to ask, so a fixed pair of directions stands in for the
    // exits.
    c.out_dir = "N";
    c.back_dir = "S";
  }
  becomeReady(c);
}

// Times another player's SAY from the stamp sendNext put in it. For "says: t5000c7 hello" the
// stamp is "5000c7"; atoll stops at the c and gives 5000, and arrival at 5900 makes a latency of
// 900 ns.
void Worker::heard(std::string_view message, std::int64_t now) {
  constexpr std::string_view kStamp = " says: t";
  const std::size_t at = message.find(kStamp);
  if (at == std::string_view::npos) return;
  std::string_view rest = message.substr(at + kStamp.size());
  const std::size_t end = rest.find(' ');
  if (end == std::string_view::npos) return;
  std::string stamp(rest.substr(0, end));
  const std::int64_t sent = std::atoll(stamp.c_str());
  // Text that merely looks like a stamp yields zero, and a time ahead of this clock cannot be one
  // of ours; both are ignored.
  if (sent <= 0 || sent > now) return;
  const auto latency = static_cast<std::uint64_t>(now - sent);
  stats_.heard.Add(latency);
  // The key includes the speaker, so two clients that speak in the same nanosecond stay apart. The
  // largest latency kept is that of the last listener.
  std::uint64_t& last = stats_.last_heard[std::move(stamp)];
  last = std::max(last, latency);
}

void Worker::becomeReady(Client& c) {
  if (c.number < options_.stall) {
    // From here on this client reads nothing and sends nothing: the server's output to it
    // piles up until the server gives up on it.
    c.stalled = true;
    // The socket stays open but is no longer watched, so its receive buffer fills up. Its end is
    // therefore not noticed here either, and the client stays in kDone until the quit phase closes
    // it.
    epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, c.fd, nullptr);
    c.deadline_ns = 0;
    c.ready = true;
    c.settled = true;
    --dialogues_;
    control_.ready.fetch_add(1);
    control_.settled.fetch_add(1);
    c.step = Step::kDone;
    // Counts as finished at once because it will send no commands; finish only counts clients
    // whose ready flag is already set.
    finish(c);
    return;
  }
  c.step = Step::kReady;
  c.deadline_ns = 0;
  c.ready = true;
  c.settled = true;
  --dialogues_;
  control_.ready.fetch_add(1);
  control_.settled.fetch_add(1);
}

// Reached both from normal ends and from fail. The two flags make each client count once, and only
// if it was counted as ready, so finished cannot exceed ready.
void Worker::finish(Client& c) {
  if (c.ready && !c.finished) {
    c.finished = true;
    control_.finished.fetch_add(1);
  }
}

void Worker::sendNext(Client& c, std::int64_t now) {
  if (options_.count > 0 && c.done >= options_.count) {
    c.step = Step::kDone;
    finish(c);
    return;
  }
  // A move was refused, so the known directions no longer fit the place. Asking for the exits is
  // not counted as a command and adds nothing to the latencies.
  if (c.rediscover && options_.login != Login::kNone) {
    c.step = Step::kExits;
    c.deadline_ns = now + static_cast<std::int64_t>(options_.timeout_s * 1e9);
    sendLine(c, "EXITS\n");
    return;
  }
  // away flips only when a move succeeds, so after a refused move the same direction is still the
  // next one.
  auto move = [&] { sendCommand(c, kMove, c.away ? c.back_dir : c.out_dir, now); };
  auto say = [&] {
    // Stamped with the time and the speaker, so each listener can time its copy.
    sendCommand(c, kSay,
                "SAY t" + std::to_string(NowNs()) + "c" + std::to_string(c.number) +
                    " hello from " + characterName(c),
                now);
  };
  auto getdrop = [&] {
    // holding follows the replies: the client drops only what a GET gave it.
    if (c.holding) {
      sendCommand(c, kDrop, "DROP " + options_.item, now);
    } else {
      sendCommand(c, kGet, "GET " + options_.item, now);
    }
  };
  switch (options_.mix) {
    case Mix::kLook:
    case Mix::kIdle:
      sendCommand(c, kLook, "LOOK", now);
      break;
    case Mix::kWalk:
      move();
      break;
    case Mix::kSay:
      say();
      break;
    case Mix::kGetDrop:
      getdrop();
      break;
    case Mix::kAll:
      // LOOK, out, back, SAY, GET, DROP; a GET that found nothing skips its DROP.
      switch (c.cycle) {
        case 0:
          sendCommand(c, kLook, "LOOK", now);
          break;
        case 1:
        case 2:
          move();
          break;
        case 3:
          say();
          break;
        default:
          // Covers cycles 4 and 5; holding turns the first into GET and the second into DROP.
          getdrop();
          break;
      }
      break;
  }
}

void Worker::sendCommand(Client& c, Kind kind, const std::string& line, std::int64_t now) {
  c.kind = kind;
  // Step and count change before the line is sent: if sending fails, fail sees kWaiting and takes
  // the count back.
  c.step = Step::kWaiting;
  control_.waiting.fetch_add(1);
  // Read afresh, because now may date from before other messages of the same batch were handled,
  // and that delay would be added to the latency.
  c.sent_ns = NowNs();
  c.deadline_ns = now + static_cast<std::int64_t>(options_.timeout_s * 1e9);
  sendLine(c, line + "\n");
}

void Worker::onReply(Client& c, std::string_view plain, std::int64_t now) {
  control_.waiting.fetch_sub(1);
  auto latency = static_cast<std::uint64_t>(now - c.sent_ns);
  stats_.kinds[c.kind].Add(latency);
  stats_.all.Add(latency);
  Phase phase = control_.phase.load(std::memory_order_acquire);
  // Replies that arrive after the run phase still enter the latencies, but not the count that
  // belongs to the measured window.
  if (phase == Phase::kRun) ++stats_.window_commands;
  ++c.done;
  // Without a login any message counts as a good reply, so the texts are not checked.
  bool echo = options_.login == Login::kNone;
  switch (c.kind) {
    case kLook:
      if (!echo && !HasExitsText(plain)) stats_.Error("LOOK: unexpected reply", plain);
      break;
    case kMove:
      if (echo || HasExitsText(plain)) {
        c.away = !c.away;
      } else if (Has(plain, kCantGo)) {
        stats_.Error("move: no exit that way", plain);
        c.rediscover = true;
      } else {
        stats_.Error("move: unexpected reply", plain);
      }
      break;
    case kSay:
      if (!echo && !Has(plain, kSaid)) stats_.Error("SAY: unexpected reply", plain);
      break;
    case kGet:
      if (echo || Has(plain, kPickedUp)) {
        c.holding = true;
      } else if (Has(plain, kEh)) {
        ++stats_.misses;  // someone else holds it: try again
      } else {
        stats_.Error("GET: unexpected reply", plain);
      }
      break;
    case kDrop:
      if (!echo && !Has(plain, kDropped)) stats_.Error("DROP: unexpected reply", plain);
      // Cleared even after an unexpected reply, so that the client goes back to GET and does not
      // repeat a DROP that cannot work.
      c.holding = false;
      break;
    default:
      break;
  }
  if (options_.mix == Mix::kAll) {
    // After a GET at cycle 4 that brought nothing, the round starts again at LOOK; with the item
    // in hand it goes on to 5, the DROP, and then back to 0.
    if (c.kind == kGet && !c.holding) {
      c.cycle = 0;
    } else {
      c.cycle = (c.cycle + 1) % 6;
    }
  }
  c.step = Step::kReady;
  c.deadline_ns = 0;
  if (phase != Phase::kRun) {
    // Idle clients have now answered their closing LOOK, and clients with a fixed count will get
    // no further turn, so both are done.
    if (options_.mix == Mix::kIdle || options_.count > 0) finish(c);
    return;
  }
  // After the last command of a fixed count there is no think time; sendNext is called at once and
  // marks the client done.
  if (options_.think_ms > 0 && !(options_.count > 0 && c.done >= options_.count)) {
    // Think time runs from the reply, not from the send, so a slow server also lowers the rate of
    // commands.
    timers_.emplace_back(now + static_cast<std::int64_t>(options_.think_ms * 1e6),
                         static_cast<int>(&c - clients_.data()));
    std::push_heap(timers_.begin(), timers_.end(), std::greater<>());
    return;
  }
  sendNext(c, now);
}

void Worker::sendLine(Client& c, std::string_view text) {
  if (c.fd < 0) return;
  // Counts the text as given, before the link handles it; what the link reports as sent on the
  // wire is added in close.
  stats_.bytes_out += text.size();
  if (c.link->Send(text) == Link::Status::kError) return fail(c, c.link->error());
  updateEvents(c);
}

void Worker::flushOut(Client& c) {
  if (c.link->Flush() == Link::Status::kError) return fail(c, c.link->error());
  updateEvents(c);
}

// Keeps EPOLLOUT registered only while there is something to write. The epoll set is
// level-triggered, so a writable socket would otherwise wake the loop on every pass. The cached
// want_out saves a system call when nothing changes.
void Worker::updateEvents(Client& c) {
  if (c.fd < 0) return;
  bool want_out = c.step == Step::kConnecting || c.link->WantsWrite();
  if (want_out == c.want_out) return;
  epoll_event ev{};
  ev.events = EPOLLIN | (want_out ? EPOLLOUT : 0u);
  ev.data.u32 = static_cast<std::uint32_t>(&c - clients_.data());
  epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, c.fd, &ev);
  c.want_out = want_out;
}

// Records the error and takes the client out of every count it is in. close comes last because it
// overwrites the step, which the lines before it still need.
void Worker::fail(Client& c, const std::string& what, std::string_view sample) {
  if (c.step == Step::kClosed) return;
  stats_.Error(what, sample);
  if (options_.verbose) {
    std::fprintf(stderr, "client %d: %s%s%s\n", c.number, what.c_str(), sample.empty() ? "" : ": ",
                 Clip(sample).c_str());
  }
  if (c.step == Step::kWaiting) control_.waiting.fetch_sub(1);
  if (!c.settled) {
    c.settled = true;
    // An idle client never took a slot, so none is given back for it.
    if (c.step != Step::kIdle) --dialogues_;
    control_.settled.fetch_add(1);
  }
  finish(c);
  close(c);
}

// Only releases the connection and may be called again on a closed client; the waiting and settled
// counts are left to the caller. The link's totals must be collected before it is destroyed, as
// they are kept nowhere else.
void Worker::close(Client& c) {
  if (c.link) {
    stats_.wire_in += c.link->wire_in();
    stats_.wire_out += c.link->wire_out();
    stats_.gmcp += c.link->telnet().gmcp_messages();
    c.link.reset();
  }
  if (c.fd >= 0) {
    ::close(c.fd);  // also removes it from the epoll set
    c.fd = -1;
    --open_;
  }
  c.step = Step::kClosed;
  c.deadline_ns = 0;
  c.rx.clear();
  c.rx.shrink_to_fit();
  c.marks.clear();
}

void Worker::checkDeadlines(std::int64_t now) {
  for (Client& c : clients_) {
    // A deadline of 0 means no limit, as for clients between two commands.
    if (c.deadline_ns == 0 || c.deadline_ns > now || c.fd < 0) continue;
    if (c.step == Step::kQuitting) {
      // A server that does not close in time after a QUIT is not counted as an error.
      close(c);
    } else if (c.step == Step::kWaiting) {
      fail(c, std::string("time-out waiting for the reply to ") + KindName(c.kind), Plain(c.rx));
    } else {
      fail(c, std::string("time-out waiting for ") + stepName(c.step), Plain(c.rx));
    }
  }
}

}  // namespace loadgen
