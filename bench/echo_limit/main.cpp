// echo_limit: the least a server can do for a line round trip on this machine. One epoll
// thread per core, each with its own listening socket on the same port (SO_REUSEPORT, so
// the kernel spreads the connections), sends a greeting ending in the server's prompt bytes
// and answers every input line with one short message ending in the same prompt. Lines are
// cut as the server cuts them: a 256-byte buffer, trailing white space removed. Nagle's
// algorithm is left on as the server leaves it, unless --nodelay is given.
//
// Driven by `loadgen --no-login`. Runs until SIGINT or SIGTERM.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

constexpr std::string_view kPrompt = "\x1b[35m\r\n>";
constexpr std::string_view kWhite = "\x1b[37m";
constexpr std::size_t kLineBuffer = 256;

struct Options {
  std::string host = "127.0.0.1";
  std::string port = "4002";
  int threads = 0;      // 0: one per core
  int reply_bytes = 0;  // pad every reply to at least this many bytes
  bool nodelay = false;
};

std::atomic<bool> g_stop{false};
std::atomic<unsigned long long> g_lines{0};
std::atomic<unsigned long long> g_connections{0};

constexpr const char* kUsage = R"(usage: echo_limit [options]
  --host H          address to listen on (127.0.0.1)
  --port P          port; 0 picks a free one (4002)
  --threads N       epoll threads, each with its own listener (one per core)
  --reply-bytes N   pad every reply to at least N bytes (0)
  --nodelay         turn Nagle's algorithm off (the server leaves it on)
Prints "echo_limit: listening on HOST:PORT ..." once it accepts connections.
)";

[[noreturn]] void Usage(const std::string& problem) {
  std::fprintf(stderr, "echo_limit: %s\n%s", problem.c_str(), kUsage);
  std::exit(2);
}

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) Usage("missing value for " + arg);
      return argv[++i];
    };
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else if (arg == "--host") {
      o.host = next();
    } else if (arg == "--port") {
      o.port = next();
    } else if (arg == "--threads") {
      o.threads = std::atoi(next().c_str());
    } else if (arg == "--reply-bytes") {
      o.reply_bytes = std::atoi(next().c_str());
    } else if (arg == "--nodelay") {
      o.nodelay = true;
    } else {
      Usage("unknown option: " + arg);
    }
  }
  if (o.threads <= 0)
    o.threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  return o;
}

bool IsTrailingSpace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

struct Connection {
  char buffer[kLineBuffer];
  std::size_t held = 0;
  std::string pending;  // output the socket would not take yet
};

class Loop {
 public:
  Loop(int listen_fd, const Options& o) : listen_fd_(listen_fd), options_(o) {}

