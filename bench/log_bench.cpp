// What a log line costs the thread that logs it: written by that thread (as before the
// log had a writer of its own, and still before Start and after Stop) or queued for the
// writer thread, to a file and to a pipe that another thread drains (a service manager's
// journal). The queued runs are a million lines each, into a queue large enough for all
// of them, so that they measure queueing and not dropping; "dropped" counts the lines the
// queue had no room for.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "utils/log/log.h"
#include "utils/log/writer.h"

namespace {

using morvane::log::Writer;

// A typical line of a busy server.
const std::string kLine = "2026/12/21 11:40:07 world.cpp:276: Connection from: 203.0.113.9:51234\n";

std::string noCount(std::size_t) { return ""; }

void run(benchmark::State& state, int fd, bool queued) {
  std::size_t dropped = 0;
  {
    Writer w(fd, std::size_t{1} << 30, noCount);
    if (queued) w.Start();
    for (auto _ : state) {
      if (!w.Push(kLine)) ++dropped;
    }
  }  // stopped: everything queued is written
  state.counters["dropped"] = static_cast<double>(dropped);
  state.SetItemsProcessed(state.iterations());
}

void BM_LogToFile(benchmark::State& state, bool queued) {
  char path[] = "/tmp/morvane-log-bench-XXXXXX";
  const int fd = ::mkstemp(path);
  ::unlink(path);
  run(state, fd, queued);
  ::close(fd);
}
BENCHMARK_CAPTURE(BM_LogToFile, by_the_caller, false);
BENCHMARK_CAPTURE(BM_LogToFile, queued, true)->Iterations(1'000'000);

void BM_LogToPipe(benchmark::State& state, bool queued) {
  int fds[2];
  if (::pipe(fds) != 0) {
    state.SkipWithError("pipe");
    return;
  }
  std::thread reader([fd = fds[0]] {
    char buf[65536];
    while (::read(fd, buf, sizeof buf) > 0) {
    }
  });
  run(state, fds[1], queued);
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);
}
BENCHMARK_CAPTURE(BM_LogToPipe, by_the_caller, false);
BENCHMARK_CAPTURE(BM_LogToPipe, queued, true)->Iterations(1'000'000);

}  // namespace

BENCHMARK_MAIN();
