// loadgen: drives a Morvane server (or echo_limit) with many clients through the real
// dialogue and a command mix, and reports login times, round-trip latencies, throughput,
// errors and, given the server's pid, its memory and threads. See docs/performance.md.
#include <netdb.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "options.h"
#include "procstat.h"
#include "worker.h"

namespace loadgen {

namespace {

// Printed to stdout for --help and to stderr after a bad command line. The defaults in parentheses
// are plain text, so a changed default in Options or Parse has to be changed here as well.
constexpr const char* kUsage = R"(usage: loadgen [options]
  --host H            server address (127.0.0.1)
  --port P            server port (4001): the telnet, TLS or web port, as --transport says
  --transport T       telnet | tls | websocket (telnet): a plain connection, TLS, or a
                      WebSocket (the web port's upgrade, masked frames) as a browser opens
  --path P            the WebSocket's path on the web port (/ws)
  --telnet M          refuse | accept (refuse): refuse every Telnet option, messages
                      ending at the prompt; or agree to ECHO, EOR and GMCP as Mudlet and
                      tintin++ do (Core.Hello, Core.Supports.Set), messages ending at
                      each IAC EOR or IAC GA
  --clients N         connections to open (10)
  --duration S        length of the run in seconds (10), or
  --count N           commands per client, instead of a duration
  --mix M             look | walk | say | getdrop | idle | all (look)
  --ramp R            new connections per second; 0 = as fast as allowed (0)
  --login-concurrency N   clients in the dialogue at once, at most (200)
  --prefix P          account ID prefix: IDs are P-000000, P-000001, ... (loadgen)
  --password P        password of every account (loadgen-password)
  --login L           auto | login | create (auto: log in, create where missing)
  --no-login          no dialogue: the greeting counts as being in the game (echo_limit)
  --item ALIAS        the item the getdrop mix picks up and drops (PEBBLE)
  --think MS          pause between a reply and the next command (0)
  --stall N           the first N clients stop reading once in the game and send nothing
                      more: readers that stall, for what they cost the others (0)
  --timeout S         longest wait for any one reply (30)
  --login-timeout S   longest wait for all clients to be in the game (derived)
  --threads N         load generator threads (the cores this process may run on, at
                      most 8)
  --pid PID           server process: report its memory and threads
  --spread            with --think, the first commands of the run are spread evenly over
                      one pause, as people who speak at times of their own, instead of
                      all clients sending at once
  --quickack          acknowledge every read at once (TCP_QUICKACK): shows how much latency
                      is the server's Nagle waiting for delayed ACKs of room messages
  --no-quit           close the connections at the end instead of QUIT and 3
  --json              also print the results as one JSON line, last
  --verbose           print each client error as it happens
)";

// Being [[noreturn]] lets ValueOf end in a call to it without a return value. Exit status 2 sets a
// bad command line apart from a run that failed, which gives 1.
[[noreturn]] void Usage(const std::string& problem) {
  std::fprintf(stderr, "loadgen: %s\n%s", problem.c_str(), kUsage);
  std::exit(2);
}

// The words for the values of a setting, on the command line and in the results; where
// a value has several, the first is the one written.
template <typename E>
struct Word {
  std::string_view word;
  E value;
};
// Both "websocket" and "ws" are accepted, but WordOf stops at the first match, so the results say
// "websocket". The order of these two entries therefore matters.
constexpr Word<Transport> kTransports[] = {{"telnet", Transport::kTelnet},
                                           {"tls", Transport::kTls},
                                           {"websocket", Transport::kWeb},
                                           {"ws", Transport::kWeb}};
constexpr Word<TelnetMode> kTelnetModes[] = {{"refuse", TelnetMode::kRefuse},
                                             {"accept", TelnetMode::kAccept}};
constexpr Word<Mix> kMixes[] = {{"look", Mix::kLook}, {"walk", Mix::kWalk},
                                {"say", Mix::kSay},   {"getdrop", Mix::kGetDrop},
                                {"idle", Mix::kIdle}, {"all", Mix::kAll}};
// Login::kNone has no word here: it is set by --no-login alone, and "--login none" is refused as
// unknown.
constexpr Word<Login> kLogins[] = {
    {"auto", Login::kAuto}, {"login", Login::kLogin}, {"create", Login::kCreate}};

// Taking the table by reference to an array lets the compiler deduce its length, so a table can
// grow without a count to update. A value with no entry is written as "?".
template <typename E, std::size_t N>
std::string WordOf(const Word<E> (&words)[N], E value) {
  for (const Word<E>& w : words) {
    if (w.value == value) return std::string(w.word);
  }
  return "?";
}

// The value `text` names; the usage, saying it is an unknown `what`, when none.
template <typename E, std::size_t N>
E ValueOf(const Word<E> (&words)[N], const std::string& text, const char* what) {
  for (const Word<E>& w : words) {
    if (w.word == text) return w.value;
  }
  Usage(std::string("unknown ") + what + ": " + text);
}

// Accepts a number only if strtod consumed the whole text: "10s" stops at the "s" and is refused,
// as are an empty text and a negative number. The option's name is passed in just for the message.
double ToNumber(const std::string& key, const std::string& text) {
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || v < 0) Usage("bad value for " + key + ": " + text);
  return v;
}

// Reads the options from left to right, so a repeated option keeps its last value, and then fills
// in the settings that depend on others. Every problem ends the process through Usage, so a
// returned Options has passed these checks.
Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    bool has_value = false;
    // Splits at the first "=", so "--password=a=b" gives the value "a=b". Without an "=", the
    // value is the next argument.
    if (auto eq = arg.find('='); eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      has_value = true;
    }
    // Advances `i` when it takes the following argument, so each branch must call it exactly once,
    // and only for an option that has a value. The next argument is taken as it stands, even if it
    // begins with dashes.
    auto next = [&]() -> std::string {
      if (has_value) return value;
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
    } else if (arg == "--transport") {
      o.transport = ValueOf(kTransports, next(), "transport");
    } else if (arg == "--path") {
      o.path = next();
    } else if (arg == "--telnet") {
      o.telnet = ValueOf(kTelnetModes, next(), "telnet mode");
    } else if (arg == "--clients") {
      // The fraction is cut off: 2.9 becomes 2 clients, and 0.5 becomes 0, which the check after
      // the loop refuses.
      o.clients = static_cast<int>(ToNumber(arg, next()));
    } else if (arg == "--duration") {
      o.duration_s = ToNumber(arg, next());
    } else if (arg == "--count") {
      // A count above 0 takes precedence over a duration in Main, whichever order the two are
      // given in.
      o.count = static_cast<std::int64_t>(ToNumber(arg, next()));
    } else if (arg == "--mix") {
      o.mix = ValueOf(kMixes, next(), "mix");
    } else if (arg == "--ramp") {
      o.ramp = ToNumber(arg, next());
    } else if (arg == "--login-concurrency") {
      // Raised to at least 1, since a limit of 0 would let no client into the dialogue.
      o.login_concurrency = std::max(1, static_cast<int>(ToNumber(arg, next())));
    } else if (arg == "--prefix") {
      o.prefix = next();
    } else if (arg == "--password") {
      o.password = next();
    } else if (arg == "--login") {
      o.login = ValueOf(kLogins, next(), "login mode");
    } else if (arg == "--no-login") {
      o.login = Login::kNone;
    } else if (arg == "--item") {
      o.item = next();
    } else if (arg == "--think") {
      o.think_ms = ToNumber(arg, next());
    } else if (arg == "--stall") {
      o.stall = static_cast<int>(ToNumber(arg, next()));
    } else if (arg == "--timeout") {
      // A floor of 0.1 s, so that a timeout of 0 does not make every reply late at once. The drain
      // at the end of the run is derived from this value too.
      o.timeout_s = std::max(0.1, ToNumber(arg, next()));
    } else if (arg == "--login-timeout") {
      // A value of 0 here is the same as leaving the option out: the limit is then derived below.
      o.login_timeout_s = ToNumber(arg, next());
    } else if (arg == "--threads") {
      o.threads = static_cast<int>(ToNumber(arg, next()));
    } else if (arg == "--pid") {
      o.pid = static_cast<int>(ToNumber(arg, next()));
    } else if (arg == "--spread") {
      o.spread = true;
    } else if (arg == "--quickack") {
      o.quickack = true;
    } else if (arg == "--no-quit") {
      o.quit = false;
    } else if (arg == "--json") {
      o.json = true;
    } else if (arg == "--verbose") {
      o.verbose = true;
    } else {
      Usage("unknown option: " + arg);
    }
  }
  // Checked before the thread count is fitted to it: with no clients the number of threads would
  // become 0, and Main divides the clients by a remainder of that number.
  if (o.clients < 1) Usage("--clients must be at least 1");
  if (o.threads == 0) {
    // As many threads as cores it may run on (taskset), so that the clients, whose TLS
    // costs them as much as it costs the server, are not the limit.
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    // If the affinity mask cannot be read, the machine's core count stands in for it. That call
    // may return 0 when the count is unknown, which the clamp below turns into 1.
    int allowed = sched_getaffinity(0, sizeof cpus, &cpus) == 0
                      ? CPU_COUNT(&cpus)
                      : static_cast<int>(std::thread::hardware_concurrency());
    o.threads = std::clamp(allowed, 1, 8);
  }
  // Gives each thread at least one client: 3 clients with 8 threads asked for run on 3 threads. An
  // explicit --threads is limited in the same way.
  o.threads = std::min(o.threads, o.clients);
  // With 1000 clients at 50 a second this gives 60 + 20 + 10 = 90 s. With no ramp the middle term
  // is left out, which also avoids dividing by 0.
  if (o.login_timeout_s == 0) {
    // Enough for the ramp plus a generous allowance per client for the dialogue.
    o.login_timeout_s = 60 + (o.ramp > 0 ? o.clients / o.ramp : 0) + o.clients * 0.01;
  }
  return o;
}

