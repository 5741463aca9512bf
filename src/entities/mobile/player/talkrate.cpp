/*
 * Tops up a stored line count from the time elapsed at each call, then spends one line or refuses.
 */
#include "entities/mobile/player/talkrate.h"

#include <algorithm>

namespace morvane::player {

bool TalkRate::Take(std::int64_t perMinute, std::int64_t burst, Clock::time_point now) {
  if (perMinute <= 0) return true;
  const double full = static_cast<double>(std::max<std::int64_t>(burst, 1));
  if (!started_) {
    started_ = true;
    lines_ = full;
  } else if (now > last_) {
    const double minutes = std::chrono::duration<double, std::ratio<60>>(now - last_).count();
    // At 30 a minute, 10 seconds add 5 lines; fractions carry over to later calls.
    lines_ = std::min(full, lines_ + minutes * static_cast<double>(perMinute));
  }
  last_ = std::max(last_, now);
  if (lines_ < 1) return false;
  lines_ -= 1;
  return true;
}

}  // namespace morvane::player
