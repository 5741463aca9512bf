#include "entities/world/world.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

#include "client/client.h"
#include "client/registry.h"
#include "client/socket.h"
#include "utils/errors/error.h"
#include "utils/log/log.h"
#include "utils/restart/restart.h"
#include "utils/shutdown/shutdown.h"

namespace morvane::world {

namespace {

// Connections waiting to be accepted.
constexpr int kBacklog = 4096;
// How long the listener rests after an accept failure that passes.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);

// The stack of each connection thread. A connection's deepest path (account creation
// with its digests, a command and its messages, the CPU profiler's signal handler)
// touches about 20 KiB, thread-local storage included; the rest is margin. The default
// of 8 MiB would reserve 80 GiB of address space for 10,000 players.
constexpr std::size_t kConnectionStack = 256 * 1024;

struct AddrInfoFree {
  void operator()(addrinfo* ai) const { freeaddrinfo(ai); }
};

// Whether `port` names a port that exists. getaddrinfo reads a numeric service with
// strtoul and keeps the low 16 bits, so 99999 would listen on 34463 and -1 on 65535:
// whatever it would take as a number must be plain decimal digits up to 65535. Service
// names are left to getaddrinfo.
bool validPort(const std::string& port) {
  char* end = nullptr;
  errno = 0;
  const unsigned long value = std::strtoul(port.c_str(), &end, 10);
  if (*end != '\0') return true;  // not a number: a service name
  return errno == 0 && value <= 65535 && port.find_first_not_of("0123456789") == std::string::npos;
}

// Resolves host:port as a TCP address, IPv4 preferred when the host has both.
Error resolve(const std::string& host, const std::string& port,
              std::unique_ptr<addrinfo, AddrInfoFree>& out, const addrinfo*& chosen) {
  if (!validPort(port))
    return Error("lookup " + client::JoinHostPort(host, port) + ": invalid port");
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = host.empty() ? AI_PASSIVE : 0;
  addrinfo* list = nullptr;
  const int rc = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &list);
  if (rc != 0) {
    const std::string why = rc == EAI_SYSTEM ? Error::FromErrno(errno).String() : gai_strerror(rc);
    return Error("lookup " + client::JoinHostPort(host, port) + ": " + why);
  }
  out.reset(list);
  chosen = list;
  for (const addrinfo* ai = list; ai; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET) {
      chosen = ai;
      break;
    }
  }
  return Error();
}

Error listenOn(const addrinfo* ai, client::Socket& out) {
  // A listening socket handed over by the previous process image: connections waiting
  // in its backlog are accepted as any other.
  const std::string address = client::AddressText(ai->ai_addr, ai->ai_addrlen);
  if (const int fd = restart::TakeInherited(address); fd >= 0) {
    out = client::Socket(fd);
    return Error();
  }
  client::Socket s(::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol));
  if (!s.IsOpen()) return Error::FromErrno(errno, "socket");
  const int on = 1;
  ::setsockopt(s.Fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(s.Fd(), ai->ai_addr, ai->ai_addrlen) != 0) {
    return Error::FromErrno(errno,
                            "listen tcp " + client::AddressText(ai->ai_addr, ai->ai_addrlen));
  }
  if (::listen(s.Fd(), kBacklog) != 0) return Error::FromErrno(errno, "listen");
  out = std::move(s);
  return Error();
}

// How often a listener whose loop does not carry out a restart looks whether the one in
// progress has ended.
constexpr auto kRestartPause = std::chrono::milliseconds(20);

// Waits until a connection can be accepted on `listener` or the server is asked to end;
// false for the end. While a restart is in progress nothing is accepted: new connections
// wait in the backlog. The loop given `restart` carries a restart out, here.
bool waitForConnection(int listener, const std::function<void()>& carryOut) {
  pollfd fds[] = {
      {listener, POLLIN, 0}, {shutdown::WakeFd(), POLLIN, 0}, {restart::WakeFd(), POLLIN, 0}};
  const nfds_t watched = carryOut ? 3 : 2;
  for (;;) {
    if (shutdown::Requested()) return false;
    if (::poll(fds, watched, -1) <= 0) continue;
    if (watched == 3 && (fds[2].revents & POLLIN)) {
      std::uint64_t count = 0;
      [[maybe_unused]] const ssize_t n = ::read(fds[2].fd, &count, sizeof count);
      carryOut();
      continue;
    }
    if (!carryOut && restart::InProgress()) {
      std::this_thread::sleep_for(kRestartPause);
      continue;
    }
    if ((fds[0].revents & POLLIN) && !shutdown::Requested()) return true;
  }
}

void* runBody(void* arg) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
  (*body)();
  return nullptr;
}

}  // namespace

