#include "client/client.h"

#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cctype>
#include <cerrno>
#include <climits>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "client/gmcp.h"
#include "driver/driver.h"
#include "utils/config/config.h"
#include "utils/log/log.h"
#include "utils/profile/profile.h"
#include "utils/shutdown/shutdown.h"
#include "utils/sync/worldlock.h"
#include "utils/text/colorize.h"
#include "utils/text/fold.h"
#include "utils/text/message.h"
#include "utils/version/version.h"

namespace morvane::client {

namespace {

using Clock = std::chrono::steady_clock;

static_assert(telnet::Telnet::kCarry <= kInputSlack, "a read's bytes must fit the input buffer");
// The line a listing site's crawler sends for the status table as text.
constexpr std::string_view kMsspRequest = "mssp-request";
constexpr std::string_view kLineTooLong = "[RED]That line was too long and was ignored.";
// What a connection hears when others' messages to it are dropped (OthersShare).
constexpr std::string_view kOthersDropped =
    "[RED]Some messages to you were dropped: they came faster than your connection took them.";
// What every connection hears when the server ends, before its goodbye.
constexpr std::string_view kShuttingDown = "[RED]The server is shutting down.";
// What a connection hears when the server restarts under it: a plain one stays, a TLS or
// WebSocket one is closed and must connect again.
constexpr std::string_view kShifting = "[YELLOW]The world shifts around you for a moment...";
constexpr std::string_view kReconnect =
    "[YELLOW]The server is restarting. Please connect again in a moment.";
// A connection without input for this long is idle: its thread hands its allocator cache
// back, so that 10,000 idle players do not each keep the memory their last line freed.
constexpr auto kIdleRelease = std::chrono::seconds(1);
// Without a wake descriptor (the system had none left), the connection's thread looks for
// output queued by others this often.
constexpr auto kWakeless = std::chrono::milliseconds(20);
// The most bytes of a TLS or WebSocket connection read from its socket at once (a
// player's input is small; the buffer lies on the connection's stack, whose pages stay
// resident once touched), and the most decoded input kept in memory once it is taken.
constexpr std::size_t kWireRead = 4 * 1024;
constexpr std::size_t kHeldKept = 4 * 1024;

// Makes a connection's wake descriptor readable. A full counter (never reached) or an
// interrupted write still leaves it readable.
void signal(const Socket& wake) {
  if (!wake.IsOpen()) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(wake.Fd(), &one, sizeof one);
}

// The wake-ups that this thread asked for while it held a world lock, sent once it holds
// none: a room message to 100 listeners then makes no system call while the room is
// locked, and wakes no listener only to have it wait for that lock. Each entry keeps its
// connection's wake descriptor open, however soon that connection ends.
thread_local std::vector<std::shared_ptr<const Socket>> deferredWakes;

void wakeDeferred() {
  for (const std::shared_ptr<const Socket>& w : deferredWakes) signal(*w);
  deferredWakes.clear();
}

// Milliseconds left until `deadline`, rounded up so a wait never ends early, for poll.
int pollTimeout(Clock::time_point deadline) {
  const auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<long long>(ms, INT_MAX));
}

// Whether the peer of the TCP connection `fd` has closed its side (or it is no TCP
// connection): the read side may be shut here, so the state says it, not a read.
bool peerClosed(int fd) {
  tcp_info info{};
  socklen_t len = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return true;
  switch (info.tcpi_state) {
    case TCP_ESTABLISHED:
    case TCP_FIN_WAIT1:
    case TCP_FIN_WAIT2:
      return false;
    default:
      return true;
  }
}

// The count of players in the world, as the entry point hands it over.
std::function<std::int64_t()>& playerCount() {
  static std::function<std::int64_t()> count;
  return count;
}

// When the server started, for MSSP's UPTIME: set while the program initialises.
const std::chrono::system_clock::time_point kStarted = std::chrono::system_clock::now();

// The MSSP status table: the name, the players on line, the start time, the code base and
// the port, then what the operator set (Mssp.* settings), which may replace the name, the
// code base and the protocol flags but not the figures.
std::vector<mssp::Variable> msspStatus() {
  std::vector<mssp::Variable> vars = {
      {"NAME", {"Morvane"}},
      {"PLAYERS", {std::to_string(playerCount() ? playerCount()() : 0)}},
      {"UPTIME",
       {std::to_string(
           std::chrono::duration_cast<std::chrono::seconds>(kStarted.time_since_epoch()).count())}},
      {"CODEBASE", {std::string("Morvane ") + version::kBuildLabel}},
      {"PORT", {config::ListenPort()}},
      {"SSL", {config::ListenTlsPort().empty() ? std::string("0") : config::ListenTlsPort()}},
      {"ANSI", {"1"}},
      {"UTF-8", {"1"}},
      {"GMCP", {"1"}},
      {"MCCP", {"1"}},
      {"MSDP", {"0"}},
  };
  for (const auto& field : config::MsspFields()) {
    // A structured binding cannot be captured by the lambda below in clang 14.
    const auto& name = field.first;
    const auto& value = field.second;
    if (name == "PLAYERS" || name == "UPTIME") continue;
    // Clang 14 cannot capture a structured binding.
    auto same = std::find_if(vars.begin(), vars.end(),
                             [&key = name](const mssp::Variable& v) { return v.name == key; });
    if (same != vars.end()) {
      same->values = {value};
    } else {
      vars.push_back({name, {value}});
    }
  }
  return vars;
}

}  // namespace

