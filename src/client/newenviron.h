#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::client::newenviron {

// NEW-ENVIRON (RFC 1572): the server asks the peer for variables by name with SEND, and
// the peer answers with IS, later with INFO when one changes. Pure functions over the
// subnegotiation's payload (IAC IAC undone already), testable without a connection.

// The payload's first byte.
inline constexpr char kIs = 0;
inline constexpr char kSend = 1;
inline constexpr char kInfo = 2;
// What introduces each part of a variable.
inline constexpr char kVar = 0;
inline constexpr char kValue = 1;
inline constexpr char kEsc = 2;  // the byte after it is part of the name or value
inline constexpr char kUserVar = 3;

// What is taken of one answer: a variable whose name or value is longer is dropped
// whole (a value cut short could mislead), and variables past the most are not read.
inline constexpr std::size_t kMaxName = 32;
inline constexpr std::size_t kMaxValue = 64;
inline constexpr std::size_t kMaxVariables = 16;

// One variable of an answer; no value: the peer has no such variable.
struct Variable {
  std::string name;
  std::optional<std::string> value;
  bool operator==(const Variable&) const = default;
};

// The payload of SEND asking for each of `names`, as VAR, escaped where it must be.
std::string Send(std::span<const std::string_view> names);

// The variables of an IS or INFO payload, in order, VAR and USERVAR alike, within the
// bounds above; nothing for any other payload. An ESC at the very end is dropped; bytes
// before the first VAR or USERVAR, and a VALUE that follows no name, are skipped.
std::vector<Variable> Parse(std::string_view payload);

}  // namespace morvane::client::newenviron
