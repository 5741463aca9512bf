#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace morvane::location {

class Interface;

// One of the ten directions of an exit: North 0, Northeast 1, East 2, Southeast 3,
// South 4, Southwest 5, West 6, Northwest 7, Up 8, Down 9.
using Direction = std::uint8_t;

inline constexpr std::size_t kDirections = 10;

// The long names used in messages, by direction number.
inline constexpr std::array<std::string_view, kDirections> kDirectionLongNames = {
    "North",     "Northeast", "East",      "Southeast", "South",
    "Southwest", "West",      "Northwest", "Up",        "Down"};

// The short names ("N", "NE", ... "U", "D"), by direction number.
inline constexpr std::array<std::string_view, kDirections> kDirectionShortNames = {
    "N", "NE", "E", "SE", "S", "SW", "W", "NW", "U", "D"};

// The long command words ("NORTH", ... "DOWN"), by direction number.
inline constexpr std::array<std::string_view, kDirections> kDirectionCommandWords = {
    "NORTH",     "NORTHEAST", "EAST",      "SOUTHEAST", "SOUTH",
    "SOUTHWEST", "WEST",      "NORTHWEST", "UP",        "DOWN"};

// The long name of `d`, or the empty text for a number that is no direction.
constexpr std::string_view LongName(Direction d) {
  return d < kDirections ? kDirectionLongNames[d] : std::string_view();
}

// Builds the index of short names that exits are read with. Runs during program
// initialisation; calling it again changes nothing.
void InitDirections();

// The direction whose short name is exactly `name` (upper case: "NW", never "nw" or
// "NORTHWEST"). Serves the reading of exits from data. Safe from any thread.
std::optional<Direction> DirectionByShortName(std::string_view name);

// A location's ten exits; an empty slot means no exit that way. Links are set while the
// world loads and only read afterwards.
class DirectionalExits {
 public:
  Interface* Get(Direction d) const { return d < kDirections ? exits_[d] : nullptr; }
  void Set(Direction d, Interface* to) {
    if (d < kDirections) exits_[d] = to;
  }
  // "[CYAN]You can see exits: [YELLOW]North, Down", names in direction order, or
  // "[CYAN]You can see no immediate exits from here." `oneALine`: each name on a line
  // of its own after "You can see exits:".
  std::string String(bool oneALine = false) const;

 private:
  std::array<Interface*, kDirections> exits_{};
};

}  // namespace morvane::location
