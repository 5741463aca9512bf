#include "server/handover.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/client.h"
#include "client/handover.h"
#include "client/registry.h"
#include "entities/location/location.h"
#include "entities/mobile/player/playerlist.h"
#include "entities/world/world.h"
#include "state/state.h"
#include "utils/config/config.h"
#include "utils/errors/error.h"
#include "utils/log/log.h"
#include "utils/restart/restart.h"
#include "utils/text/colorize.h"

namespace morvane::server {

namespace {

using Clock = std::chrono::steady_clock;

// The command-line argument that names the record's descriptor.
constexpr std::string_view kHandOverArg = "--hand-over=";
// The longest the connections get to stop and report; one still busy after it (a
// stalled peer, a password check waiting) is closed by the exec.
constexpr auto kParkWait = std::chrono::seconds(5);

constexpr std::string_view kCannotServe =
    "[RED]The server could not restart. Please connect again later.";

// The connections of the record read at start-up, for Resume.
std::vector<client::handover::Connection>& takenOver() {
  static std::vector<client::handover::Connection> connections;
  return connections;
}

void setCloseOnExec(int fd, bool on) {
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags < 0) return;
  ::fcntl(fd, F_SETFD, on ? flags | FD_CLOEXEC : flags & ~FD_CLOEXEC);
}

// Every open descriptor closes on exec, whoever opened it (a library may not have asked).
void closeAllOnExec() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return;
  const int own = ::dirfd(dir);
  while (const dirent* e = ::readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(e->d_name, &end, 10);
    if (*end != '\0' || end == e->d_name || fd == own || fd <= STDERR_FILENO) continue;
    setCloseOnExec(static_cast<int>(fd), true);
  }
  ::closedir(dir);
}

// An anonymous memory file holding `text`, sealed, read from its start; -1 on failure.
int recordFile(const std::string& text, Error& err) {
  const int fd = ::memfd_create("morvane-hand-over", MFD_ALLOW_SEALING);
  if (fd < 0) {
    err = Error::FromErrno(errno, "memfd_create");
    return -1;
  }
  for (std::size_t at = 0; at < text.size();) {
    const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err = Error::FromErrno(errno, "write hand-over record");
      ::close(fd);
      return -1;
    }
    at += static_cast<std::size_t>(n);
  }
  ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
  ::lseek(fd, 0, SEEK_SET);
  return fd;
}

// Tells every member of the staff in the game.
void tellStaff(std::string_view format, const std::string& why) {
  for (const std::string& name : config::Staff()) {
    [[maybe_unused]] const std::string told = player::PlayerList.Tell(name, format, {why});
  }
}

// Milliseconds of the system clock since its epoch: the one clock both process images
// share.
std::int64_t sinceEpoch() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// When the hand-over taken over began; 0 when none.
std::int64_t& takenOverBegan() {
  static std::int64_t began = 0;
  return began;
}

void run() {
  // State.File is set, but the store could not be opened: nothing would carry the world.
  if (!state::Enabled()) {
    const Error err("the state store is not open");
    MLOG("Restart failed: %s", err);
    restart::Failed();
    tellStaff("[RED]The restart failed: %s", err.String());
    return;
  }
  const Clock::time_point started = Clock::now();
  const std::int64_t began = sinceEpoch();
  client::handover::Gate& gate = client::handover::Current();
  gate.Open();
  const std::size_t asked = client::Connections().HandOverAll();
  MLOG("Restarting: asking %d connections to hand over", asked);
  const std::size_t reported = gate.WaitFor(asked, started + kParkWait);

  client::handover::Record record;
  record.began = began;
  record.listeners = restart::Listeners();
  record.connections = gate.Parked();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
  MLOG("Restarting: %d connections handed over, %d not, %d did not stop in time; stopped in %d ms",
       record.connections.size(), reported - record.connections.size(), asked - reported,
       static_cast<std::int64_t>(took.count()));

  // Every command has run: what they changed goes to disk before the new image reads it.
  Error err = state::Sync();
  const int fd = err ? -1 : recordFile(client::handover::Encode(record), err);
  if (fd >= 0) {
    closeAllOnExec();
    std::vector<int> handed{fd};
    for (const restart::Listening& l : record.listeners) handed.push_back(l.fd);
    for (const client::handover::Connection& c : record.connections) handed.push_back(c.fd);
    for (const int h : handed) setCloseOnExec(h, false);
    const std::string& program = restart::Program();
    const std::string arg = std::string(kHandOverArg) + std::to_string(fd);
    MLOG("Restarting: starting %s", program);
    char* const argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(arg.c_str()),
                          nullptr};
    // Every line of this image is out before the next one writes its first.
    log::Stop();
    ::execv(program.c_str(), argv);
    err = Error::FromErrno(errno, "exec " + program);
    log::Start();
    for (const int h : handed) setCloseOnExec(h, true);
    ::close(fd);
  }
  MLOG("Restart failed: %s", err);
  gate.Release();
  restart::Failed();
  tellStaff("[RED]The restart failed: %s", err.String());
}

