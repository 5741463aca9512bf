#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "utils/errors/error.h"

namespace morvane::recordjar {

// The text forms of the typed values kept in records: durations and points in time.
// Pure functions, safe to call from any thread.

// Reads a possibly signed sequence of decimal numbers, each with an optional fraction
// and a unit (ns, us, µs, μs, ms, s, m, h), such as 300ms, 1h30m, -2.5s; a lone "0" is
// zero. Fails, setting `err` to a description of the fault, on anything else or when
// the value does not fit signed 64-bit nanoseconds; the result is then zero.
std::chrono::nanoseconds ParseDuration(std::string_view s, Error& err);

// Hours, minutes and seconds with leading zero units left out (1h0m0s, 5m0s, 1m30s,
// 2.5s); under a second in ms, µs or ns (300ms, 1.5µs); zero is "0".
std::string FormatDuration(std::chrono::nanoseconds d);

// The time layout: RFC 1123, "Mon, 02 Jan 2006 15:04:05 MST".
inline constexpr std::string_view kTimeLayout = "Mon, 02 Jan 2006 15:04:05 MST";

// `t` in UTC in the time layout, to the second: "Tue, 03 Jun 2014 18:04:05 UTC".
std::string FormatTime(std::chrono::system_clock::time_point t);

// Reads a whole text in the time layout. The zone is UTC, GMT or UT, or a numeric
// offset such as +0100; any other zone fails. Fails, setting `err`, on anything else.
std::chrono::system_clock::time_point ParseTime(std::string_view s, Error& err);

}  // namespace morvane::recordjar
