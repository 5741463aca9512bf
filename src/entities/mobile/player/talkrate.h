#pragma once

#include <chrono>
#include <cstdint>

namespace morvane::player {

// How fast one player may talk beyond the room: a bucket of `burst` lines that refills at
// `perMinute` lines a minute. A chatty human never empties it; a script that floods
// everybody in the world does, and is refused until it refills.
//
// Threading: owned by one player's connection thread; not safe for concurrent use.
class TalkRate {
 public:
  using Clock = std::chrono::steady_clock;

  // Whether one more line may go at `now`, and if so takes it. Always true for a
  // `perMinute` of 0 or less (no limit); a `burst` below 1 counts as 1.
  bool Take(std::int64_t perMinute, std::int64_t burst, Clock::time_point now);

 private:
  bool started_ = false;
  double lines_ = 0;  // lines that may go at once, after the last refill
  Clock::time_point last_{};
};

}  // namespace morvane::player