void CountPlayersWith(std::function<std::int64_t()> count) { playerCount() = std::move(count); }

void Spawn(Socket conn, Options options) {
  Registry::Place place;
  Connections().Join(HostOf(options.peer.empty() ? PeerText(conn.Fd()) : options.peer), place);
  Serve(std::move(place), std::move(conn), std::move(options));
}

void Serve(Registry::Place place, Socket conn, Options options) {
  // The client's own boundary (serve) catches what its dialogue throws; this one
  // catches what escapes building or closing it, so a connection never ends the process.
  const std::string peer = options.peer.empty() ? PeerText(conn.Fd()) : options.peer;
  try {
    Client c(std::move(conn), std::move(options), std::move(place));
    c.serve();
  } catch (const std::exception& e) {
    MLOG("Error serving connection for: %s, %s", peer, e.what());
  } catch (...) {
    MLOG("Error serving connection for: %s, %s", peer, "unknown exception");
  }
}

Client::Client(Socket conn, Options options, Registry::Place place)
    : conn_(std::move(conn)),
      options_(std::move(options)),
      name_(options_.peer.empty() ? PeerText(conn_.Fd()) : options_.peer),
      place_(std::move(place)),
      member_{[this](std::string_view message) { Notify(message); }, [this] { End(); },
              [this] { HandOver(); }},
      wake_(std::make_shared<const Socket>(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))),
      outbox_(options_.maxQueued),
      othersShare_(options_.maxQueued, options_.othersShare),
      prompt_(kInitialPrompt),
      telnet_(config::TelnetNegotiate(), msspStatus,
              Extras{config::TelnetMtts(), config::TelnetCharset(), config::TelnetNewEnviron()},
              options_.transport) {
  outbox_.SetLink(options_.link.get());
  auto framing = std::make_unique<TelnetEncoder>();
  framing_ = framing.get();
  outbox_.SetEncoder(std::move(framing));
}

Client::~Client() = default;

std::string Client::Prompt(std::string newPrompt) {
  sync::MutexLock lock(promptMutex_);
  std::swap(prompt_, newPrompt);
  return newPrompt;
}

