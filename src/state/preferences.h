#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace morvane::state {

// Per-account preferences (screen-reader mode, colour, ignores, ...): a name and a text
// value per account, keyed by the hashed account ID (player::Player::Account). Reads come
// from a cache filled from the store at start-up; a change goes into the cache at once
// and to the store through the writer, so neither touches the disk on the caller's path.
// Without a store the cache lives for the run only.
//
// Names are the caller's: one module's names should share a prefix ("access.", "ignore.")
// so that they cannot clash. A value is any text; an empty text is a value too.
//
// Threading: safe from any thread; takes only leaf locks (the cache's and the writer's
// queue), so it may be called under a world lock.

// The value of preference `name` of `account`, or nothing when it is not set.
std::optional<std::string> Preference(std::string_view account, std::string_view name);
// Every preference of `account`, by name.
std::map<std::string, std::string> Preferences(std::string_view account);
// Sets preference `name` of `account` to `value`, or clears it when `value` is empty.
void SetPreference(std::string_view account, std::string_view name,
                   std::optional<std::string> value);

// For start-up: fills the cache with one stored value, without writing it back.
void CachePreference(std::string account, std::string name, std::string value);
// For tests: empties the cache.
void ClearPreferences();

}  // namespace morvane::state
