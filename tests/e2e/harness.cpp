/*
 * Runs the server binary in a fresh temporary directory, follows it through its log and talks to
 * it over TCP sockets. The constructor picks the port and writes the settings, Launch spawns the
 * process, and Start polls the log for the accepting line, whose port Connect then uses. The waits
 * and counts read the log through Log, which also empties the log pipe when there is one. The end
 * of the process is recorded in reap, which clears the pid. On the client side, fill appends to
 * one buffer that the reads share, so bytes beyond what ReadUntil or ReadExact returned stay for
 * the next read.
 */
#include "e2e/harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <system_error>
#include <thread>

#include "utils/text/colorize.h"
#include "utils/text/fold.h"

extern char** environ;

namespace morvane::e2e {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The web and TLS listeners log "Accepting web connections" and "Accepting TLS connections", which
// this text does not match, so Start reads the plain listener's port.
constexpr std::string_view kAccepting = "Accepting connections on: ";

// Rounds up, so 0.3 ms left becomes 1 and poll still waits; 0 comes back only once the deadline is
// reached, which the read loops take as the time being up.
int msLeft(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<Millis>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(left);
}

void writeFile(const fs::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::size_t count(std::string_view hay, std::string_view needle) {
  // An empty needle matches without moving `at` forward, so the loop below would never end.
  // Matches do not overlap: "aa" occurs twice in "aaaa".
  if (needle.empty()) return 0;
  std::size_t n = 0;
  for (std::size_t at = hay.find(needle); at != std::string_view::npos;
       at = hay.find(needle, at + needle.size())) {
    ++n;
  }
  return n;
}

}  // namespace

namespace {

// Whether a listening socket could be bound to 127.0.0.1:port now.
bool bindable(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  // Bound without SO_REUSEADDR, so a port with connections still in TIME_WAIT counts as taken too.
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// The first port of the range the system hands to outgoing connections.
int ephemeralLow() {
  std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
  int low = 0;
  if (!(in >> low) || low <= 0) low = 32768;
  return low;
}

}  // namespace

int FreePort() {
  // Ports below the range of outgoing connections: the many clients the tests open can
  // never take a port between a test choosing it and its server binding it. Tests run as
  // parallel processes, so each starts at a random place and walks on from there.
  constexpr int kFirst = 10000;
  static std::mutex mutex;
  static int next = -1;
  const int low = ephemeralLow();
  // With low at 32768 the span is 22768 and the ports run from 10000 to 32767. A span above 1000
  // also means that the 1000 tries below never probe one port twice.
  if (low > kFirst + 1000) {
    std::lock_guard lock(mutex);
    const int span = low - kFirst;
    // The remainder is taken unsigned, since a negative one would give a port below kFirst.
    if (next < 0) next = static_cast<int>(std::random_device{}() % static_cast<unsigned>(span));
    for (int tries = 0; tries < 1000; ++tries) {
      const int port = kFirst + next;
      // Moves on before probing, so the next call in this process starts at another port even
      // while the one returned here is still unbound.
      next = (next + 1) % span;
      if (bindable(port)) return port;
    }
  }
  // Let the system choose.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  int port = 0;
  // Port 0 asks the system for a free port and getsockname tells which one it gave; if either call
  // fails, the result stays 0.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

std::string Wire(std::string_view markup, std::string_view prompt) {
  std::string msg = "\x1b[37m";
  msg += markup;
  msg += prompt;
  // The carriage returns are added after folding, so that line breaks made by the folding get one
  // as well. The "\n" in the default prompt becomes the "\r\n" of kPrompt, which ReadReply waits
  // for.
  const std::string folded = text::Fold(text::Colorize(msg), 80);
  std::string out;
  for (const char c : folded) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// ---------------------------------------------------------------------------------------
// Server

Server::Server(ServerOptions options) : options_(std::move(options)) {
  std::string tmpl = (fs::temp_directory_path() / "morvane-e2e-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so it needs a writable string, which then holds
  // the directory's real name.
  if (::mkdtemp(tmpl.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp");
  }
  dir_ = tmpl;
  log_ = dir_ / "server.log";
  if (options_.listenPort.empty()) options_.listenPort = std::to_string(FreePort());

  if (options_.writeConfig) {
    std::ostringstream cfg;
    cfg << "// Written by the end-to-end harness.\n"
        << "Listen.Address: " << options_.listenAddress << "\n"
        << "Listen.Port: " << options_.listenPort << "\n"
        << "Data.Dir: .\n"
        << "Stats.Rate: " << options_.statsRate << "\n"
        << "Account.Id.Min: " << options_.accountIdMin << "\n"
        << "Account.Password.Min: " << options_.accountPasswordMin << "\n";
    // Values go in unchecked, so a test can hand the server a setting it must refuse, such as port
    // 99999.
    for (const auto& [name, value] : options_.extra) cfg << name << ": " << value << "\n";
    cfg << "%%\n";
    writeFile(dir_ / "config.mrj", cfg.str());
  }
  if (options_.playersDir) fs::create_directory(dir_ / "players");
  for (const auto& [name, content] : options_.files) writeFile(dir_ / name, content);
  // Copied after `files` and overwriting, so a name given in both ends up with the repository's
  // content.
  for (const auto& name : options_.bundled) {
    fs::copy_file(fs::path(MORVANE_SOURCE_DIR) / "data" / name, dir_ / name,
                  fs::copy_options::overwrite_existing);
  }
}

Server::~Server() {
  // The server must be gone before its directory is removed, or it could still write there. The
  // error code overload keeps a failed removal from throwing out of the destructor.
  Kill();
  if (logPipe_ >= 0) ::close(logPipe_);
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

::testing::AssertionResult Server::Launch() {
  if (pid_ > 0) return ::testing::AssertionFailure() << "server already started";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, dir_.c_str());
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  int pipeEnds[2] = {-1, -1};
  // The read end is non-blocking so that Log can empty the pipe and return instead of waiting for
  // more. Both ends are close-on-exec; the copy that dup2 puts on standard error is not, so the
  // server keeps that one.
  if (options_.logPipe) {
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
      return ::testing::AssertionFailure() << "pipe: " << std::strerror(errno);
    }
    ::fcntl(pipeEnds[0], F_SETFL, O_NONBLOCK);
    ::fcntl(pipeEnds[1], F_SETPIPE_SZ, 4096);
    writeFile(log_, "");
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDERR_FILENO);
  } else {
    // Truncating at launch keeps Start from finding an accepting line left by an earlier run in
    // the same directory.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
  }
  // Nothing else of the test runner's: descriptors it inherited from its own parent
  // would leave holes in the server's descriptor numbers, which the limits tests count.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  // A bare program name: the server's own search paths then all lie in its working
  // directory, never in the repository's data/.
  char arg0[] = "morvane";
  char* argv[] = {arg0, nullptr};
  const std::string binary = options_.binary.empty() ? MORVANE_BINARY : options_.binary;
  const int rc = posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (options_.logPipe) {
    ::close(pipeEnds[1]);
    // Stored even when the spawn failed, so the destructor closes it in either case.
    logPipe_ = pipeEnds[0];
  }
  if (rc != 0) {
    // A failed posix_spawn leaves the pid unspecified; -1 stops Kill and reap from acting on it.
    // The error is the return value, not errno.
    pid_ = -1;
    return ::testing::AssertionFailure() << "posix_spawn " << binary << ": " << std::strerror(rc);
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult Server::Start(Millis timeout) {
  if (auto r = Launch(); !r) return r;
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const std::string log = Log();
    const std::size_t at = log.find(kAccepting);
    const std::size_t eol = at == std::string::npos ? at : log.find('\n', at);
    if (eol != std::string::npos) {
      const std::string addr = log.substr(at + kAccepting.size(), eol - at - kAccepting.size());
      port_ = std::atoi(addr.substr(addr.rfind(':') + 1).c_str());
      return ::testing::AssertionSuccess();
    }
    if (!Running()) {
      return ::testing::AssertionFailure() << "server exited before listening; log:\n" << log;
    }
    if (Clock::now() >= deadline) {
      return ::testing::AssertionFailure() << "server not listening in time; log:\n" << log;
    }
    std::this_thread::sleep_for(5ms);
  }
}

std::string Server::Log() const {
  if (logPipe_ >= 0) {
    // Moves what the pipe holds into server.log, so the file has the whole output in both modes.
    // `out` is closed at the end of this block, which flushes it before `in` reads the file.
    std::ofstream out(log_, std::ios::binary | std::ios::app);
    char buf[4096];
    ssize_t n;
    while ((n = ::read(logPipe_, buf, sizeof buf)) > 0) out.write(buf, n);
  }
  std::ifstream in(log_, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool Server::WaitForLog(std::string_view needle, Millis timeout, std::size_t n) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // Counts over the whole log, so lines written before the call count towards `n`. The check
    // comes before the deadline, so even a zero timeout gets one look.
    if (count(Log(), needle) >= n) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
}

std::size_t Server::CountLog(std::string_view needle) const { return count(Log(), needle); }

bool Server::reap(bool block) {
  if (pid_ <= 0) return true;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  // Zero comes only from WNOHANG and means that the server is still running.
  if (r == 0) return false;
  if (r == pid_) {
    // A server ended by a signal leaves status_ unset, which is why WaitExit returns nothing for
    // it.
    if (WIFEXITED(status)) status_ = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) signal_ = WTERMSIG(status);
  }
  // Cleared even when waitpid failed: the system may give a reaped pid to another process, which
  // Kill must not hit.
  pid_ = -1;
  return true;
}

bool Server::Running() { return !reap(false); }

std::optional<int> Server::WaitExit(Millis timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!reap(false)) {
    if (logPipe_ >= 0) Log();  // a server that ends writes its last lines first
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(5ms);
  }
  return status_;
}

void Server::Kill() {
  // Passing -1 to kill would signal every process this user may signal.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  reap(true);
}

std::unique_ptr<Client> Server::Connect(const std::string& source) {
  // port_ is 0 until Start has seen the accepting line, so Launch alone is not enough for this.
  return std::make_unique<Client>(port_, "127.0.0.1", source);
}

// ---------------------------------------------------------------------------------------
// Client

Client::Client(int port, const std::string& host, const std::string& source) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  if (!source.empty()) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    if (::inet_pton(AF_INET, source.c_str(), &from.sin_addr) != 1 ||
        ::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  // inet_pton takes numeric addresses only; a host name leaves the client unconnected.
  if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1 ||
      ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

Client::~Client() { Close(); }

bool Client::Send(std::string_view bytes) {
  if (fd_ < 0) return false;
  while (!bytes.empty()) {
    // Without MSG_NOSIGNAL, sending to a connection the server has closed could kill the test
    // process with SIGPIPE. A short write goes round the loop with the rest.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool Client::fill(Millis timeout) {
  if (fd_ < 0 || ended_) return false;
  pollfd p{fd_, POLLIN, 0};
  int rc;
  do {
    rc = ::poll(&p, 1, static_cast<int>(timeout.count()));
  } while (rc < 0 && errno == EINTR);
  if (rc <= 0) return false;
  char buf[4096];
  const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
  if (n > 0) {
    pending_.append(buf, static_cast<std::size_t>(n));
    return true;
  }
  // Nothing was read, but the connection has not ended, so the caller may try again until its
  // deadline.
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  ended_ = true;
  // A return of 0 is an orderly end of stream; errors other than ECONNRESET also set ended_ but
  // not reset_.
  reset_ = n < 0 && errno == ECONNRESET;
  return false;
}

std::optional<std::string> Client::ReadUntil(std::string_view needle, Millis timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // The buffer is searched before the end and the deadline are checked, so bytes already
    // received still answer after the server has closed.
    const std::size_t at = pending_.find(needle);
    if (at != std::string::npos) {
      std::string out = pending_.substr(0, at + needle.size());
      pending_.erase(0, at + needle.size());
      return out;
    }
    if (ended_ || msLeft(deadline) == 0) return std::nullopt;
    fill(Millis(msLeft(deadline)));
  }
}

std::optional<std::string> Client::ReadExact(std::size_t n, Millis timeout) {
  const auto deadline = Clock::now() + timeout;
  while (pending_.size() < n) {
    if (ended_ || msLeft(deadline) == 0) return std::nullopt;
    fill(Millis(msLeft(deadline)));
  }
  std::string out = pending_.substr(0, n);
  pending_.erase(0, n);
  return out;
}

std::string Client::ReadToEnd(Millis timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!ended_ && msLeft(deadline) > 0) fill(Millis(msLeft(deadline)));
  // Returns what arrived on a timeout as well, and leaves the buffer empty.
  return std::exchange(pending_, std::string());
}

std::string Client::ReadFor(Millis period) {
  const auto deadline = Clock::now() + period;
  while (!ended_ && msLeft(deadline) > 0) fill(Millis(msLeft(deadline)));
  // Comes back before the period is over if the server ends the connection.
  return std::exchange(pending_, std::string());
}

void Client::HalfClose() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

void Client::Close() {
  if (fd_ >= 0) ::close(fd_);
  // Makes a second Close do nothing, such as the destructor's after Abort; the number may belong
  // to another descriptor by then.
  fd_ = -1;
}

void Client::Abort() {
  if (fd_ < 0) return;
  // Linger on with zero seconds makes close drop unsent data and send a reset, so it must be set
  // before Close.
  const linger reset{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  Close();
}

}  // namespace morvane::e2e