Client::Look Client::look() const {
  sender::Preferences prefs;
  Look l;
  {
    sync::MutexLock lock(promptMutex_);
    prefs = prefs_;
    // Without the prompt a message still ends at a line end; the goodbye's own prompt
    // stays.
    l.ending = prefs.prompt || prompt_ != kInitialPrompt ? std::string_view(prompt_) : "\n";
  }
  l.plain = !prefs.colour || prefs.screenReader;
  l.width = prefs.width != 0 ? prefs.width : width_.load(std::memory_order_relaxed);
  return l;
}

void Client::Send(std::string_view format, std::span<const text::Arg> args) {
  if (isBailing()) return;
  const Look l = look();
  deliver(text::Render(text::Compose(format, l.ending, args), l.plain, l.width));
}

sender::Preferences Client::GetPreferences() const {
  sync::MutexLock lock(promptMutex_);
  return prefs_;
}

void Client::SetPreferences(const sender::Preferences& p) {
  sync::MutexLock lock(promptMutex_);
  prefs_ = p;
}

void Client::SendShared(sender::Shared& message) {
  if (isBailing()) return;
  const Look l = look();
  std::string key = l.plain ? "plain " : "colour ";
  key += std::to_string(l.width);
  key += ' ';
  key += l.ending;
  deliver(message.Rendered(key, [&] {
    return text::Render(text::Compose(message.Text(), l.ending, {}), l.plain, l.width);
  }));
}

void Client::deliver(std::string wire) {
  if (std::this_thread::get_id() != owner_.load()) {
    switch (othersShare_.Judge(outbox_.Queued(), wire.size())) {
      case OthersShare::Verdict::kQueue:
        break;
      case OthersShare::Verdict::kDropWithNotice: {
        const Look l = look();
        queue(text::Render(text::Compose(kOthersDropped, l.ending, {}), l.plain, l.width));
        return;
      }
      case OthersShare::Verdict::kDrop:
        return;
    }
  }
  queue(std::move(wire));
}

void Client::queue(std::string wire, Encoder::Part part) {
  const Outbox::Pushed pushed = outbox_.Push(std::move(wire), part);
  if (pushed == Outbox::Pushed::kFull) {
    // The peer has fallen too far behind: it ends as on a failed write, and its own
    // thread learns of it now, not at its next input.
    bailing(Error("write: output queue full"));
    wake();
    return;
  }
  // Only the connection's own thread writes its socket: on its way back to its wait for
  // input (read), so that everything one line produced (replies, room data, the prompt's
  // mark) leaves in one write. Any other thread queues and wakes it, once it holds no
  // world lock (deferredWakes).
  const std::thread::id owner = owner_.load();
  if (std::this_thread::get_id() == owner) return;
  if (owner != std::thread::id() || sync::WorldLock::Held() > 0) {
    if (pushed != Outbox::Pushed::kFirst) return;
    if (sync::WorldLock::Held() == 0) {
      wake();
      return;
    }
    deferredWakes.push_back(wake_);
    sync::WorldLock::AfterLast(&wakeDeferred);
    return;
  }
  // Nobody serves the connection (yet): the sender writes, as no world lock is held.
  write(Outbox::Wait::kUntilEmpty, options_.write);
}

void Client::write(Outbox::Wait wait, std::chrono::milliseconds noProgress) {
  // Checked in the sanitizer and debug builds: once the connection is served, a write from
  // another thread could hold that thread up for as long as the peer does not read.
  assert(owner_.load() == std::thread::id() || owner_.load() == std::this_thread::get_id());
  if (Error err = outbox_.Write(conn_.Fd(), wait, noProgress)) bailing(std::move(err));
}

void Client::flush() {
  // At most the goodbye's wait without the peer taking a byte: a peer that stopped
  // reading holds up the end of its connection no longer than that.
  if (pending() && !isBailing()) {
    write(Outbox::Wait::kUntilEmpty, std::min(options_.write, options_.goodbye));
  }
}

bool Client::pending() const {
  return outbox_.Waiting() || (options_.link && options_.link->Owes());
}

Error Client::feed(std::string_view wire) {
  bool ended = false;
  Error err = options_.link->Feed(wire, held_, ended);
  if (ended) linkEnded_ = true;
  return err;
}