// Allows as many open files as the hard limit does, and says whether that is enough.
void RaiseFileLimit(int clients) {
  rlimit l{};
  if (getrlimit(RLIMIT_NOFILE, &l) != 0) return;
  // An unprivileged process may raise its soft limit up to the hard one. The limit is read again
  // afterwards because setrlimit may have failed, and the check has to use what is really in
  // force.
  l.rlim_cur = l.rlim_max;
  setrlimit(RLIMIT_NOFILE, &l);
  getrlimit(RLIMIT_NOFILE, &l);
  // The 64 leaves room for descriptors other than the clients' sockets: 1000 clients need a limit
  // of 1064 to pass without a warning. The run goes on either way.
  if (l.rlim_cur != RLIM_INFINITY && l.rlim_cur < static_cast<rlim_t>(clients) + 64) {
    std::fprintf(stderr, "loadgen: warning: open-file limit %llu is below %d clients\n",
                 static_cast<unsigned long long>(l.rlim_cur), clients);
  }
}

// The clock the workers time with.
std::int64_t MonotonicNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::string FormatSeconds(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", s);
  return buf;
}

// The histograms hold nanoseconds; the table and the JSON show microseconds for command latencies
// and milliseconds for login times.
double Us(std::uint64_t ns) { return static_cast<double>(ns) / 1000.0; }
double Ms(std::uint64_t ns) { return static_cast<double>(ns) / 1e6; }

