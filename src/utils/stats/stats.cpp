#include "utils/stats/stats.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <chrono>
#include <string>
#include <thread>
#include <utility>

#include "utils/config/config.h"
#include "utils/log/log.h"
#include "utils/profile/profile.h"
#include "utils/recordjar/values.h"

namespace morvane::stats {

namespace {

constexpr std::array<std::string_view, 7> unitPrefixs{"b", "kb", "Mb", "Gb", "Tb", "Pb", "Eb"};

// The threads of execution of this process, from its status file. The file is opened
// once, at the first sample during start-up, and read again from its start at every
// sample, so the count stays right when the process has run out of descriptors.
std::int64_t threadCount() {
  static const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  std::array<char, 8192> buf;
  const ssize_t n = ::pread(fd, buf.data(), buf.size(), 0);
  if (n <= 0) return 0;
  const std::string_view status(buf.data(), static_cast<std::size_t>(n));
  constexpr std::string_view kKey = "\nThreads:";
  const std::size_t at = status.find(kKey);
  if (at == std::string_view::npos) return 0;
  std::string_view rest = status.substr(at + kKey.size());
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  std::int64_t threads = 0;
  std::from_chars(rest.data(), rest.data() + rest.size(), threads);
  return threads;
}

using Clock = std::chrono::steady_clock;

// `t + d` for d >= 0, or the latest time point when that does not fit.
Clock::time_point later(Clock::time_point t, Clock::duration d) {
  if (t > Clock::time_point::max() - d) return Clock::time_point::max();
  return t + d;
}

}  // namespace

Clock::time_point NextTick(Clock::time_point due, Clock::time_point now,
                           std::chrono::nanoseconds rate) {
  const auto r = std::chrono::duration_cast<Clock::duration>(rate);
  const Clock::time_point next = later(due, r);
  if (next > now) return next;
  // Keeps the phase of the ticks: the first one still to come after now.
  return later(now, r - (now - next) % r);
}

std::pair<std::uint64_t, std::string_view> uscale(std::uint64_t bytes) {
  std::size_t divisions = 0;
  while (bytes > 1023) {
    bytes /= 1024;
    ++divisions;
  }
  return {bytes, unitPrefixs[divisions]};
}

std::pair<std::int64_t, std::string_view> scale(std::int64_t bytes) {
  if (bytes < 0) {
    // The magnitude of the most negative number does not fit a signed number.
    const auto [scaled, unit] = uscale(0 - static_cast<std::uint64_t>(bytes));
    return {-static_cast<std::int64_t>(scaled), unit};
  }
  const auto [scaled, unit] = uscale(static_cast<std::uint64_t>(bytes));
  return {static_cast<std::int64_t>(scaled), unit};
}

Figures Sample(const PlayerCount& players) {
  // The heap is managed by hand: there is no collection to run first. Yield once so that
  // threads about to free memory may do so.
  std::this_thread::yield();
  const profile::HeapFigures heap = profile::Heap();
  return Figures{heap.bytesInUse, heap.liveObjects, threadCount(), players()};
}

void Stats::collect(const PlayerCount& players) { collect(Sample(players)); }

void Stats::collect(const Figures& now) {
  const auto memChange = static_cast<std::int64_t>(now.alloc - Alloc);
  const auto objChange = static_cast<std::int64_t>(now.heapObjects - HeapObjects);
  const std::int64_t threadChange = now.threads - Threads;
  const std::int64_t maxPlayers = std::max(MaxPlayers, now.players);
  const auto [mem, memUnit] = uscale(now.alloc);
  const auto [change, changeUnit] = scale(memChange);
  MLOG("A[%4d%-2s %+5d%-2s] HO[%14d %+9d] GO[%6d %+6d] PL %d/%d", mem, memUnit, change, changeUnit,
       now.heapObjects, objChange, now.threads, threadChange, now.players, maxPlayers);
  Alloc = now.alloc;
  HeapObjects = now.heapObjects;
  Threads = now.threads;
  MaxPlayers = maxPlayers;
}

void Start(PlayerCount players) {
  const std::chrono::nanoseconds rate = config::StatsRate();
  if (rate.count() == 0) {
    MLOG("Stats collection disabled");
    return;
  }
  auto* s = new Stats();  // lives for the rest of the process, like its thread
  s->collect(players);
  // A negative interval gives no ticks: the first line stands alone.
  if (rate.count() > 0) {
    std::thread([s, rate, players = std::move(players)] {
      const Clock::time_point start = Clock::now();
      Clock::time_point next = NextTick(start, start, rate);
      for (;;) {
        std::this_thread::sleep_until(next);
        s->collect(players);
        next = NextTick(next, Clock::now(), rate);
      }
    }).detach();
  }
  MLOG("Stats collection started, frequency: %s", recordjar::FormatDuration(rate));
}

}  // namespace morvane::stats