void Client::closeLink(bool restarting) {
  if (!options_.link) return;
  options_.link->Close(restarting);
  flush();
}

void Client::wake() { signal(*wake_); }

void Client::Notify(std::string_view message) { Send(message); }

void Client::End() {
  ending_ = true;
  // Wakes the input loop: its read ends as at the end of the stream. The place is
  // detached before the connection closes, so the descriptor is still this one's. A
  // TLS or WebSocket stream is only woken: its peer still answers the goodbye (a socket
  // shut for reading would reset the connection at that answer).
  if (options_.link) {
    wake();
  } else {
    ::shutdown(conn_.Fd(), SHUT_RD);
  }
}

void Client::HandOver() {
  handingOver_ = true;
  wake();
}

void Client::park() {
  handover::Gate& gate = handover::Current();
  if (options_.transport != Transport::kTelnet) {
    // The notice goes out with the stream's goodbye; the player stays where it is until
    // the process image is replaced.
    Send(kReconnect);
    closeLink(true);
    if (!isBailing()) drain();
    ::shutdown(conn_.Fd(), SHUT_RDWR);
    gate.Park(std::nullopt);
    handingOver_ = false;
    return;
  }
  Send(kShifting);
  const bool compressed = telnet_.EndCompression();
  afterTelnet();
  // Written at once by this thread, which holds no lock: whatever still waits would be
  // lost, and a compressed stream cut short, so such a connection is not handed over.
  flush();
  std::optional<handover::Connection> c;
  if (!isBailing() && !outbox_.Waiting()) {
    c = handover::Connection{
        conn_.Fd(),       name_,      driver_->Where(),           driver_->Account(),
        telnet_.Save(),   compressed, std::string(input_.Held()), GetPreferences(),
        screenReaderSeen_};
  }
  gate.Park(std::move(c));
  handingOver_ = false;
  if (compressed) {
    telnet_.OfferCompressionAgain();
    afterTelnet();
  }
}

void Client::resume() {
  const handover::Connection& r = *options_.resume;
  telnet_.Restore(r.telnet);
  SetPreferences(r.prefs);
  screenReaderSeen_ = r.screenReaderSeen;
  if (r.compressAgain) telnet_.OfferCompressionAgain();
  // Greeted again from the start: what is typed shows again.
  if (r.stage == driver::Stage::kLogin) telnet_.Echo(true);
  afterTelnet();
  driver_ = driver::Driver::Resume(*this, name_, r.stage, r.account);
  // Lines typed while the server restarted run now; a half-typed line waits for the rest.
  if (r.stage != driver::Stage::kLogin && !r.pending.empty()) {
    const std::span<char> free = input_.Free();
    const std::size_t n = std::min(free.size(), r.pending.size());
    std::copy_n(r.pending.data(), n, free.data());
    input_.Commit(n);
    runLines();
  }
}

void Client::serve() {
  owner_.store(std::this_thread::get_id());
  place_.Attach(member_);
  const int fd = conn_.Fd();
  // Keep-alive finds dead peers; linger zero makes close reset the connection; Nagle's
  // algorithm stays on unless the settings turn it off. A failure to set an option (a
  // socket pair has no Nagle) changes nothing else.
  const int on = 1;
  const int noDelay = config::ListenNoDelay() ? 1 : 0;
  const linger reset{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);

  bool failed = false;
  try {
    receiver();
  } catch (const std::exception& e) {
    MLOG("Error serving connection for: %s, %s", name_, e.what());
    failed = true;
  } catch (...) {
    MLOG("Error serving connection for: %s, %s", name_, "unknown exception");
    failed = true;
  }
  if (failed) {
    // The account must still be released; nothing more is sent to this client.
    bailing(Error("connection failed"));
    try {
      if (driver_) driver_->Logout();
    } catch (...) {
      MLOG("Error releasing login for: %s", name_);
    }
  } else if (Error err = bailed()) {
    MLOG("Comms error for: %s, %s", name_, err);
    // A close from a WebSocket peer is answered already: the peer closes next.
    if (options_.link && options_.link->Lingers()) drain();
  } else {
    Prompt("\n");
    Send("[YELLOW]Bye Bye[WHITE]\n");
    // A compressed stream ends whole before the close.
    if (framing_->Compressing()) queue("", Encoder::Part::kEndCompression);
    flush();
    closeLink(false);
    // With linger zero the close resets the connection and throws away whatever the
    // peer has not yet acknowledged, the goodbye included: let it reach the peer first.
    if (!isBailing()) drain();
  }
  if (!telnetLogged_ && telnet_.Worth()) logTelnet();
  // No End may reach the descriptor once it is closed.
  place_.Detach();
  close();
}

