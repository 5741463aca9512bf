#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "state/change.h"
#include "state/store.h"
#include "utils/errors/error.h"

namespace morvane::state {

// The state store of the running server: opened at start-up from the setting
// State.File, written by one writer thread, committed and closed at shutdown. While it
// is not open (State.File missing, or the file unusable at start-up) nothing is kept and
// every call below but Open does nothing, or as little as it can.
//
// The two entry points a hot restart needs:
//   Sync()  commits everything changed so far and waits until it is on disk; call it
//           after the last player command has run and before exec. The writer keeps
//           running, so a failed Sync may be retried.
//   Entering the game (player::Player::Start) restores a player's place and what it
//           carries from the state the new process loaded at its start-up (Open, then
//           RestoreWorld of restore.h), exactly as after a restart.
//
// Threading: Open, RestoreWorld and Close on the entry point's thread, before the first
// connection and after the last. Publish from any thread (a leaf lock). Sync from any
// thread that holds no world lock.

// Whether the store is open and in use.
bool Enabled();
// The path of the store's file; empty while none is open.
const std::string& Path();

// Opens the store at `path`, reads everything it holds (the preferences into their
// cache, the players' places and the items' holders for RestoreWorld) and starts the
// writer, committing at most `interval` after a change. A store that cannot be opened is
// logged and the server runs without one.
Error Open(const std::string& path, std::chrono::nanoseconds interval);

// Hands changes to the writer; nothing while the store is not open.
void Publish(std::vector<Change> changes);
void Publish(Change change);

// Commits everything published so far and waits for the disk (see above).
Error Sync();

// Commits what is left, stops the writer, logs what it wrote and closes the store.
void Close();

// The holders read at Open, for RestoreWorld, which takes them once.
std::vector<Store::HolderRow> TakeHolders();

// What the writer has done so far.
struct Figures {
  std::uint64_t changes = 0;
  std::uint64_t batches = 0;
  std::uint64_t failures = 0;
  std::chrono::nanoseconds maxLag{};
};
Figures Counts();

}  // namespace morvane::state
