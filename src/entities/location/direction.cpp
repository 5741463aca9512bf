/*
 * Maps short direction names to direction numbers and words a location's exits for players. Both
 * walk the directions in number order, and the name index is a function-local static that
 * InitDirections builds early by asking for it once.
 */
#include "entities/location/direction.h"

#include <map>

namespace morvane::location {

namespace {

// Built once, on first use; only read afterwards.
const std::map<std::string, Direction, std::less<>>& shortIndex() {
  static const std::map<std::string, Direction, std::less<>> index = [] {
    std::map<std::string, Direction, std::less<>> m;
    for (std::size_t d = 0; d < kDirections; ++d) {
      m.emplace(std::string(kDirectionShortNames[d]), static_cast<Direction>(d));
    }
    return m;
  }();
  return index;
}

}  // namespace

void InitDirections() { shortIndex(); }

// The index orders its keys with the transparent std::less<>, so the view is looked up without
// building a string.
std::optional<Direction> DirectionByShortName(std::string_view name) {
  const auto& index = shortIndex();
  auto it = index.find(name);
  if (it == index.end()) return std::nullopt;
  return it->second;
}

std::string DirectionalExits::String(bool oneALine) const {
  std::string names;
  for (std::size_t d = 0; d < kDirections; ++d) {
    if (exits_[d] == nullptr) continue;
    // With oneALine the break also goes before the first name, since the heading then ends without
    // a blank.
    if (!names.empty() || oneALine) names += oneALine ? "\n" : ", ";
    names += kDirectionLongNames[d];
  }
  if (names.empty()) return "[CYAN]You can see no immediate exits from here.";
  return std::string(oneALine ? "[CYAN]You can see exits:[YELLOW]"
                              : "[CYAN]You can see exits: [YELLOW]") +
         names;
}

}  // namespace morvane::location
