// echo_threads: the same bytes as echo_limit from the same design as the server: one
// thread per connection, blocking reads and writes. The greeting ends in the server's
// prompt bytes and every input line is answered with one short message ending in the same
// prompt; lines are cut as the server cuts them (a 256-byte buffer, trailing white space
// removed); Nagle's algorithm stays on. Where echo_limit is the least a server can do for
// a line round trip, this is the least a thread-per-connection server can do.
//
// Driven by `loadgen --no-login`. Runs until SIGINT or SIGTERM.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <signal.h>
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

namespace {

constexpr std::string_view kPrompt = "\x1b[35m\r\n>";
constexpr std::string_view kWhite = "\x1b[37m";
constexpr std::size_t kLineBuffer = 256;

std::atomic<unsigned long long> g_lines{0};
std::atomic<unsigned long long> g_connections{0};

constexpr const char* kUsage = R"(usage: echo_threads [options]
  --host H   address to listen on (127.0.0.1)
  --port P   port; 0 picks a free one (4003)
Prints "echo_threads: listening on HOST:PORT" once it accepts connections.
)";

[[noreturn]] void Usage(const std::string& problem) {
  std::fprintf(stderr, "echo_threads: %s\n%s", problem.c_str(), kUsage);
  std::exit(2);
}

bool IsTrailingSpace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

bool SendAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void Serve(int fd) {
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
  g_connections.fetch_add(1, std::memory_order_relaxed);
  std::string reply(kWhite);
  reply += "Welcome to echo_threads: every line is answered at once.\r\n";
  reply += kPrompt;
  char buffer[kLineBuffer];
  std::size_t held = 0;
  bool open = SendAll(fd, reply);
  while (open) {
    const ssize_t n = ::recv(fd, buffer + held, kLineBuffer - held, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (held + static_cast<std::size_t>(n) >= kLineBuffer) {
      held = 0;  // a full buffer is discarded, as the server does
      continue;
    }
    held += static_cast<std::size_t>(n);
    std::size_t start = 0;
    for (std::size_t i = 0; i < held && open; ++i) {
      if (buffer[i] != '\n') continue;
      std::size_t end = i;
      while (end > start && IsTrailingSpace(static_cast<unsigned char>(buffer[end - 1]))) --end;
      reply.assign(kWhite);
      reply += "You said: ";
      reply.append(buffer + start, end - start);
      reply += kPrompt;
      g_lines.fetch_add(1, std::memory_order_relaxed);
      start = i + 1;
      open = SendAll(fd, reply);
    }
    std::memmove(buffer, buffer + start, held - start);
    held -= start;
  }
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  std::string host = "127.0.0.1";
  std::string port = "4003";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) Usage("missing value for " + arg);
      return argv[++i];
    };
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--host") {
      host = next();
    } else if (arg == "--port") {
      port = next();
    } else {
      Usage("unknown option: " + arg);
    }
  }
  rlimit l{};
  if (getrlimit(RLIMIT_NOFILE, &l) == 0) {
    l.rlim_cur = l.rlim_max;
    setrlimit(RLIMIT_NOFILE, &l);
  }
  signal(SIGPIPE, SIG_IGN);
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  if (int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0) {
    std::fprintf(stderr, "echo_threads: cannot resolve %s: %s\n", host.c_str(), gai_strerror(rc));
    return 1;
  }
  const int listener = socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (listener < 0 || bind(listener, found->ai_addr, found->ai_addrlen) < 0 ||
      listen(listener, 4096) < 0) {
    std::fprintf(stderr, "echo_threads: cannot listen on %s:%s: %s\n", host.c_str(), port.c_str(),
                 std::strerror(errno));
    return 1;
  }
  freeaddrinfo(found);
  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &len);
  const int bound_port =
      ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                        : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);

  std::thread accepting([listener] {
    for (;;) {
      const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EMFILE || errno == ENFILE) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
          continue;
        }
        return;
      }
      std::thread(Serve, fd).detach();
    }
  });
  accepting.detach();
  std::printf("echo_threads: listening on %s:%d\n", host.c_str(), bound_port);
  std::fflush(stdout);

  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  std::printf("echo_threads: %llu connections, %llu lines answered\n", g_connections.load(),
              g_lines.load());
  return 0;
}