  // Runs on its own thread until g_stop; `wake_fd` is written to end the wait.
  void Run(int wake_fd) {
    int ep = epoll_create1(EPOLL_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = listen_fd_;
    epoll_ctl(ep, EPOLL_CTL_ADD, listen_fd_, &ev);
    ev.data.fd = wake_fd;
    epoll_ctl(ep, EPOLL_CTL_ADD, wake_fd, &ev);
    std::vector<epoll_event> events(512);
    while (!g_stop.load()) {
      int n = epoll_wait(ep, events.data(), static_cast<int>(events.size()), -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        std::perror("echo_limit: epoll_wait");
        break;
      }
      for (int i = 0; i < n; ++i) {
        int fd = events[i].data.fd;
        if (fd == wake_fd) continue;
        if (fd == listen_fd_) {
          accept(ep);
          continue;
        }
        auto it = connections_.find(fd);
        if (it == connections_.end()) continue;
        if (events[i].events & EPOLLOUT) {
          flush(ep, fd, it->second);
          it = connections_.find(fd);  // flush may have dropped it
          if (it == connections_.end()) continue;
        }
        if (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) input(ep, fd, it->second);
      }
    }
    for (auto& [fd, c] : connections_) ::close(fd);
    ::close(ep);
  }

 private:
  void accept(int ep) {
    for (;;) {
      int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) std::perror("echo_limit: accept");
        return;
      }
      int one = 1;
      setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
      if (options_.nodelay) setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.fd = fd;
      epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
      Connection& c = connections_[fd];
      g_connections.fetch_add(1, std::memory_order_relaxed);
      std::string greeting(kWhite);
      greeting += "Welcome to echo_limit: every line is answered at once.\r\n";
      greeting += kPrompt;
      send(ep, fd, c, greeting);
    }
  }

  void input(int ep, int fd, Connection& c) {
    for (;;) {
      ssize_t n = recv(fd, c.buffer + c.held, kLineBuffer - c.held, 0);
      if (n == 0) return drop(fd);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return;
        return drop(fd);
      }
      if (c.held + static_cast<std::size_t>(n) >= kLineBuffer) {
        c.held = 0;  // a full buffer is discarded, as the server does
        continue;
      }
      c.held += static_cast<std::size_t>(n);
      std::size_t start = 0;
      for (std::size_t i = 0; i < c.held; ++i) {
        if (c.buffer[i] != '\n') continue;
        std::size_t end = i;
        while (end > start && IsTrailingSpace(static_cast<unsigned char>(c.buffer[end - 1]))) {
          --end;
        }
        std::string_view line(c.buffer + start, end - start);
        reply_.assign(kWhite);
        reply_ += "You said: ";
        reply_ += line;
        if (options_.reply_bytes > 0 &&
            reply_.size() + kPrompt.size() < static_cast<std::size_t>(options_.reply_bytes)) {
          reply_.append(options_.reply_bytes - reply_.size() - kPrompt.size(), '.');
        }
        reply_ += kPrompt;
        g_lines.fetch_add(1, std::memory_order_relaxed);
        start = i + 1;
        if (!send(ep, fd, c, reply_)) return;
      }
      std::memmove(c.buffer, c.buffer + start, c.held - start);
      c.held -= start;
    }
  }

  // Writes `text` whole or keeps the rest for EPOLLOUT; false once the connection is gone.
  bool send(int ep, int fd, Connection& c, std::string_view text) {
    if (!c.pending.empty()) {
      c.pending.append(text);
      return true;
    }
    ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        drop(fd);
        return false;
      }
      n = 0;
    }
    if (static_cast<std::size_t>(n) < text.size()) {
      c.pending.assign(text.substr(static_cast<std::size_t>(n)));
      epoll_event ev{};
      ev.events = EPOLLIN | EPOLLOUT;
      ev.data.fd = fd;
      epoll_ctl(ep, EPOLL_CTL_MOD, fd, &ev);
    }
    return true;
  }

  void flush(int ep, int fd, Connection& c) {
    while (!c.pending.empty()) {
      ssize_t n = ::send(fd, c.pending.data(), c.pending.size(), MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) return;
        return drop(fd);
      }
      c.pending.erase(0, static_cast<std::size_t>(n));
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    epoll_ctl(ep, EPOLL_CTL_MOD, fd, &ev);
  }

  void drop(int fd) {
    ::close(fd);
    connections_.erase(fd);
  }

  int listen_fd_;
  const Options& options_;
  std::unordered_map<int, Connection> connections_;  // owned by this loop's thread
  std::string reply_;
};

int Listen(const Options& o, const std::string& port) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  if (int rc = getaddrinfo(o.host.c_str(), port.c_str(), &hints, &found); rc != 0) {
    std::fprintf(stderr, "echo_limit: cannot resolve %s: %s\n", o.host.c_str(), gai_strerror(rc));
    return -1;
  }
  int fd = socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
  if (fd < 0 || bind(fd, found->ai_addr, found->ai_addrlen) < 0 || listen(fd, 4096) < 0) {
    std::fprintf(stderr, "echo_limit: cannot listen on %s:%s: %s\n", o.host.c_str(), port.c_str(),
                 std::strerror(errno));
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  freeaddrinfo(found);
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  Options o = Parse(argc, argv);
  rlimit l{};
  if (getrlimit(RLIMIT_NOFILE, &l) == 0) {
    l.rlim_cur = l.rlim_max;
    setrlimit(RLIMIT_NOFILE, &l);
  }
  signal(SIGPIPE, SIG_IGN);
  // SIGINT and SIGTERM are taken by the main thread alone, through sigwait; the loop
  // threads inherit the blocked mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  // The first listener fixes the port (a free one for --port 0); the others share it.
  std::vector<int> listeners;
  int first = Listen(o, o.port);
  if (first < 0) return 1;
  listeners.push_back(first);
  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  getsockname(first, reinterpret_cast<sockaddr*>(&bound), &len);
  int port = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                               : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  for (int i = 1; i < o.threads; ++i) {
    int fd = Listen(o, std::to_string(port));
    if (fd < 0) return 1;
    listeners.push_back(fd);
  }

  int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  std::vector<std::thread> threads;
  std::vector<Loop> loops;
  loops.reserve(listeners.size());
  for (int fd : listeners) loops.emplace_back(fd, o);
  for (Loop& loop : loops) threads.emplace_back([&loop, wake] { loop.Run(wake); });
  std::printf("echo_limit: listening on %s:%d with %d threads\n", o.host.c_str(), port, o.threads);
  std::fflush(stdout);

  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  g_stop.store(true);
  std::uint64_t one = 1;
  if (write(wake, &one, sizeof one) < 0) std::perror("echo_limit: eventfd");
  for (auto& t : threads) t.join();
  std::printf("echo_limit: %llu connections, %llu lines answered\n", g_connections.load(),
              g_lines.load());
  return 0;
}