void Client::receiver() {
  const Clock::time_point loginBy = Clock::now() + options_.login;
  // Stream bytes that came with the handshake or the upgrade.
  if (options_.link) {
    if (Error err = feed({})) bailing(std::move(err));
  }
  if (options_.resume) {
    resume();
  } else {
    telnet_.Open();
    afterTelnet();
    awaitTelnet();
    driver_ = driver::Driver::New(*this, name_);
    // Lines typed while the greeting waited.
    runLines();
  }
  while (!isBailing() && !driver_->IsQuitting() && !ending_) {
    if (handingOver_) {
      park();
      continue;
    }
    Clock::time_point deadline = Clock::now() + options_.idle;
    const bool loggingIn = options_.login.count() > 0 && !driver_->ReachedMenu();
    if (loggingIn) deadline = std::min(deadline, loginBy);
    const ReadResult r = read(input_.Free(), deadline);
    // Asked to end: whatever the read brought is not processed.
    if (ending_) break;
    // Telnet commands leave the bytes read before lines are cut: they never end a line
    // and never count against the buffer.
    const std::size_t n = r.n > 0 ? telnet_.Receive(input_.Room(), r.n) : 0;
    if (r.n > 0) afterTelnet();
    if (n > 0) {
      input_.Commit(n);
      runLines();
    }
    if (r.timedOut) {
      Prompt("\n");
      Send("");
      driver_->Logout();
      Send("\n\n[RED]Idle connection terminated by server.");
      if (loggingIn && Clock::now() >= loginBy) {
        MLOG("Closing connection that did not log in in time for: %s", name_);
      } else {
        MLOG("Closing idle connection for: %s", name_);
      }
      break;
    }
    if (r.err) bailing(r.err);
  }
  // Ended because the server is ending: the user hears why before leaving the game.
  if (ending_ && shutdown::Requested()) Send(kShuttingDown);
  driver_->Logout();
}

bool Client::runLines() {
  // A hand-over asked for stops before the next line: the lines held go along with it.
  for (Cut cut; !handingOver_ && (cut = input_.Next(line_)) != Cut::kNone;) {
    // No part of a line too long ever arrives: the player is told once.
    if (cut == Cut::kTooLong) {
      // The peer did not show the line end of a hidden line either.
      if (telnet_.Hidden()) queue("\r\n", Encoder::Part::kCommand);
      Send(kLineTooLong);
      continue;
    }
    // A listing site's crawler asks for the status table as text at the account
    // question; the dialogue stays where it was.
    if (line_ == kMsspRequest && !config::MsspFields().empty() && driver_->AtAccountQuestion()) {
      MLOG("MSSP request as text from: %s", name_);
      queue(mssp::Text(msspStatus()), Encoder::Part::kCommand);
      continue;
    }
    // The peer did not show the line end of a hidden line either.
    if (telnet_.Hidden()) queue("\r\n", Encoder::Part::kCommand);
    driver_->Process(line_);
    // Lines behind the one that ended the dialogue are not processed.
    if (driver_->IsQuitting()) return false;
  }
  return true;
}

