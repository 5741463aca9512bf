#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace morvane::thing {
class Interface;
}

namespace morvane::state {

// What the store keeps for each account between its visits to the world: the location
// its player stood in last (a location key) and the items it carries while it is out
// of the world. Filled from the store at start-up; changed when a player quits, when its
// connection ends and when it enters the world. The items are world objects, kept here
// by pointer only while no player object holds them.
//
// Threading: safe from any thread; a leaf lock.
class Ledger {
 public:
  // The location key where the player of `account` stood last; empty when none.
  static std::string Place(std::string_view account);
  static void SetPlace(std::string_view account, std::string place);
  // Takes the items `account` carries while away: they now belong to its player.
  static std::vector<thing::Interface*> TakeCarried(std::string_view account);
  // Keeps `items` for `account` while its player is gone, after those kept already.
  static void Stow(std::string_view account, const std::vector<thing::Interface*>& items);
  // For tests.
  static void Clear();
};

}  // namespace morvane::state
