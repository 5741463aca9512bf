/*
 * Converts durations and points in time between record text and chrono values. Both parsers eat
 * their input from the front of a string_view, clear `err` at the start, and on a fault set it and
 * return a zero value. Durations are summed as unsigned nanoseconds and get their sign last, while
 * times are read field by field, checked against the calendar and shifted to UTC. The formatters
 * write text that the matching parser accepts, though FormatTime drops fractions of a second.
 */
#include "utils/recordjar/values.h"

#include <array>
#include <cstdint>
#include <cstdio>

#include "utils/text/format.h"

namespace morvane::recordjar {

namespace {

// Also the magnitude of INT64_MIN, so an unsigned sum may reach this value when the duration is
// negative.
constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;  // one past INT64_MAX

struct Unit {
  std::string_view name;
  std::uint64_t nanos;
};

// "µs" is the micro sign, "μs" the Greek letter mu: both are accepted.
constexpr std::array<Unit, 8> kUnits = {{{"ns", 1},
                                         {"us", 1'000},
                                         {"\xC2\xB5s", 1'000},
                                         {"\xCE\xBCs", 1'000},
                                         {"ms", 1'000'000},
                                         {"s", 1'000'000'000},
                                         {"m", 60'000'000'000},
                                         {"h", 3'600'000'000'000}}};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Digits of `frac`, a fraction of 10^prec, without trailing zeros, after a point; empty
// when the fraction is zero.
std::string fraction(std::uint64_t frac, int prec) {
  if (frac == 0) return "";
  std::string digits(static_cast<std::size_t>(prec), '0');
  // Filled from the right so that leading zeros survive: 5 with prec 3 gives "005" and so ".005",
  // while 500 gives "500", trimmed to ".5".
  for (int i = prec - 1; i >= 0; --i) {
    digits[static_cast<std::size_t>(i)] = static_cast<char>('0' + frac % 10);
    frac /= 10;
  }
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  return "." + digits;
}

std::uint64_t pow10(int n) {
  std::uint64_t p = 1;
  while (n-- > 0) p *= 10;
  return p;
}

// Sunday comes first because FormatTime indexes this with weekday::c_encoding, where Sunday is 0.
constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
// Indexed from 0 while chrono months start at 1, hence the -1 in FormatTime and the +1 in
// ParseTime.
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// The index of the three-letter name at the start of `s` in `names`, ignoring ASCII
// letter case, or -1.
template <std::size_t N>
int lookupName(std::string_view s, const std::array<std::string_view, N>& names) {
  // Guards the s[j] reads below, and lets callers remove three characters after a match without
  // checking the size again.
  if (s.size() < 3) return -1;
  for (std::size_t i = 0; i < N; ++i) {
    bool same = true;
    for (std::size_t j = 0; j < 3; ++j) same = same && lowerAscii(s[j]) == lowerAscii(names[i][j]);
    if (same) return static_cast<int>(i);
  }
  return -1;
}

// Reads exactly `width` ASCII digits from the front of `s`.
bool fixedNumber(std::string_view& s, std::size_t width, int& out) {
  if (s.size() < width) return false;
  out = 0;
  for (std::size_t i = 0; i < width; ++i) {
    if (!isDigit(s[i])) return false;
    out = out * 10 + (s[i] - '0');
  }
  // Consumed only when all digits were read; on failure `s` is unchanged, though `out` may hold a
  // partial number.
  s.remove_prefix(width);
  return true;
}

// Takes `lit` off the front of `s` if it is there. Chained with || in ParseTime, these calls run
// left to right, each starting where the last one stopped.
bool literal(std::string_view& s, std::string_view lit) {
  if (!s.starts_with(lit)) return false;
  s.remove_prefix(lit.size());
  return true;
}

}  // namespace

// Adds up number and unit pairs: 1h30m is 3'600'000'000'000 plus 30 times 60'000'000'000, so
// 5'400'000'000'000 ns.
std::chrono::nanoseconds ParseDuration(std::string_view s, Error& err) {
  err = Error();
  const auto invalid = [&err](std::string text) {
    err = Error(std::move(text));
    return std::chrono::nanoseconds(0);
  };
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // Tested after the sign is removed, so "-0" and "+0" are zero too; a sign alone falls through to
  // the error below.
  if (s == "0") return std::chrono::nanoseconds(0);
  if (s.empty()) return invalid("invalid duration");

  std::uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || isDigit(s[0]))) return invalid("invalid duration");
    // The whole part.
    std::uint64_t whole = 0;
    std::size_t i = 0;
    for (; i < s.size() && isDigit(s[i]); ++i) {
      // Checked before multiplying, so the product cannot wrap. The largest value let through,
      // 922337203685477580, becomes at most 9223372036854775809, which the second check refuses.
      if (whole > (kLimit - 1) / 10) return invalid("duration out of range");
      whole = whole * 10 + static_cast<std::uint64_t>(s[i] - '0');
      if (whole > kLimit) return invalid("duration out of range");
    }
    const bool pre = i > 0;
    s.remove_prefix(i);
    // The fraction: digits beyond what 64 bits hold cannot change the result.
    std::uint64_t frac = 0;
    std::uint64_t scale = 1;
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      i = 0;
      for (; i < s.size() && isDigit(s[i]); ++i) {
        // At most 18 digits count, which keeps scale at or below 10^18. Further digits are still
        // stepped over, so that the unit is found after them.
        if (scale <= std::uint64_t{100'000'000'000'000'000}) {
          frac = frac * 10 + static_cast<std::uint64_t>(s[i] - '0');
          scale *= 10;
        }
      }
      post = i > 0;
      s.remove_prefix(i);
    }
    // One side of the point is enough: ".5s" and "5.s" pass, ".s" does not.
    if (!pre && !post) return invalid("invalid duration");
    // The unit: everything up to the next number.
    i = 0;
    while (i < s.size() && s[i] != '.' && !isDigit(s[i])) ++i;
    if (i == 0) return invalid("missing unit in duration");
    // Whatever precedes the next digit or point counts as the unit, so "1h 30m" fails with the
    // unknown unit "h ".
    const std::string_view name = s.substr(0, i);
    s.remove_prefix(i);
    std::uint64_t unit = 0;
    for (const Unit& u : kUnits) {
      if (u.name == name) unit = u.nanos;
    }
    // Zero can stand for not found because no entry in kUnits has zero nanoseconds.
    if (unit == 0) return invalid("unknown unit " + text::Quote(name) + " in duration");
    // Dividing the limit avoids a product that wraps: 2562047h passes, 2562048h does not.
    if (whole > kLimit / unit) return invalid("duration out of range");
    std::uint64_t v = whole * unit;
    if (frac > 0) {
      // The product can exceed 64 bits, hence the wider type. For 2.5s it is 5 * 1'000'000'000 /
      // 10, or 500'000'000; parts of a nanosecond are cut off, so 1.5ns gives 1.
      v += static_cast<std::uint64_t>(static_cast<unsigned __int128>(frac) * unit / scale);
      if (v > kLimit) return invalid("duration out of range");
    }
    total += v;
    if (total > kLimit) return invalid("duration out of range");
  }
  // Negated while unsigned, so a total of 2^63 becomes INT64_MIN. A positive total must stay one
  // lower, which the next line checks.
  if (neg) return std::chrono::nanoseconds(static_cast<std::int64_t>(0 - total));
  if (total > kLimit - 1) return invalid("duration out of range");
  return std::chrono::nanoseconds(static_cast<std::int64_t>(total));
}

std::string FormatDuration(std::chrono::nanoseconds d) {
  const std::int64_t v = d.count();
  if (v == 0) return "0";
  const bool neg = v < 0;
  // Negating the signed value would overflow for INT64_MIN; unsigned subtraction gives its
  // magnitude.
  const std::uint64_t u =
      neg ? std::uint64_t{0} - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  std::string out;
  if (u < 1'000'000'000) {
    int prec = 0;
    std::string_view unit = "ns";
    if (u >= 1'000'000) {
      prec = 6;
      unit = "ms";
    } else if (u >= 1'000) {
      prec = 3;
      unit = "\xC2\xB5s";
    }
    // For 1500 ns, p is 1000: the whole part is 1 and the remainder 500 becomes ".5", giving
    // 1.5µs. In plain ns p is 1, so no fraction appears.
    const std::uint64_t p = pow10(prec);
    out = std::to_string(u / p) + fraction(u % p, prec);
    out += unit;
  } else {
    const std::uint64_t secs = u / 1'000'000'000;
    // Built from the right, larger units being put in front: 3600 seconds goes from "0s" to "0m0s"
    // to "1h0m0s". Hours are not split into days.
    out = std::to_string(secs % 60) + fraction(u % 1'000'000'000, 9) + "s";
    const std::uint64_t mins = secs / 60;
    if (mins > 0) {
      out = std::to_string(mins % 60) + "m" + out;
      const std::uint64_t hours = mins / 60;
      if (hours > 0) out = std::to_string(hours) + "h" + out;
    }
  }
  return neg ? "-" + out : out;
}

std::string FormatTime(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  // floor, not a cast that truncates towards zero, so times before 1970 fall in the right second
  // and day and the time of day is never negative.
  const auto secs = floor<seconds>(t);
  const auto day = floor<days>(secs);
  const year_month_day ymd(day);
  const hh_mm_ss hms(secs - day);
  const weekday wd(day);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02u %s %04d %02d:%02d:%02d UTC",
                kDays[wd.c_encoding()].data(), static_cast<unsigned>(ymd.day()),
                kMonths[static_cast<unsigned>(ymd.month()) - 1].data(),
                static_cast<int>(ymd.year()), static_cast<int>(hms.hours().count()),
                static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count()));
  return buf;
}

std::chrono::system_clock::time_point ParseTime(std::string_view s, Error& err) {
  using namespace std::chrono;
  err = Error();
  const auto fail = [&err](std::string text) {
    err = Error(std::move(text));
    return system_clock::time_point();
  };
  const std::string layout = "does not match the layout " + text::Quote(kTimeLayout);
  // The name only has to be one of the seven; the date is built from the numbers alone.
  if (lookupName(s, kDays) < 0) return fail("unknown day name; " + layout);
  s.remove_prefix(3);
  int dayNum = 0;
  if (!literal(s, ", ") || !fixedNumber(s, 2, dayNum) || !literal(s, " ")) return fail(layout);
  const int month = lookupName(s, kMonths);
  if (month < 0) return fail("unknown month name; " + layout);
  s.remove_prefix(3);
  int yearNum = 0, hour = 0, minute = 0, second = 0;
  if (!literal(s, " ") || !fixedNumber(s, 4, yearNum) || !literal(s, " ") ||
      !fixedNumber(s, 2, hour) || !literal(s, ":") || !fixedNumber(s, 2, minute) ||
      !literal(s, ":") || !fixedNumber(s, 2, second) || !literal(s, " ")) {
    return fail(layout);
  }
  if (hour > 23) return fail("hour out of range");
  if (minute > 59) return fail("minute out of range");
  if (second > 59) return fail("second out of range");
  const year_month_day ymd{year(yearNum), std::chrono::month(static_cast<unsigned>(month + 1)),
                           std::chrono::day(static_cast<unsigned>(dayNum))};
  // Knows month lengths and leap years: 29 Feb passes for 2024 and fails for 2023, and day 00
  // fails as well.
  if (!ymd.ok()) return fail("day out of range");
  int offsetMinutes = 0;
  // `s` is now all that remains, so text after the zone fails as well.
  if (s == "UTC" || s == "GMT" || s == "UT") {
    offsetMinutes = 0;
  } else if (s.size() == 5 && (s[0] == '+' || s[0] == '-')) {
    std::string_view digits = s.substr(1);
    int hh = 0, mm = 0;
    if (!fixedNumber(digits, 2, hh) || !fixedNumber(digits, 2, mm) || mm > 59) {
      return fail("bad time zone offset " + text::Quote(s));
    }
    offsetMinutes = (hh * 60 + mm) * (s[0] == '-' ? -1 : 1);
  } else {
    return fail("unknown time zone " + text::Quote(s));
  }
  // The offset is subtracted to reach UTC: 12:00:00 +0100 becomes 11:00:00. Whole seconds hold any
  // four-digit year, so the range can be checked before converting to the clock's finer unit.
  const sys_seconds t =
      sys_days(ymd) + hours(hour) + minutes(minute) + seconds(second) - minutes(offsetMinutes);
  // The clock counts nanoseconds in 64 bits: about the years 1678 to 2262.
  if (t < ceil<seconds>(system_clock::time_point::min()) ||
      t > floor<seconds>(system_clock::time_point::max())) {
    return fail("time out of range");
  }
  return system_clock::time_point(t);
}

}  // namespace morvane::recordjar
