#include "state/restore.h"

#include <unordered_map>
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

}  // namespace

void RestoreWorld() {
  std::vector<location::Basic*> locations;
  std::vector<item::Item*> items;
  std::vector<mobile::Mobile*> mobiles;
  // Collected first: the loader's lock is a leaf, and the moves below take locations'.
  recordjar::ForEachKept([&](recordjar::Unmarshaler& u) {
    if (auto* b = dynamic_cast<location::Basic*>(&u)) {
      locations.push_back(b);
    } else if (auto* i = dynamic_cast<item::Item*>(&u)) {
      items.push_back(i);
    } else if (auto* m = dynamic_cast<mobile::Mobile*>(&u)) {
      mobiles.push_back(m);
    }
  });

  auto& byKey = places();
  byKey.clear();
  // A ref written twice in one file keeps the later location, as the file's exits do.
  for (location::Basic* b : locations) byKey[LocationKey(b->Area(), b->Ref())] = b;
  std::unordered_map<std::string, item::Item*> itemsByKey;
  for (item::Item* i : items) {
    if (!i->Key().empty()) itemsByKey[i->Key()] = i;
  }
  // Where each item lies now: the inventory its data file put it in.
  std::unordered_map<const thing::Interface*, inventory::Interface*> container;
  for (location::Basic* b : locations) {
    locked(b, [&] {
      for (thing::Interface* t : b->List({})) container[t] = b;
    });
  }
  for (mobile::Mobile* m : mobiles) {
    for (thing::Interface* t : m->List({})) container[t] = m;
  }

  std::vector<Change> forget;
  std::size_t moved = 0;
  std::size_t carried = 0;
  for (const Store::HolderRow& row : TakeHolders()) {
    const auto found = itemsByKey.find(row.item);
    if (found == itemsByKey.end()) {
      MLOG("State store: item %s is no longer in the data; removed from the store", row.item);
      forget.push_back(Change::Forget(row.item, Sequence()));
      continue;
    }
    item::Item* it = found->second;
    location::Interface* to = nullptr;
    if (row.account.empty()) {
      const auto place = byKey.find(row.location);
      if (place == byKey.end()) {
        MLOG(
            "State store: location %s of item %s is no longer in the data; the item stays "
            "where its data file places it",
            row.location, row.item);
        forget.push_back(Change::Forget(row.item, Sequence()));
        continue;
      }
      to = place->second;
    }
    inventory::Interface*& from = container[it];
    if (from != nullptr && to != nullptr && dynamic_cast<location::Interface*>(from) == to) {
      ++moved;
      continue;
    }
    if (from != nullptr) locked(from, [&] { from->Remove(it); });
    if (to != nullptr) {
      locked(to, [&] { to->Add(it); });
      from = to;
      ++moved;
    } else {
      Ledger::Stow(row.account, {it});
      from = nullptr;
      ++carried;
    }
  }
  Publish(std::move(forget));
  MLOG("State store: %d items restored to their locations, %d carried by players", moved, carried);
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
