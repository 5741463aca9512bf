/*
 * Keeps the state of an in-place restart: the request, the program's path and the listening
 * sockets to pass on or take up. Request claims the restart, marks it due and wakes whoever polls
 * WakeFd, who then collects it with TakeDue; SIGHUP only raises its own flag, read through
 * TakeSignalled. Flags are atomics, since a signal handler cannot take a lock, while the socket
 * lists share one mutex.
 */
#include "utils/restart/restart.h"

#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <utility>

#include "utils/config/config.h"
#include "utils/sync/mutex.h"
#include "utils/sync/signalwake.h"

namespace morvane::restart {

namespace {

std::string& program() {
  static std::string path;
  return path;
}

// Stays set from an accepted Request until Failed, whereas `due` is cleared as soon as the request
// is collected.
std::atomic<bool> inProgress{false};
std::atomic<bool> due{false};
std::atomic<bool> signalled{false};
// The eventfd behind WakeFd, written by the signal handler.
sync::SignalWake wakeup;

// Async-signal-safe: a write.
void wake() { wakeup.Wake(); }

extern "C" void onHangup(int) {
  // The write may change errno, which the interrupted code may be about to read.
  const int saved = errno;
  // Set before the wake, so that whoever wakes finds it.
  signalled.store(true);
  wake();
  errno = saved;
}

sync::Mutex listenersMutex;  // a leaf lock
std::vector<Listening> listening GUARDED_BY(listenersMutex);
std::vector<Listening> inherited GUARDED_BY(listenersMutex);

}  // namespace

void RecordProgram() {
  std::error_code ec;
  // Read early because Linux appends " (deleted)" to this link once the file is removed or
  // replaced. On failure the path stays empty and Check refuses.
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) program() = self.string();
}

const std::string& Program() { return program(); }

Error Check() {
  if (config::StateFile().empty()) {
    return Error("there is no state file (State.File) to carry the world's state across");
  }
  if (inProgress.load()) return Error("a restart is in progress already");
  const std::string& path = program();
  struct stat st {};
  if (path.empty()) return Error("the program's own path is unknown");
  if (::stat(path.c_str(), &st) != 0) return Error::FromErrno(errno, path);
  // A searchable directory would pass the X_OK test below.
  if (!S_ISREG(st.st_mode)) return Error(path + ": not a regular file");
  if (::access(path.c_str(), X_OK) != 0) return Error::FromErrno(errno, path);
  return Error();
}

Error Request(std::string_view) {
  if (Error err = Check()) return err;
  bool none = false;
  // Two threads may both pass Check; the exchange lets just one of them continue.
  if (!inProgress.compare_exchange_strong(none, true)) {
    return Error("a restart is in progress already");
  }
  wakeup.Fd();
  due.store(true);
  wake();
  return Error();
}

bool InProgress() { return inProgress.load(); }

bool TakeDue() { return due.exchange(false); }

void Failed() { inProgress.store(false); }

int WakeFd() { return wakeup.Fd(); }

void HandleSignal() {
  wakeup.Fd();
  struct sigaction sa {};
  sa.sa_handler = onHangup;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGHUP, &sa, nullptr);
}

// Reads and clears in one step; several signals between two calls count as one.
bool TakeSignalled() { return signalled.exchange(false); }

void AddListener(int fd, std::string_view address) {
  sync::MutexLock lock(listenersMutex);
  listening.push_back(Listening{fd, std::string(address)});
}

void RemoveListener(int fd) {
  sync::MutexLock lock(listenersMutex);
  // Must happen before the descriptor is closed, as the system may give its number to another
  // file.
  std::erase_if(listening, [fd](const Listening& l) { return l.fd == fd; });
}

std::vector<Listening> Listeners() {
  sync::MutexLock lock(listenersMutex);
  return listening;
}

void Inherit(std::vector<Listening> taken) {
  sync::MutexLock lock(listenersMutex);
  inherited = std::move(taken);
}

int TakeInherited(std::string_view address) {
  sync::MutexLock lock(listenersMutex);
  for (auto it = inherited.begin(); it != inherited.end(); ++it) {
    if (it->address == address) {
      const int fd = it->fd;
      // Removing the entry passes ownership to the caller, so CloseUntaken will not close this
      // socket.
      inherited.erase(it);
      return fd;
    }
  }
  return -1;
}

void CloseUntaken() {
  std::vector<Listening> left;
  {
    sync::MutexLock lock(listenersMutex);
    // Emptied under the lock but closed outside it, so the lock is held briefly and a repeated
    // call closes nothing twice.
    left = std::exchange(inherited, {});
  }
  for (const Listening& l : left) ::close(l.fd);
}

}  // namespace morvane::restart
