#pragma once

#include <string>
#include <string_view>

namespace morvane::location {
class Interface;
}

namespace morvane::state {

// Brings the world loaded from the data files to the state the store keeps: every item
// the store names goes from where its data file placed it to the location the store
// names, or to the account that carries it (Ledger), in the order of its changes. An
// item whose key the data no longer has is dropped from the store, and so is the row of
// an item whose location the data no longer has: that item stays where its data file
// places it. Each is logged once. Items the store does not name stay where their data
// files place them. Also builds the index of locations by key (FindLocation).
//
// Only at start-up, on the entry point's thread, after the world has loaded and the
// store has opened, before any connection exists. Takes each location's lock around its
// changes, one at a time, and hands the store its changes through the writer.
void RestoreWorld();

// The location named `key` (state/keys.h), or null when the data has none of that name
// or the store is not in use. Safe from any thread after RestoreWorld.
location::Interface* FindLocation(std::string_view key);
// The key of location `l`; empty for a location not loaded from a data file.
std::string KeyOf(const location::Interface* l);

}  // namespace morvane::state
