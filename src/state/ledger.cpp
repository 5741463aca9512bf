/*
 * Keeps one entry per account in a process-wide map, with every access under one mutex. Stow
 * appends items to an entry and TakeCarried empties that list again, while the place in the same
 * entry is set and read independently. Lookups use find, so asking about an unknown account adds
 * no entry.
 */
#include "state/ledger.h"

#include <unordered_map>
#include <utility>

#include "utils/sync/mutex.h"

namespace morvane::state {

namespace {

struct Entry {
  std::string place;
  std::vector<thing::Interface*> carried;
};

struct Accounts {
  sync::Mutex mutex;  // a leaf
  std::unordered_map<std::string, Entry> byAccount GUARDED_BY(mutex);
};

Accounts& accounts() {
  // Never destroyed, so threads still running at process exit can use it.
  static Accounts* a = new Accounts;
  return *a;
}

}  // namespace

std::string Ledger::Place(std::string_view account) {
  Accounts& a = accounts();
  sync::MutexLock lock(a.mutex);
  const auto it = a.byAccount.find(std::string(account));
  return it == a.byAccount.end() ? std::string() : it->second.place;
}

void Ledger::SetPlace(std::string_view account, std::string place) {
  Accounts& a = accounts();
  sync::MutexLock lock(a.mutex);
  a.byAccount[std::string(account)].place = std::move(place);
}

std::vector<thing::Interface*> Ledger::TakeCarried(std::string_view account) {
  Accounts& a = accounts();
  sync::MutexLock lock(a.mutex);
  const auto it = a.byAccount.find(std::string(account));
  if (it == a.byAccount.end()) return {};
  // Leaves an empty list behind: a second call returns nothing, so no item is handed out twice.
  return std::exchange(it->second.carried, {});
}

void Ledger::Stow(std::string_view account, const std::vector<thing::Interface*>& items) {
  if (items.empty()) return;
  Accounts& a = accounts();
  sync::MutexLock lock(a.mutex);
  auto& carried = a.byAccount[std::string(account)].carried;
  carried.insert(carried.end(), items.begin(), items.end());
}

void Ledger::Clear() {
  Accounts& a = accounts();
  sync::MutexLock lock(a.mutex);
  a.byAccount.clear();
}

}  // namespace morvane::state
