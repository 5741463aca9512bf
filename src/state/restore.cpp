#include "state/restore.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "entities/location/basic.h"
#include "entities/mobile/mobile.h"
#include "entities/thing/item/item.h"
#include "state/keys.h"
#include "state/ledger.h"
#include "state/state.h"
#include "utils/command/command.h"
#include "utils/log/log.h"
#include "utils/recordjar/loader.h"
#include "utils/sync/mutex.h"

namespace morvane::state {

namespace {

// Written by RestoreWorld before any connection exists, read-only after.
std::unordered_map<std::string, location::Interface*>& places() {
  static auto* p = new std::unordered_map<std::string, location::Interface*>;
  return *p;
}

// Changes the contents of `into` as every change of a location's contents is made: with
// the location locked. A mobile's inventory needs no lock: nothing else reaches it.
template <class F>
void locked(inventory::Interface* into, F&& change) {
  uid::UIDLocker* lockers[] = {dynamic_cast<location::Interface*>(into)};
  const std::span<uid::UIDLocker* const> set(lockers, lockers[0] == nullptr ? 0 : 1);
  command::LockGuard guard(set);
  change();
}

// Runs `work(i)` for every i below `n` on a few threads: each i once, on one of them.
template <class F>
void eachOnThreads(std::size_t n, F&& work) {
  const std::size_t workers = std::min<std::size_t>(recordjar::DefaultWorkers(), 1 + n / 4096);
  std::atomic<std::size_t> next{0};
  const auto run = [&] {
    for (std::size_t i = next++; i < n; i = next++) work(i);
  };
  std::vector<std::thread> threads;
  for (std::size_t w = 1; w < workers; ++w) threads.emplace_back(run);
  run();
  for (std::thread& t : threads) t.join();
}

}  // namespace

void RestoreWorld() {
  const auto began = std::chrono::steady_clock::now();
  std::vector<location::Basic*> locations;
  std::vector<mobile::Mobile*> mobiles;
  // Collected first: the loader's lock is a leaf, and the moves below take locations'.
  recordjar::ForEachKept([&](recordjar::Unmarshaler& u) {
    if (auto* b = dynamic_cast<location::Basic*>(&u)) {
      locations.push_back(b);
    } else if (auto* m = dynamic_cast<mobile::Mobile*>(&u)) {
      mobiles.push_back(m);
    }
  });

  auto& byKey = places();
  byKey.clear();
  byKey.reserve(locations.size());
  // A ref written twice in one file keeps the later location, as the file's exits do.
  for (location::Basic* b : locations) byKey[LocationKey(b->Area(), b->Ref())] = b;

  // The rows in the order of their changes, found by item key.
  const std::vector<Store::HolderRow> rows = TakeHolders();
  std::unordered_map<std::string_view, std::size_t> byItem;
  byItem.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) byItem.emplace(rows[i].item, i);
  std::vector<item::Item*> found(rows.size(), nullptr);
  std::vector<location::Interface*> targets(rows.size(), nullptr);
  sync::Mutex forgetMutex;  // a leaf, for the walk's threads
  std::vector<Change> forget;
  const auto forgetRow = [&](const Store::HolderRow& row) {
    sync::MutexLock lock(forgetMutex);
    forget.push_back(Change::Forget(row.item, Sequence()));
  };

  // One walk over where the data placed things, a location at a time on several threads:
  // each item the store names elsewhere leaves its place; one whose stored location is
  // gone stays and is forgotten. Each item lies in one place, so each row's slots in
  // found and targets are written by one thread only.
  const auto take = [&](inventory::Interface* from, const location::Interface* here) {
    for (thing::Interface* t : from->List({})) {
      auto* it = dynamic_cast<item::Item*>(t);
      if (it == nullptr || it->Key().empty()) continue;
      const auto f = byItem.find(it->Key());
      if (f == byItem.end()) continue;
      const Store::HolderRow& row = rows[f->second];
      found[f->second] = it;
      if (row.account.empty()) {
        const auto place = byKey.find(row.location);
        if (place == byKey.end()) {
          MLOG(
              "State store: location %s of item %s is no longer in the data; the item stays "
              "where its data file places it",
              row.location, row.item);
          forgetRow(row);
          continue;
        }
        targets[f->second] = place->second;
        if (place->second == here) continue;
      }
      from->Remove(it);
    }
  };
  eachOnThreads(locations.size(), [&](std::size_t i) {
    location::Basic* b = locations[i];
    locked(b, [&] { take(b, b); });
  });
  for (mobile::Mobile* m : mobiles) take(m, nullptr);

  // Then into their stored places: grouped by location, each group in the order of its
  // changes, one location locked at a time per thread.
  std::unordered_map<std::string, std::vector<thing::Interface*>> carried;
  std::vector<std::pair<location::Interface*, std::size_t>> into;
  std::size_t held = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    item::Item* it = found[i];
    if (it == nullptr) {
      MLOG("State store: item %s is no longer in the data; removed from the store", rows[i].item);
      forgetRow(rows[i]);
    } else if (!rows[i].account.empty()) {
      carried[rows[i].account].push_back(it);
      ++held;
    } else if (targets[i] != nullptr) {
      into.emplace_back(targets[i], i);
    }
  }
  std::sort(into.begin(), into.end());
  std::vector<std::size_t> groups;  // where each location's run in `into` begins
  for (std::size_t i = 0; i < into.size(); ++i) {
    if (i == 0 || into[i].first != into[i - 1].first) groups.push_back(i);
  }
  eachOnThreads(groups.size(), [&](std::size_t g) {
    const std::size_t end = g + 1 < groups.size() ? groups[g + 1] : into.size();
    location::Interface* to = into[groups[g]].first;
    // Already there when the data places it there too: Add keeps one entry.
    locked(to, [&] {
      for (std::size_t i = groups[g]; i < end; ++i) to->Add(found[into[i].second]);
    });
  });
  const std::size_t moved = into.size();
  for (const auto& [account, items] : carried) Ledger::Stow(account, items);
  Publish(std::move(forget));
  MLOG("State store: %d items restored to their locations, %d carried by players, in %dms", moved,
       held,
       std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                             began)
           .count());
}

location::Interface* FindLocation(std::string_view key) {
  const auto& byKey = places();
  const auto it = byKey.find(std::string(key));
  return it == byKey.end() ? nullptr : it->second;
}

std::string KeyOf(const location::Interface* l) {
  const auto* b = dynamic_cast<const location::Basic*>(l);
  return b == nullptr || b->Ref().empty() ? std::string() : LocationKey(b->Area(), b->Ref());
}

}  // namespace morvane::state
