/*
 * Fixes the text forms of durations and times, in both directions. Parsers report failure through
 * an Error argument besides their return value, so each case checks both or, for bad times, the
 * Error alone. The cases lean on the limits: the ends of the 64-bit nanosecond range, cut-off
 * fractions, and times before 1970.
 */
#include "utils/recordjar/values.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <limits>

namespace morvane::recordjar {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

// A sign may stand only at the front and covers the whole text, and a number may lack digits on
// one side of its point. The longest case is the 64-bit maximum: 2562047 hours, 47 minutes and
// 16.854775807 seconds make 9223372036854775807 nanoseconds.
TEST(ParseDuration, AcceptsUnitsFractionsAndSigns) {
  const struct {
    const char* text;
    nanoseconds want;
  } cases[] = {
      {"0", 0ns},
      {"-0", 0ns},
      {"+0", 0ns},
      {"5m", 5min},
      {"300ms", 300ms},
      {"1h30m", 90min},
      {"2.5s", 2500ms},
      {".5s", 500ms},
      {"5.s", 5s},
      {"-1.5h", -90min},
      {"+3s", 3s},
      {"7ns", 7ns},
      {"7us", 7us},
      {"7\xC2\xB5s", 7us},  // micro sign
      {"7\xCE\xBCs", 7us},  // Greek mu
      {"1h1m1s1ms1us1ns", 1h + 1min + 1s + 1ms + 1us + 1ns},
      {"0.000000001s", 1ns},
      {"1.0000000019s", 1s + 1ns},  // digits beyond nanoseconds are cut, not rounded
      {"9223372036854775807ns", nanoseconds(std::numeric_limits<std::int64_t>::max())},
      {"-9223372036854775808ns", nanoseconds(std::numeric_limits<std::int64_t>::min())},
      {"2562047h47m16.854775807s", nanoseconds(std::numeric_limits<std::int64_t>::max())},
  };
  for (const auto& c : cases) {
    // A new Error for each case, so one failure cannot carry over to the next.
    Error err;
    EXPECT_EQ(ParseDuration(c.text, err), c.want) << c.text;
    EXPECT_TRUE(err.ok()) << c.text << ": " << err.String();
  }
}

// Only zero may go without a unit, so "300" and "1.5" fail. The negative range is one nanosecond
// longer: 9223372036854775808ns is too much, but the same with a minus sign is accepted.
TEST(ParseDuration, RejectsMalformedAndOutOfRange) {
  const char* cases[] = {"",
                         "300",
                         "-",
                         "+",
                         "s",
                         ".s",
                         "1.5",
                         "5 m",
                         " 5m",
                         "5m ",
                         "5d",
                         "5M",
                         "1h-5m",
                         "0x5s",
                         "--5s",
                         "5mm",
                         "9223372036854775808ns",
                         "2562048h",
                         "99999999999999999999h",
                         "-9223372036854775809ns"};
  for (const char* text : cases) {
    Error err;
    // A failed parse gives zero, which is also a valid duration; only the Error tells them apart.
    EXPECT_EQ(ParseDuration(text, err), 0ns) << text;
    EXPECT_FALSE(err.ok()) << "accepted: " << text;
  }
}

// From one second up, every unit below the largest is printed, even when zero: 1h gives "1h0m0s".
// Shorter durations use one unit with a fraction, so 1500ns is 1.5 microseconds. The smallest
// value has no positive counterpart in 64 bits, so its sign cannot be removed by plain negation.
TEST(FormatDuration, PrintsLargestUnitsFirst) {
  const struct {
    nanoseconds d;
    const char* want;
  } cases[] = {
      {0ns, "0"},
      {1h, "1h0m0s"},
      {5min, "5m0s"},
      {90s, "1m30s"},
      {30s, "30s"},
      {300ms, "300ms"},
      {2500ms, "2.5s"},
      {1500ns, "1.5\xC2\xB5s"},
      {7ns, "7ns"},
      {-90s, "-1m30s"},
      {26h + 3min + 4s + 5ms, "26h3m4.005s"},
      {nanoseconds(std::numeric_limits<std::int64_t>::min()), "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.d), c.want);
}

TEST(FormatDuration, ReadsBackAsTheSameDuration) {
  // Includes values with a fraction in the last unit, such as 1001ns, where a lost digit would
  // change the result.
  for (nanoseconds d :
       std::initializer_list<nanoseconds>{1ns, 999ns, 1001ns, 123456789ns, 59s, 3601s + 1ns, -7min,
                                          nanoseconds(std::numeric_limits<std::int64_t>::max())}) {
    Error err;
    EXPECT_EQ(ParseDuration(FormatDuration(d), err), d) << FormatDuration(d);
    EXPECT_TRUE(err.ok());
  }
}

TEST(Time, FormatsInUtcAndReadsBack) {
  using namespace std::chrono;
  const sys_seconds t = sys_days(2014y / June / 3) + 18h + 4min + 5s;
  EXPECT_EQ(FormatTime(t), "Tue, 03 Jun 2014 18:04:05 UTC");
  // Parts of a second are cut, not rounded up.
  EXPECT_EQ(FormatTime(t + 999ms), "Tue, 03 Jun 2014 18:04:05 UTC");
  // This is half a second before 1970, so the count is negative; cutting towards zero would give
  // midnight of the next day. It has to go down to the earlier second.
  EXPECT_EQ(FormatTime(sys_days(1969y / December / 31) + 23h + 59min + 59s + 500ms),
            "Wed, 31 Dec 1969 23:59:59 UTC");

  Error err;
  EXPECT_EQ(ParseTime("Tue, 03 Jun 2014 18:04:05 UTC", err), t);
  EXPECT_TRUE(err.ok()) << err.String();
  // The offset is taken off the clock time: 19:04:05 at +0100 is 18:04:05 UTC.
  EXPECT_EQ(ParseTime("Tue, 03 Jun 2014 19:04:05 +0100", err), t);
  EXPECT_TRUE(err.ok()) << err.String();
  // Day and month names match in any case, and GMT counts as UTC.
  EXPECT_EQ(ParseTime("tue, 03 JUN 2014 18:04:05 GMT", err), t);
  EXPECT_TRUE(err.ok()) << err.String();
}

// The layout is strict: two-digit days, four-digit years, three-letter names, a zone and nothing
// after it. Values must also exist, so 31 June and hour 24 fail.
TEST(Time, RejectsTextsOutsideTheLayout) {
  const char* cases[] = {
      "",
      "Tue, 03 Jun 2014 18:04:05",
      "Tue, 3 Jun 2014 18:04:05 UTC",
      "Tue 03 Jun 2014 18:04:05 UTC",
      "Tue, 03 June 2014 18:04:05 UTC",
      "Xyz, 03 Jun 2014 18:04:05 UTC",
      "Tue, 31 Jun 2014 18:04:05 UTC",
      "Tue, 03 Jun 2014 24:04:05 UTC",
      "Tue, 03 Jun 2014 18:60:05 UTC",
      "Tue, 03 Jun 2014 18:04:05 UTC ",
      "Tue, 03 Jun 2014 18:04:05 XYZ",
      "Tue, 03 Jun 14 18:04:05 UTC",
      "2014-06-03T18:04:05Z",
      "Sat, 01 Jan 2263 00:00:00 UTC",  // beyond the clock's range
      "Fri, 01 Jan 1600 00:00:00 UTC",
  };
  for (const char* text : cases) {
    Error err;
    // The returned time is ignored, as only the Error says whether the text was accepted.
    ParseTime(text, err);
    EXPECT_FALSE(err.ok()) << "accepted: " << text;
  }
}

}  // namespace
}  // namespace morvane::recordjar
