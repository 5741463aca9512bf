#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>

namespace morvane::stats {

// One set of figures: heap bytes in use, live heap objects, threads of execution of the
// process and players in the game.
struct Figures {
  std::uint64_t alloc = 0;
  std::uint64_t heapObjects = 0;
  std::int64_t threads = 0;
  std::int64_t players = 0;
};

// The number of players in the game. The entry point hands it in, so that the
// statistics need not know where players are kept; it is called from the statistics
// thread and must be safe from any thread.
using PlayerCount = std::function<std::int64_t()>;

// The state kept between samples. Only the thread that samples touches it: the entry
// point's thread for the first sample, the statistics thread afterwards.
struct Stats {
  std::uint64_t Alloc = 0;
  std::uint64_t HeapObjects = 0;
  std::int64_t Threads = 0;
  std::int64_t MaxPlayers = 0;

  // Takes the current figures, with the player count from `players`, and logs their
  // line.
  void collect(const PlayerCount& players);
  // Logs the line for `now` against the previous sample and keeps `now` as the previous.
  void collect(const Figures& now);
};

// The figures of this process now, with the player count from `players`.
Figures Sample(const PlayerCount& players);

// `bytes` scaled down by 1024 until at most 1023, with its unit ("b", "kb", "Mb", ...).
std::pair<std::uint64_t, std::string_view> uscale(std::uint64_t bytes);
// The same for a signed number; the sign stays with the scaled number.
std::pair<std::int64_t, std::string_view> scale(std::int64_t bytes);

// When the statistics thread samples next, after the tick due at `due` when sampling
// ended at `now`: one `rate` after `due`, past the ticks that fell due while sampling
// (those are dropped); the latest time point the clock holds when that lies beyond it.
// REQUIRES: rate > 0.
std::chrono::steady_clock::time_point NextTick(std::chrono::steady_clock::time_point due,
                                               std::chrono::steady_clock::time_point now,
                                               std::chrono::nanoseconds rate);

// Starts the statistics: one line now, then one every StatsRate on a thread of its own;
// a zero rate turns them off. Call once, from the entry point, after the settings are
// read.
void Start(PlayerCount players);

}  // namespace morvane::stats
