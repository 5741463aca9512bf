/*
 * Writes the request for named variables and reads the answer, with one pass over the bytes each.
 * Both directions share four marker bytes: the writer escapes those that occur inside a name, and
 * the reader splits on them, a small state telling whether a byte belongs to a name, a value or
 * nothing.
 */
#include "client/newenviron.h"

#include <utility>

namespace morvane::client::newenviron {

namespace {

bool special(char c) { return c == kVar || c == kValue || c == kEsc || c == kUserVar; }

}  // namespace

std::string Send(std::span<const std::string_view> names) {
  std::string out(1, kSend);
  for (const std::string_view name : names) {
    out.push_back(kVar);
    for (const char c : name) {
      if (special(c)) out.push_back(kEsc);
      out.push_back(c);
    }
  }
  return out;
}

std::vector<Variable> Parse(std::string_view payload) {
  std::vector<Variable> out;
  if (payload.empty() || (payload[0] != kIs && payload[0] != kInfo)) return out;
  enum class In { kNothing, kName, kValueBytes } in = In::kNothing;
  Variable current;
  bool open = false;     // a variable has begun
  bool tooLong = false;  // its name or value passed its bound
  auto finish = [&] {
    if (open && !tooLong && out.size() < kMaxVariables) out.push_back(std::move(current));
    current = Variable();
    open = false;
    tooLong = false;
  };
  for (std::size_t i = 1; i < payload.size() && out.size() < kMaxVariables; ++i) {
    char c = payload[i];
    if (c == kVar || c == kUserVar) {
      finish();
      open = true;
      in = In::kName;
      continue;
    }
    if (c == kValue) {
      if (in == In::kName) {
        // Set before any byte of it is read, so a VALUE with nothing after it yields an empty
        // value, while a VAR without VALUE yields none.
        current.value.emplace();
        in = In::kValueBytes;
      } else {
        in = In::kNothing;
      }
      continue;
    }
    if (c == kEsc) {
      if (++i == payload.size()) break;
      // The escaped byte bypasses the marker tests above: ESC followed by 0 appends a 0 byte
      // instead of starting a variable.
      c = payload[i];
    }
    std::string* to = in == In::kName         ? &current.name
                      : in == In::kValueBytes ? &*current.value
                                              : nullptr;
    if (to == nullptr) continue;
    if (to->size() >= (in == In::kName ? kMaxName : kMaxValue)) {
      tooLong = true;
      continue;
    }
    to->push_back(c);
  }
  finish();
  return out;
}

}  // namespace morvane::client::newenviron