void Client::awaitTelnet() {
  const auto wait =
      std::chrono::duration_cast<std::chrono::milliseconds>(config::TelnetGreetingWait());
  if (!config::TelnetNegotiate() || wait.count() <= 0) return;
  const Clock::time_point until = Clock::now() + wait;
  while (!isBailing() && !ending_ && !telnet_.Settled()) {
    const ReadResult r = read(input_.Free(), until);
    const std::size_t n = r.n > 0 ? telnet_.Receive(input_.Room(), r.n) : 0;
    if (r.n > 0) afterTelnet();
    if (r.err) bailing(r.err);
    // A user typing (or a client that speaks no Telnet) waits no longer.
    if (n > 0) {
      input_.Commit(n);
      return;
    }
    if (r.timedOut) return;
  }
}

void Client::afterTelnet() {
  for (Piece& p : telnet_.TakeOutput()) {
    if (isBailing()) break;
    queue(std::move(p.bytes), p.kind);
  }
  width_.store(telnet_.Width(), std::memory_order_relaxed);
  if (telnet_.GmcpGeneration() != takenGeneration_) {
    takenGeneration_ = telnet_.GmcpGeneration();
    sync::MutexLock lock(dataMutex_);
    taken_.on = telnet_.GmcpOn();
    taken_.all = !telnet_.SupportsSaid();
    taken_.packages = telnet_.Supports();
  }
  framing_->SetEscape(telnet_.Escape());
  framing_->SetMark(telnet_.Mark());
  // A client that announces a screen reader gets its output from now on; the player may
  // still turn it off.
  if (!screenReaderSeen_ && telnet_.ScreenReader()) {
    screenReaderSeen_ = true;
    sync::MutexLock lock(promptMutex_);
    prefs_.screenReader = true;
  }
  if (!telnetLogged_ && telnet_.Worth() && telnet_.Settled()) logTelnet();
}

void Client::logTelnet() {
  telnetLogged_ = true;
  MLOG("Telnet for: %s: %s; via %s", name_, telnet_.Summary(), TransportName(options_.transport));
}

void Client::Echo(bool on) {
  telnet_.Echo(on);
  afterTelnet();
}

bool Client::TakesData(std::string_view package) const {
  std::string lower(package);
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  sync::MutexLock lock(dataMutex_);
  return taken_.on && (taken_.all || taken_.packages.contains(lower));
}

void Client::SendData(std::string_view message, std::string_view json) {
  {
    sync::MutexLock lock(dataMutex_);
    if (!taken_.on) return;
  }
  queue(gmcp::Encode(message, json), Encoder::Part::kCommand);
}