std::string JsonString(const std::string& s) {
  std::string out = "\"";
  // Unsigned on purpose: where char is signed, a UTF-8 byte would be negative and would be taken
  // for a control character below.
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// All the times are in microseconds. Mean() is already a double, so it is divided here directly
// instead of going through Us, which takes an integer.
std::string LatencyJson(const Histogram& h) {
  char buf[256];
  std::snprintf(buf, sizeof buf,
                "{\"n\":%llu,\"p50\":%.1f,\"p90\":%.1f,\"p99\":%.1f,\"max\":%.1f,\"mean\":%.1f}",
                static_cast<unsigned long long>(h.Count()), Us(h.Quantile(0.5)),
                Us(h.Quantile(0.9)), Us(h.Quantile(0.99)), Us(h.Max()), h.Mean() / 1000.0);
  return buf;
}

// The server process at three moments: before any worker starts, after the login phase, and after
// the drain but before the clients are told to quit. The differences between them give the cost
// per connection.
struct ServerFigures {
  ProcSample base, in_game, end;
};

}  // namespace

// Runs the whole test from the main thread: it starts the workers, then leads them through login,
// run, stop and quit by storing the phase in `control` and watching its counters. Figures are
// sampled between the phases, and the workers' statistics are read only after the threads have
// been joined. Returns the exit status.
int Main(int argc, char** argv) {
  Options o = Parse(argc, argv);
  RaiseFileLimit(o.clients);

  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (int rc = getaddrinfo(o.host.c_str(), o.port.c_str(), &hints, &found); rc != 0) {
    std::fprintf(stderr, "loadgen: cannot resolve %s:%s: %s\n", o.host.c_str(), o.port.c_str(),
                 gai_strerror(rc));
    return 1;
  }
  // Only the first address found is used. It is copied out so that the list can be freed before
  // the workers start, and sockaddr_storage has room for IPv4 and IPv6 alike.
  sockaddr_storage address{};
  socklen_t address_length = static_cast<socklen_t>(found->ai_addrlen);
  std::memcpy(&address, found->ai_addr, found->ai_addrlen);
  freeaddrinfo(found);

  ServerFigures server;
  // Has to come before the workers start, as it is the baseline that the memory and descriptors
  // per connection are measured from. An unreadable process gives a warning and no server figures,
  // but the run goes on.
  server.base = SampleProcess(o.pid);
  if (o.pid > 0 && !server.base.ok) {
    std::fprintf(stderr, "loadgen: warning: cannot read /proc/%d/status\n", o.pid);
  }

  // The one object all the workers share with this thread. It is declared before the workers and
  // the threads, so it outlives both.
  Control control;
  std::vector<std::vector<int>> shares(static_cast<std::size_t>(o.threads));
  // Deals the clients out in turn: 10 clients on 4 threads give 0, 4, 8 to the first, 1, 5, 9 to
  // the second, 2, 6 to the third and 3, 7 to the fourth. Shares thus differ by one client at
  // most.
  for (int g = 0; g < o.clients; ++g) shares[static_cast<std::size_t>(g % o.threads)].push_back(g);
  // One start time for all workers, taken before the first is made, so that they measure from the
  // same origin.
  std::int64_t start = MonotonicNs();
  std::vector<std::unique_ptr<Worker>> workers;
  for (auto& share : shares) {
    workers.push_back(
        std::make_unique<Worker>(o, control, address, address_length, std::move(share), start));
  }
  std::vector<std::thread> threads;
  // Each thread holds a reference to an element of `workers`, so that vector is filled completely
  // first and must not grow while the threads run.
  for (auto& w : workers) threads.emplace_back([&w] { w->Run(); });

  // Login phase: until every client is in the game or has failed.
  auto login_deadline = MonotonicNs() + static_cast<std::int64_t>(o.login_timeout_s * 1e9);
  while (control.settled.load() < o.clients && MonotonicNs() < login_deadline) SleepMs(5);
  // Runs from before the workers were made until the last client settled or the deadline passed,
  // so a ramp is included. The polling above makes it up to about 5 ms too long.
  double login_phase_s = static_cast<double>(MonotonicNs() - start) / 1e9;
  // Let the server's threads settle before its figures are read.
  if (o.pid > 0) SleepMs(200);
  // Serves twice: as the figures with everybody connected, and as the starting point for the
  // server's CPU time over the run. It is therefore taken just before the run starts.
  server.in_game = SampleProcess(o.pid);
  // With nobody in the game there is nothing to wait for, so the run below is skipped and its
  // length comes out close to 0.
  int ready = control.ready.load();

  // The run.
  double self_cpu0 = SelfCpuSeconds();
  std::int64_t run_start = MonotonicNs();
  // The release store makes everything written before it visible to a worker that reads the new
  // phase with acquire ordering.
  control.phase.store(Phase::kRun, std::memory_order_release);
  if (ready > 0) {
    // With a count the run lasts until the finished clients catch up with the ready ones;
    // otherwise it lasts for the given duration. Both counters are read afresh on each turn.
    if (o.count > 0) {
      while (control.finished.load() < control.ready.load()) SleepMs(1);
    } else {
      auto end = run_start + static_cast<std::int64_t>(o.duration_s * 1e9);
      while (MonotonicNs() < end) SleepMs(1);
    }
  }
  // Taken before the samples below, so that reading /proc and draining replies do not lengthen the
  // run and lower the command rate.
  std::int64_t run_stop = MonotonicNs();
  double self_cpu = SelfCpuSeconds() - self_cpu0;
  // Kept apart from server.end: CPU time has to stop with the run, while the closing memory
  // figures are taken after the drain.
  ProcSample server_run_end = SampleProcess(o.pid);
  control.phase.store(Phase::kStop, std::memory_order_release);

  // Drain: the replies still on their way (and, for the idle mix, the final LOOKs).
  auto drain_deadline = MonotonicNs() + static_cast<std::int64_t>((o.timeout_s + 1) * 1e9);
  // Gives the workers time to notice the stop before `waiting` is trusted, since a count of 0 read
  // right after the store may be out of date. The drain limit is a second beyond the reply
  // timeout, 31 s for the default of 30.
  SleepMs(20);
  while (control.waiting.load() > 0 && MonotonicNs() < drain_deadline) SleepMs(2);
  // The idle mix also waits for each client to finish, because its closing LOOKs begin only after
  // the stop. It shares the deadline with the wait above, so the two together stay within one
  // limit.
  if (o.mix == Mix::kIdle) {
    while (control.finished.load() < control.ready.load() && MonotonicNs() < drain_deadline) {
      SleepMs(2);
    }
  }
  // Sampled before kQuit is stored, so that connections closed by quitting do not make the server
  // look smaller than it was under load.
  server.end = SampleProcess(o.pid);
  control.phase.store(Phase::kQuit, std::memory_order_release);
  // After the join no worker touches its statistics any more, so they can be merged below without
  // a lock.
  for (auto& t : threads) t.join();

  Stats total;
  for (auto& w : workers) total.Merge(w->stats());
  // Each SAY's latency to the last listener that heard it.
  Histogram last_heard;
  // Filled from the merged figures and not by the workers, since the listeners of one SAY can
  // belong to different threads.
  for (const auto& [say, ns] : total.last_heard) last_heard.Add(ns);
  double elapsed = static_cast<double>(run_stop - run_start) / 1e9;
  // Shares of CPU over a run too short to measure mean nothing.
  double cpu_window = elapsed >= 0.05 ? elapsed : 0;
  // Counts only the commands of the run's window, so replies that arrive during the drain do not
  // raise the rate. The guard avoids dividing by 0.
  double cps = elapsed > 0 ? static_cast<double>(total.window_commands) / elapsed : 0;
  // Adds up the kinds of error for the table, the JSON and the exit status.
  std::uint64_t errors = 0;
  for (const auto& [what, n] : total.errors) errors += n;

  // The human table.
  std::printf("loadgen: %s:%s, %s, telnet %s, %d clients, mix %s, %s\n", o.host.c_str(),
              o.port.c_str(), WordOf(kTransports, o.transport).c_str(),
              o.telnet == TelnetMode::kAccept ? "accepting" : "refusing", o.clients,
              WordOf(kMixes, o.mix).c_str(),
              o.count > 0 ? (std::to_string(o.count) + " commands each").c_str()
                          : (FormatSeconds(o.duration_s) + " s").c_str());
  std::printf("  connections made     %d\n", total.connected);
  std::printf("  in the game          %d  (accounts created %d, logged in %d)\n", total.in_game,
              total.created, total.logged_in);
  std::printf("  login time           p50 %.1f ms  p99 %.1f ms  max %.1f ms  (all in %.2f s)\n",
              Ms(total.login.Quantile(0.5)), Ms(total.login.Quantile(0.99)), Ms(total.login.Max()),
              login_phase_s);
  std::printf("  run                  %.3f s, %llu replies, %.0f commands/s\n", elapsed,
              static_cast<unsigned long long>(total.window_commands), cps);
  std::printf("  %-8s %10s %10s %10s %10s %10s %10s\n", "latency", "count", "p50 us", "p90 us",
              "p99 us", "max us", "mean us");
  // Prints one line under the heading above; the column widths have to match that heading's.
  auto row = [](const char* name, const Histogram& h) {
    std::printf("  %-8s %10llu %10.1f %10.1f %10.1f %10.1f %10.1f\n", name,
                static_cast<unsigned long long>(h.Count()), Us(h.Quantile(0.5)),
                Us(h.Quantile(0.9)), Us(h.Quantile(0.99)), Us(h.Max()), h.Mean() / 1000.0);
  };
  // Commands that were never sent get no line, so a single mix prints just its own. The "all" line
  // is printed even when it is empty.
  for (int k = 0; k < kKinds; ++k) {
    if (total.kinds[k].Count() > 0) row(KindName(k), total.kinds[k]);
  }
  row("all", total.all);
  std::printf("  room messages        %llu  (messages caused by other players)\n",
              static_cast<unsigned long long>(total.room_messages));
  if (total.heard.Count() > 0) {
    std::printf("  SAY heard, from the SAY to each listener's copy, and to the last copy:\n");
    row("copy", total.heard);
    row("last", last_heard);
  }
  if (o.mix == Mix::kGetDrop || o.mix == Mix::kAll) {
    std::printf("  GET misses           %llu  (the item was held by someone else)\n",
                static_cast<unsigned long long>(total.misses));
  }
  // Megabytes are millions of bytes here. The first pair leaves out what the transport adds; the
  // pair in brackets comes from the workers' wire counters.
  std::printf("  traffic              %.1f MB in, %.1f MB out (on the wire %.1f and %.1f)\n",
              total.bytes_in / 1e6, total.bytes_out / 1e6, total.wire_in / 1e6,
              total.wire_out / 1e6);
  if (o.telnet == TelnetMode::kAccept) {
    std::printf("  GMCP messages        %llu\n", static_cast<unsigned long long>(total.gmcp));
  }
  // 100 % is one core kept busy, so several threads can exceed it: 3 s of CPU time in a 2 s run is
  // 150 %. A run under 0.05 s prints 0.
  std::printf("  loadgen CPU          %.0f %% of one core during the run (%d threads)\n",
              cpu_window > 0 ? 100 * self_cpu / cpu_window : 0.0, o.threads);
  if (o.pid > 0 && server.base.ok) {
    // Both samples lie just outside the run: one before its start, the other right after its end.
    // The drain is not part of the difference.
    double server_cpu = server_run_end.cpu_s - server.in_game.cpu_s;
    std::printf("  server CPU           %.0f %% of one core during the run\n",
                cpu_window > 0 ? 100 * server_cpu / cpu_window : 0.0);
    std::printf(
        "  server memory        before %lld KiB, in game %lld KiB, end %lld KiB, "
        "peak %lld KiB\n",
        static_cast<long long>(server.base.rss_kb), static_cast<long long>(server.in_game.rss_kb),
        static_cast<long long>(server.end.rss_kb), static_cast<long long>(server.end.hwm_kb));
    // From 20,000 KiB before to 52,000 KiB in the game, 1000 clients come to 32.0 KiB each. Only
    // clients that got into the game are counted, and with none the line is left out to avoid
    // dividing by 0.
    if (total.in_game > 0) {
      std::printf("  per connection       %.1f KiB resident (in game minus before, / %d)\n",
                  static_cast<double>(server.in_game.rss_kb - server.base.rss_kb) / total.in_game,
                  total.in_game);
    }
    if (total.in_game > 0) {
      std::printf("  server descriptors   before %lld, in game %lld: %.2f per connection\n",
                  static_cast<long long>(server.base.fds),
                  static_cast<long long>(server.in_game.fds),
                  static_cast<double>(server.in_game.fds - server.base.fds) / total.in_game);
    }
    std::printf("  server threads       before %lld, in game %lld, end %lld\n",
                static_cast<long long>(server.base.threads),
                static_cast<long long>(server.in_game.threads),
                static_cast<long long>(server.end.threads));
  }
  std::printf("  errors               %llu\n", static_cast<unsigned long long>(errors));
  for (const auto& [what, n] : total.errors) {
    std::printf("    %8llu  %s\n", static_cast<unsigned long long>(n), what.c_str());
    // An example text is kept for some kinds of error only, so a missing one is no problem. find()
    // is used because operator[] would add an empty entry.
    if (auto s = total.samples.find(what); s != total.samples.end()) {
      std::printf("              first: %s\n", s->second.c_str());
    }
  }

  // Built by hand as one line and printed last, so that a script can take the final line of the
  // output. Each part but the first brings its own leading comma.
  if (o.json) {
    std::string j = "{\"tool\":\"loadgen\"";
    // Host and port are free text from the command line, so they are escaped. The words below come
    // from the fixed tables and contain nothing that needs it.
    j += ",\"host\":" + JsonString(o.host) + ",\"port\":" + JsonString(o.port);
    j += ",\"mix\":\"" + WordOf(kMixes, o.mix) + "\"";
    j += ",\"transport\":\"" + WordOf(kTransports, o.transport) + "\"";
    j += ",\"telnet\":\"" + WordOf(kTelnetModes, o.telnet) + "\"";
    j += ",\"gmcp\":" + std::to_string(total.gmcp);
    j += ",\"clients\":" + std::to_string(o.clients);
    j += ",\"threads\":" + std::to_string(o.threads);
    j += ",\"connected\":" + std::to_string(total.connected);
    j += ",\"in_game\":" + std::to_string(total.in_game);
    j += ",\"created\":" + std::to_string(total.created);
    j += ",\"logged_in\":" + std::to_string(total.logged_in);
    char buf[512];
    std::snprintf(buf, sizeof buf,
                  ",\"login_ms\":{\"p50\":%.2f,\"p99\":%.2f,\"max\":%.2f},\"login_phase_s\":%.3f"
                  ",\"run_s\":%.3f,\"commands\":%llu,\"cps\":%.1f,\"loadgen_cpu\":%.3f",
                  Ms(total.login.Quantile(0.5)), Ms(total.login.Quantile(0.99)),
                  Ms(total.login.Max()), login_phase_s, elapsed,
                  static_cast<unsigned long long>(total.window_commands), cps,
                  cpu_window > 0 ? self_cpu / cpu_window : 0.0);
    j += buf;
    j += ",\"latency_us\":" + LatencyJson(total.all);
    j += ",\"per_command\":{";
    // Tracks whether a comma is due. The index `k` cannot tell, because commands without samples
    // are skipped and the first one written may be any of them.
    bool first = true;
    for (int k = 0; k < kKinds; ++k) {
      if (total.kinds[k].Count() == 0) continue;
      j += std::string(first ? "" : ",") + "\"" + KindName(k) + "\":" + LatencyJson(total.kinds[k]);
      first = false;
    }
    j += "}";
    // The two fields appear only when some SAY was heard, so a reader of the JSON has to allow for
    // their absence.
    if (total.heard.Count() > 0) {
      j += ",\"heard_us\":" + LatencyJson(total.heard);
      j += ",\"last_heard_us\":" + LatencyJson(last_heard);
    }
    // `buf` is used again for each numeric part, so its contents have to be appended to `j` before
    // the next snprintf.
    std::snprintf(buf, sizeof buf, ",\"room_messages\":%llu,\"misses\":%llu,\"errors\":%llu",
                  static_cast<unsigned long long>(total.room_messages),
                  static_cast<unsigned long long>(total.misses),
                  static_cast<unsigned long long>(errors));
    j += buf;
    j += ",\"error_kinds\":{";
    first = true;
    for (const auto& [what, n] : total.errors) {
      // The kinds of error become JSON keys and are free text, so they go through JsonString,
      // which adds the quotes as well.
      j += std::string(first ? "" : ",") + JsonString(what) + ":" + std::to_string(n);
      first = false;
    }
    j += "}";
    // As in the table, the "server" object is there only if a pid was given and could be read at
    // the start. Its "cpu" is a fraction of one core, where the table shows a percentage: 1.5 here
    // is 150 % there.
    if (o.pid > 0 && server.base.ok) {
      std::snprintf(
          buf, sizeof buf,
          ",\"server\":{\"pid\":%d,\"rss_base_kb\":%lld,\"rss_in_game_kb\":%lld,"
          "\"rss_end_kb\":%lld,\"hwm_kb\":%lld,\"threads_base\":%lld,\"threads_in_game\":%lld,"
          "\"threads_end\":%lld,\"per_connection_kb\":%.2f,\"cpu\":%.3f,"
          "\"fds_base\":%lld,\"fds_in_game\":%lld}",
          o.pid, static_cast<long long>(server.base.rss_kb),
          static_cast<long long>(server.in_game.rss_kb), static_cast<long long>(server.end.rss_kb),
          static_cast<long long>(server.end.hwm_kb), static_cast<long long>(server.base.threads),
          static_cast<long long>(server.in_game.threads),
          static_cast<long long>(server.end.threads),
          total.in_game > 0
              ? static_cast<double>(server.in_game.rss_kb - server.base.rss_kb) / total.in_game
              : 0.0,
          cpu_window > 0 ? (server_run_end.cpu_s - server.in_game.cpu_s) / cpu_window : 0.0,
          static_cast<long long>(server.base.fds), static_cast<long long>(server.in_game.fds));
      j += buf;
    }
    j += "}";
    std::printf("%s\n", j.c_str());
  }
  std::fflush(stdout);
  // Status 0 needs both conditions: a client can be missing from the game without an error having
  // been counted, for example when the login phase ran out of time.
  return errors == 0 && total.in_game == o.clients ? 0 : 1;
}

}  // namespace loadgen

// The entry point has to be in the global namespace, so it only passes its arguments on.
int main(int argc, char** argv) { return loadgen::Main(argc, argv); }
