#pragma once

namespace morvane::state {

// Brings the world loaded from the data files to the state the store keeps: every item
// the store names goes from where its data file placed it to the location the store
// names, or to the account that carries it (Ledger), in the order of its changes. An
// item whose key the data no longer has is removed from the store; an item whose
// location the data no longer has stays where its data file places it; each is logged
// once. Items the store does not name stay where their data files place them.
//
// Only at start-up, on the entry point's thread, after the world has loaded and the
// store has opened, before any connection exists. Takes each location's lock around its
// changes and calls the store only while holding none.
void RestoreWorld();

}  // namespace morvane::state
