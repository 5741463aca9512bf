#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "utils/sync/mutex.h"

namespace morvane::driver {

// What is wrong with a character name that could pass for another.
enum class NameFault {
  kNone,
  kInvisible,     // a default-ignorable character: invisible, or a filler that shows blank
  kMixedScripts,  // letters of scripts mixed in a way that imitates another script
  kWholeScript,   // in one script, but every letter has a Latin twin: it passes for a
                  // Latin name (a whole-script confusable, such as a Cyrillic Рӏаааа)
  kLooksTaken,    // it looks like the name of an existing player
};

// Checks a name on its own (not against other names), by the Unicode rules for
// confusable identifiers: no default-ignorable character, and no mixture of scripts
// beyond what is moderately restrictive (Latin with one other script that does not
// imitate Latin letters, as Cyrillic, Greek and Cherokee do), and no name in another
// script whose every letter has a Latin look-alike, which could pass for a Latin name
// that exists or will. Safe from any thread.
NameFault CheckName(std::string_view name);

// What `name` looks like: its confusable skeleton after case folding, so that names
// that a reader cannot tell apart (Alice, ALICE, a Cyrillic Аlice) have the same one.
// Safe from any thread.
std::string NameSkeleton(std::string_view name);

// The looks of the names of every player, to refuse a new name that looks like one of
// them. Threading: safe from any thread; mutex_ is a leaf lock.
class NameIndex {
 public:
  // Records an existing player's name, whatever it looks like.
  void Add(std::string_view name);
  // Whether a name with the look of `name` is recorded.
  bool LooksTaken(std::string_view name) const;
  // Records `name` unless one with its look is recorded already; whether it did.
  bool Claim(std::string_view name);
  // Takes back a name recorded by Claim for an account that was not created.
  void Release(std::string_view name);
  // The names recorded.
  std::size_t Size() const;

 private:
  // The looks of a name: its skeleton after case folding, and the skeleton of the name as
  // typed, which also catches a capital I standing for a small l.
  static std::vector<std::string> looks(std::string_view name);
  // Whether any of `looks` is recorded.
  bool taken(const std::vector<std::string>& looks) const REQUIRES(mutex_);

  mutable sync::Mutex mutex_;
  std::set<std::string, std::less<>> skeletons_ GUARDED_BY(mutex_);
  std::size_t names_ GUARDED_BY(mutex_) = 0;
};

// The index of the server's players.
NameIndex& Names();

// Fills Names() from the name of every player file in the players directory and logs
// how many it read. Call once at start-up, before connections are accepted.
void LoadNames();

}  // namespace morvane::driver