Client::ReadResult Client::read(std::span<char> into, Clock::time_point deadline) {
  const int fd = conn_.Fd();
  const Clock::time_point idle = Clock::now() + kIdleRelease;
  bool released = false;
  for (;;) {
    if (handingOver_ || ending_) return ReadResult{};
    // Output queued by this thread's last line, or by others since the last wake.
    if (pending()) write(Outbox::Wait::kNo, options_.write);
    // A failed write, or a peer too far behind: the input loop ends the connection.
    if (isBailing()) return ReadResult{};
    // Input the link decoded already comes first; the end the peer sent after it.
    if (!held_.empty()) {
      const std::size_t n = std::min(into.size(), held_.size());
      std::copy_n(held_.data(), n, into.data());
      held_.erase(0, n);
      if (held_.empty() && held_.capacity() > kHeldKept) std::string().swap(held_);
      return ReadResult{n, false, Error()};
    }
    if (linkEnded_) return ReadResult{0, false, Error("EOF")};
    const bool waiting = pending();
    if (waiting && Clock::now() >= outbox_.StalledSince() + options_.write) {
      bailing(Error("write: i/o timeout"));
      return ReadResult{};
    }
    int timeout = pollTimeout(deadline);
    if (timeout == 0 && Clock::now() >= deadline) return ReadResult{0, true, Error()};
    if (!released) timeout = std::min(timeout, pollTimeout(idle));
    if (waiting) timeout = std::min(timeout, pollTimeout(outbox_.StalledSince() + options_.write));
    if (!wake_->IsOpen()) timeout = std::min(timeout, pollTimeout(Clock::now() + kWakeless));
    pollfd p[2] = {{fd, static_cast<short>(POLLIN | (waiting ? POLLOUT : 0)), 0},
                   {wake_->Fd(), POLLIN, 0}};
    const int rc = ::poll(p, wake_->IsOpen() ? 2 : 1, timeout);
    if (rc < 0) {
      if (errno == EINTR) continue;
      return ReadResult{0, false, Error::FromErrno(errno, "read")};
    }
    if (rc == 0) {
      if (!released && Clock::now() >= idle) {
        released = true;
        profile::ReleaseThreadCache();
      }
      continue;  // the loop's first checks end the wait at a deadline
    }
    if (p[1].revents != 0) {
      std::uint64_t count = 0;
      [[maybe_unused]] const ssize_t n = ::read(wake_->Fd(), &count, sizeof count);
    }
    if ((p[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    if (options_.link) {
      char wire[kWireRead];
      const ssize_t got = ::recv(fd, wire, sizeof wire, MSG_DONTWAIT);
      if (got > 0) {
        if (Error err = feed(std::string_view(wire, static_cast<std::size_t>(got)))) {
          return ReadResult{0, false, std::move(err)};
        }
        continue;  // the loop's first checks hand out what it carried
      }
      if (got == 0) return ReadResult{0, false, Error("EOF")};
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return ReadResult{0, false, Error::FromErrno(errno, "read")};
    }
    const ssize_t n = ::recv(fd, into.data(), into.size(), MSG_DONTWAIT);
    if (n > 0) return ReadResult{static_cast<std::size_t>(n), false, Error()};
    if (n == 0) return ReadResult{0, false, Error("EOF")};
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    return ReadResult{0, false, Error::FromErrno(errno, "read")};
  }
}

void Client::drain() {
  const int fd = conn_.Fd();
  if (::shutdown(fd, SHUT_WR) != 0) return;
  const auto deadline = Clock::now() + options_.goodbye;
  const bool lingers = options_.link && options_.link->Lingers();
  char scratch[kBufferSize];
  for (;;) {
    int queued = 0;
    // Bytes sent but not yet acknowledged by the peer.
    if (::ioctl(fd, SIOCOUTQ, &queued) != 0) return;
    if (queued == 0 && (!lingers || peerClosed(fd))) return;
    if (Clock::now() >= deadline) return;
    // After End a plain connection's read side is shut and always readable: only wait.
    pollfd p{fd, static_cast<short>(ending_ && !options_.link ? 0 : POLLIN), 0};
    const int rc = ::poll(&p, 1, std::min(10, pollTimeout(deadline)));
    if (rc < 0 && errno != EINTR) return;
    if (rc > 0) {
      // Input after the goodbye is ignored; the peer closing its side ends the wait.
      const ssize_t n = ::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT);
      if (n == 0) return;
      if (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return;
    }
  }
}

void Client::close() {
  Error err;
  {
    // Writers still in progress finish first, and none starts afterwards, so no write
    // can reach a descriptor number that the system has handed to a new connection.
    outbox_.Stop();
    bailing(Error("use of closed network connection"));
    err = conn_.Close();
  }
  if (err) {
    MLOG("Error closing socket for: %s, %s", name_, err);
  } else {
    MLOG("Clean player exit, socket closed for: %s", name_);
  }
}

bool Client::isBailing() {
  sync::MutexLock lock(bailMutex_);
  return static_cast<bool>(bail_);
}

void Client::bailing(Error err) {
  sync::MutexLock lock(bailMutex_);
  if (!bail_) bail_ = std::move(err);
}

Error Client::bailed() {
  sync::MutexLock lock(bailMutex_);
  return bail_;
}

}  // namespace morvane::client
