/*
 * Cuts the server's byte stream into messages at the prompt and turns them into plain text that
 * fixed phrases can be matched against. NextMessage works on raw bytes and IsRoomMessage needs the
 * colour codes still in place, while HasExitsText and ParseExits expect what Plain returns. The
 * direction lookups share one table and return views into string literals, so their results stay
 * valid.
 */
#include "wire.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace loadgen {

namespace {

// opposite holds a short name, so the result of ShortDirection("North"), "N", leads
// OppositeDirection straight to "S".
struct Direction {
  std::string_view long_name;
  std::string_view short_name;
  std::string_view opposite;
};

constexpr std::array<Direction, 10> kDirections = {{
    {"North", "N", "S"},
    {"Northeast", "NE", "SW"},
    {"East", "E", "W"},
    {"Southeast", "SE", "NW"},
    {"South", "S", "N"},
    {"Southwest", "SW", "NE"},
    {"West", "W", "E"},
    {"Northwest", "NW", "SE"},
    {"Up", "U", "D"},
    {"Down", "D", "U"},
}};

constexpr std::string_view kExitsMarker = "You can see exits: ";
constexpr std::string_view kNoExitsMarker = "You can see no immediate exits from here.";

}  // namespace

std::size_t NextMessage(std::string_view buffer, std::size_t scanned) {
  // The prompt is 8 bytes long, so up to 7 of them may have ended the earlier search: with 20
  // bytes scanned, the search resumes at 13.
  std::size_t from = scanned >= kPrompt.size() ? scanned - (kPrompt.size() - 1) : 0;
  std::size_t at = buffer.find(kPrompt, from);
  return at == std::string_view::npos ? 0 : at + kPrompt.size();
}

bool IsRoomMessage(std::string_view message) {
  if (message.substr(0, kWhite.size()) != kWhite) return false;
  message.remove_prefix(kWhite.size());
  return message.substr(0, 2) == "\r\n" || message.substr(0, 1) == "\n";
}

std::string Plain(std::string_view message) {
  if (message.size() >= kPrompt.size() &&
      message.substr(message.size() - kPrompt.size()) == kPrompt) {
    message.remove_suffix(kPrompt.size());
  }
  std::string out;
  out.reserve(message.size());
  bool blank = false;
  for (std::size_t i = 0; i < message.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(message[i]);
    if (c == 0x1b && i + 1 < message.size() && message[i + 1] == '[') {
      // A control sequence: parameters, then one final byte in @ .. ~.
      i += 2;
      while (i < message.size() && !(message[i] >= '@' && message[i] <= '~')) ++i;
      // The loop's own ++i steps over the final byte; a sequence cut short by the end of the text
      // ends the loop.
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      blank = true;
      continue;
    }
    // A blank is written only when a visible character follows it, which drops white space at both
    // ends.
    if (blank && !out.empty()) out.push_back(' ');
    blank = false;
    out.push_back(static_cast<char>(c));
  }
  return out;
}

bool HasExitsText(std::string_view plain) {
  return plain.find(kExitsMarker) != std::string_view::npos ||
         plain.find(kNoExitsMarker) != std::string_view::npos;
}

std::vector<std::string> ParseExits(std::string_view plain) {
  std::vector<std::string> names;
  std::size_t at = plain.find(kExitsMarker);
  if (at == std::string_view::npos) return names;
  std::string_view rest = plain.substr(at + kExitsMarker.size());
  while (!rest.empty()) {
    std::size_t n = 0;
    while (n < rest.size() && std::isalpha(static_cast<unsigned char>(rest[n]))) ++n;
    std::string_view word = rest.substr(0, n);
    if (ShortDirection(word).empty()) break;
    names.emplace_back(word);
    rest.remove_prefix(n);
    // "North, Down." yields both names and stops here at the full stop.
    if (rest.substr(0, 2) != ", ") break;
    rest.remove_prefix(2);
  }
  return names;
}

std::string_view ShortDirection(std::string_view long_name) {
  for (const Direction& d : kDirections) {
    if (d.long_name == long_name) return d.short_name;
  }
  return {};
}

std::string_view OppositeDirection(std::string_view short_name) {
  for (const Direction& d : kDirections) {
    if (d.short_name == short_name) return d.opposite;
  }
  return {};
}

}  // namespace loadgen
