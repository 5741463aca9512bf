#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace morvane::state {

// One change of the world's state on its way to the store: where an item now is, where
// a player now stands, or an account's preference. Each carries a sequence number
// (Sequence) taken when the change happened, under the lock that ordered it: of two
// changes of the same item, the later number is the later change, whichever reaches the
// store first.
struct Change {
  enum class Kind : std::uint8_t {
    kHolder,      // item (key) now lies in location, or is carried by account
    kPlace,       // account's player now stands in location
    kPreference,  // account's preference name is value (none: cleared)
    kForget,      // item (key) is no longer kept: its data file places it again
  };

  Kind kind = Kind::kHolder;
  std::string item;      // kHolder: the item's key
  std::string account;   // kHolder: the carrier (empty when a location holds it); others
  std::string location;  // kHolder: the location (empty when carried); kPlace
  std::string name;      // kPreference
  std::optional<std::string> value;  // kPreference
  std::uint64_t seq = 0;

  static Change Holder(std::string item, std::string location, std::string account,
                       std::uint64_t seq);
  static Change Place(std::string account, std::string location, std::uint64_t seq);
  static Change Preference(std::string account, std::string name, std::optional<std::string> value,
                           std::uint64_t seq);
  static Change Forget(std::string item, std::uint64_t seq);
};

// The next sequence number: increasing, unique, safe from any thread. Take it at the
// moment of the change, under the lock that orders the change against others.
std::uint64_t Sequence();
// Makes later numbers start above `last` (the highest the store holds). Only at start-up.
void SequenceAbove(std::uint64_t last);

}  // namespace morvane::state