// The rendered notice for a connection that cannot be served, written without waiting.
void refuse(int fd) {
  const std::string text = text::Colorize("\x1b[37m" + std::string(kCannotServe)) + "\r\n";
  [[maybe_unused]] const ssize_t n = ::send(fd, text.data(), text.size(), MSG_DONTWAIT);
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

bool isSocket(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace

void RestartIfDue() {
  if (restart::TakeSignalled()) {
    MLOG("Restart requested by signal %d (%s)", SIGHUP, ::strsignal(SIGHUP));
    if (Error err = restart::Request("SIGHUP")) MLOG("Restart refused: %s", err);
  }
  if (restart::TakeDue()) run();
}

void TakeOver(int argc, char** argv) {
  int fd = -1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with(kHandOverArg)) fd = std::atoi(arg.substr(kHandOverArg.size()).data());
  }
  if (fd < 0) return;
  // Only a sealed memory file is a record: any other descriptor is left alone.
  if (::fcntl(fd, F_GET_SEALS) < 0) {
    MLOG("Ignoring hand-over record: descriptor %d is no hand-over record", fd);
    return;
  }
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  client::handover::Record record;
  if (Error err = client::handover::Decode(text, record)) {
    MLOG("Ignoring hand-over record: %s", err);
    return;
  }
  std::vector<restart::Listening> listeners;
  for (restart::Listening& l : record.listeners) {
    int listening = 0;
    socklen_t len = sizeof listening;
    if (!isSocket(l.fd) || ::getsockopt(l.fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) != 0 ||
        !listening) {
      MLOG("Ignoring handed-over listener %s: descriptor %d is no listening socket", l.address,
           l.fd);
      continue;
    }
    setCloseOnExec(l.fd, true);
    listeners.push_back(std::move(l));
  }
  for (const int unreadable : record.unreadable) {
    MLOG("Closing a handed-over connection whose entry cannot be read: descriptor %d", unreadable);
    if (isSocket(unreadable)) refuse(unreadable);
  }
  std::vector<client::handover::Connection>& connections = takenOver();
  for (client::handover::Connection& c : record.connections) {
    if (!isSocket(c.fd)) {
      MLOG("Ignoring handed-over connection %s: descriptor %d is no socket", c.peer, c.fd);
      continue;
    }
    setCloseOnExec(c.fd, true);
    connections.push_back(std::move(c));
  }
  MLOG("Taking over from the previous process: %d connections, %d listeners", connections.size(),
       listeners.size());
  restart::Inherit(std::move(listeners));
  takenOverBegan() = record.began;
}

void Resume() {
  std::vector<client::handover::Connection> connections = std::exchange(takenOver(), {});
  if (connections.empty()) return;
  if (location::GetStart() == nullptr) {
    MLOG("Cannot serve the connections taken over: %s; closing %d", "no start location",
         connections.size());
    for (const client::handover::Connection& c : connections) refuse(c.fd);
    return;
  }
  for (client::handover::Connection& c : connections) {
    client::Registry::Place place;
    client::Connections().Join(client::HostOf(c.peer), place);
    client::Options options;
    options.peer = c.peer;
    const int fd = c.fd;
    options.resume = std::move(c);
    MLOG("Connection taken over: %s", options.peer);
    const std::string peer = options.peer;
    if (Error err =
            world::StartConnection(std::move(place), client::Socket(fd), std::move(options))) {
      MLOG("Error starting connection for: %s, %s", peer, err);
    }
  }
  if (takenOverBegan() > 0) {
    MLOG("Restart: %d connections taken back, %d ms after the restart began", connections.size(),
         sinceEpoch() - takenOverBegan());
  }
}

}  // namespace morvane::server