// Starts a detached thread with a stack of kConnectionStack running `body`. On failure
// (out of threads or memory) `body` goes, closing what it holds.
Error StartThread(std::function<void()> body) {
  auto b = std::make_unique<std::function<void()>>(std::move(body));
  pthread_attr_t attr;
  if (const int rc = ::pthread_attr_init(&attr); rc != 0) return Error::FromErrno(rc);
  ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  ::pthread_attr_setstacksize(&attr, kConnectionStack);
  pthread_t thread;
  const int rc = ::pthread_create(&thread, &attr, runBody, b.get());
  ::pthread_attr_destroy(&attr);
  if (rc != 0) return Error::FromErrno(rc);
  b.release();  // the thread owns it now
  return Error();
}

Error StartConnection(client::Registry::Place place, client::Socket conn, client::Options options) {
  // A shared box: std::function needs a copyable callable.
  struct Accepted {
    client::Socket conn;
    client::Registry::Place place;
    client::Options options;
  };
  auto a =
      std::make_shared<Accepted>(Accepted{std::move(conn), std::move(place), std::move(options)});
  return StartThread(
      [a] { client::Serve(std::move(a->place), std::move(a->conn), std::move(a->options)); });
}

bool TransientAcceptError(int err) {
  switch (err) {
    // Out of descriptors (this process, the system), buffers or memory: connections that
    // end release them. Anyone can open connections until these happen.
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    // The connection ended, or was refused by a firewall rule, before it was accepted;
    // the system also hands on the network errors pending on a new connection.
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    case ENETDOWN:
    case ENETUNREACH:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ENONET:
    case ENOPROTOOPT:
    case EOPNOTSUPP:
    // Interrupted, or nothing to accept after all.
    case EINTR:
    case EAGAIN:
      return true;
    default:
      return false;
  }
}

Error Listen(const std::string& host, const std::string& port, client::Socket& out,
             ListenStep& failed) {
  std::unique_ptr<addrinfo, AddrInfoFree> list;
  const addrinfo* ai = nullptr;
  if (Error err = resolve(host, port, list, ai)) {
    failed = ListenStep::kResolve;
    return err;
  }
  client::Socket s;
  if (Error err = listenOn(ai, s)) {
    failed = ListenStep::kListen;
    return err;
  }
  // Non-blocking, so that a connection that goes away between the wait and the accept
  // cannot keep the listener from seeing the end.
  ::fcntl(s.Fd(), F_SETFL, ::fcntl(s.Fd(), F_GETFL) | O_NONBLOCK);
  restart::AddListener(s.Fd(), client::LocalText(s.Fd()));
  out = std::move(s);
  return Error();
}

void AcceptLoop(const client::Socket& listener, const client::RefusalBytes& refusal,
                const Admitted& admitted, const std::function<void()>& carryOut) {
  // Its socket is closed once the loop ends: no restart may hand it over after that.
  struct Unlisted {
    int fd;
    ~Unlisted() { restart::RemoveListener(fd); }
  } unlisted{listener.Fd()};
  while (waitForConnection(listener.Fd(), carryOut)) {
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    client::Socket conn(
        ::accept4(listener.Fd(), reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC));
    if (!conn.IsOpen()) {
      const int err = errno;
      if (err == EAGAIN || err == EWOULDBLOCK) continue;  // nothing to accept after all
      MLOG("Error accepting connection: %s", Error::FromErrno(err, "accept"));
      // A failure that passes must not end the server for everybody; any other means the
      // listening socket itself is unusable. Each listener rests on its own.
      if (!TransientAcceptError(err)) return;
      std::this_thread::sleep_for(kAcceptPause);
      continue;
    }
    const std::string name = client::AddressText(reinterpret_cast<sockaddr*>(&peer), len);
    client::Registry::Place place;
    // A refused connection costs no thread: it gets its refusal and is closed here.
    if (!client::Admit(conn, name, place, refusal)) continue;
    admitted(std::move(conn), name, std::move(place));
  }
}

World::World(std::string host, std::string port) : host_(std::move(host)), port_(std::move(port)) {}

void World::Genesis() {
  client::Socket listener;
  ListenStep failed{};
  if (Error err = Listen(host_, port_, listener, failed)) {
    if (failed == ListenStep::kResolve) {
      MLOG("Error resolving local address: %s", err);
    } else {
      MLOG("Error setting up listener: %s", err);
    }
    return;
  }
  MLOG("Accepting connections on: %s", client::LocalText(listener.Fd()));
  // Every listener is up: a listening socket handed over that nobody took up (the
  // settings moved it) is closed.
  restart::CloseUntaken();
  AcceptLoop(
      listener, client::PlainRefusal,
      [](client::Socket conn, const std::string& name, client::Registry::Place place) {
        MLOG("Connection from: %s", name);
        // Out of threads: this connection is closed and the listener goes on.
        if (Error err = StartConnection(std::move(place), std::move(conn), {})) {
          MLOG("Error starting connection for: %s, %s", name, err);
        }
      },
      restart_);
}

}  // namespace morvane::world
