/*
 * Serves preferences from an in-memory map and passes each change on to the store. Reads copy out
 * under the cache's lock, so results stay valid after later changes. SetPreference updates the
 * map, numbers the change under the same lock and then publishes it; CachePreference fills the map
 * without publishing.
 */
#include "state/preferences.h"

#include <unordered_map>

#include "state/change.h"
#include "state/state.h"
#include "utils/sync/mutex.h"

namespace morvane::state {

namespace {

// The cache: account -> name -> value. A leaf lock.
struct Cache {
  sync::Mutex mutex;
  std::unordered_map<std::string, std::map<std::string, std::string, std::less<>>> byAccount
      GUARDED_BY(mutex);
};

Cache& cache() {
  static Cache* c = new Cache;
  return *c;
}

}  // namespace

std::optional<std::string> Preference(std::string_view account, std::string_view name) {
  Cache& c = cache();
  sync::MutexLock lock(c.mutex);
  const auto a = c.byAccount.find(std::string(account));
  if (a == c.byAccount.end()) return std::nullopt;
  const auto v = a->second.find(name);
  if (v == a->second.end()) return std::nullopt;
  return v->second;
}

std::map<std::string, std::string> Preferences(std::string_view account) {
  Cache& c = cache();
  sync::MutexLock lock(c.mutex);
  const auto a = c.byAccount.find(std::string(account));
  if (a == c.byAccount.end()) return {};
  // Copied pair by pair because the cached map has a different comparator type, std::less<>, which
  // lets find take a string_view.
  return {a->second.begin(), a->second.end()};
}

void SetPreference(std::string_view account, std::string_view name,
                   std::optional<std::string> value) {
  if (account.empty() || name.empty()) return;
  Change change;
  {
    Cache& c = cache();
    sync::MutexLock lock(c.mutex);
    auto& prefs = c.byAccount[std::string(account)];
    if (value) {
      // Copied, not moved: `value` is still needed for the change built below.
      prefs.insert_or_assign(std::string(name), *value);
    } else if (const auto it = prefs.find(name); it != prefs.end()) {
      prefs.erase(it);
    }
    // Numbered under the cache's lock: two changes of one preference reach the store in
    // the order the cache took them.
    change =
        Change::Preference(std::string(account), std::string(name), std::move(value), Sequence());
  }
  // Published after the cache's lock is released, so the writer's lock is never taken inside it.
  // Threads may therefore arrive here out of order; the sequence number tells which change is
  // later.
  Publish(std::move(change));
}

void CachePreference(std::string account, std::string name, std::string value) {
  Cache& c = cache();
  sync::MutexLock lock(c.mutex);
  c.byAccount[std::move(account)].insert_or_assign(std::move(name), std::move(value));
}

void ClearPreferences() {
  Cache& c = cache();
  sync::MutexLock lock(c.mutex);
  c.byAccount.clear();
}

}  // namespace morvane::state
