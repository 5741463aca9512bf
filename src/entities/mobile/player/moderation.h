#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/errors/error.h"
#include "utils/sync/mutex.h"

namespace morvane::player {

// What the staff decided about accounts and addresses: bans, kept across restarts in the
// file "bans.jar" of the players directory, and mutes, kept until they run out or the
// server ends. An account is named by its hash, never by its ID.
//
// Threading: every operation is safe from any thread. mutex_ is a leaf lock: nothing is
// taken while it is held, and no file is touched under it. Load and Save read and write
// the file, so they are called only by a thread that holds no world lock.
class Moderation {
 public:
  using Clock = std::chrono::system_clock;

  struct Ban {
    bool address = false;                    // an IP address, or else an account
    std::string key;                         // the address, or the account hash
    std::string name;                        // the character's name, for an account ban
    std::optional<Clock::time_point> until;  // empty: for ever
    std::string reason;
    std::string by;  // the staff member's character
  };

  // Reads the bans file of the players directory, replacing what is held; a missing file
  // holds no bans. Logs what it could not read.
  void Load() EXCLUDES(mutex_);
  // Writes the bans in force to the file, as one step (a temporary file, flushed and
  // renamed over the old one). Does nothing when nothing changed since the last Load or
  // Save.
  Error Save() EXCLUDES(mutex_);

  // Adds or replaces the ban of the same address or account.
  void Add(Ban ban) EXCLUDES(mutex_);
  // Lifts the bans of the address, or of the account whose character is `who` (letter
  // case ignored); the number lifted.
  std::size_t Lift(std::string_view who) EXCLUDES(mutex_);
  // The ban in force on the address or the account hash, if any.
  std::optional<Ban> AddressBan(std::string_view address) EXCLUDES(mutex_);
  std::optional<Ban> AccountBan(std::string_view account) EXCLUDES(mutex_);
  // The bans in force.
  std::vector<Ban> Bans() EXCLUDES(mutex_);

  // Mutes the account until `until` (empty: until UNMUTE or the end of the server).
  void Mute(std::string_view account, std::optional<Clock::time_point> until) EXCLUDES(mutex_);
  bool Unmute(std::string_view account) EXCLUDES(mutex_);
  bool Muted(std::string_view account) EXCLUDES(mutex_);

 private:
  struct Muting {
    std::string account;
    std::optional<Clock::time_point> until;
  };
  // Drops what has run out.
  void expire(Clock::time_point now) REQUIRES(mutex_);

  sync::Mutex mutex_;
  std::vector<Ban> bans_ GUARDED_BY(mutex_);
  std::vector<Muting> mutes_ GUARDED_BY(mutex_);
  bool changed_ GUARDED_BY(mutex_) = false;
};

// The one record of bans and mutes of the process.
Moderation& Moderated();

// "5 minutes", "1 hour", "2 days": the time until `until` from `now`, rounded down.
std::string TimeLeft(Moderation::Clock::time_point until, Moderation::Clock::time_point now);
// A duration such as 30m, 2h or 7d, at least a second; empty when `text` is none.
std::optional<std::chrono::seconds> ParseBanDuration(std::string_view text);
// Whether `text` is an IPv4 or IPv6 address literal.
bool IsAddress(std::string_view text);

}  // namespace morvane::player
