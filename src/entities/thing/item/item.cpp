/*
 * Loads items from records and carries out the commands aimed at them. Unmarshal fills the fields;
 * Init then needs the refs to put the item, or copies of it, into inventories and to give each its
 * key. In play, Process filters by issuer and alias and passes the command to the verb table,
 * whose handlers either move the item between the issuer's inventory and the location or only
 * answer.
 */
#include "entities/thing/item/item.h"

#include <memory>
#include <span>
#include <vector>

#include "entities/location/location.h"
#include "state/keys.h"
#include "utils/command/command.h"
#include "utils/inventory/inventory.h"
#include "utils/log/log.h"
#include "utils/recordjar/loader.h"

namespace morvane::item {

namespace {

// Puts `thing` into `into` as every change of a location's contents is made: with the
// location locked. Loading holds no other lock, so the order cannot be broken.
void place(inventory::Interface* into, thing::Interface* thing) {
  // The cast gives null for an inventory that is not a location; the set is then empty and names
  // no lock to take.
  uid::UIDLocker* lockers[] = {dynamic_cast<location::Interface*>(into)};
  const std::span<uid::UIDLocker* const> set(lockers, lockers[0] == nullptr ? 0 : 1);
  command::LockGuard guard(set);
  into->Add(thing);
}

}  // namespace

void Item::Unmarshal(const recordjar::Decoder& d) {
  weight_ = units::Weight(d.Int("weight"));
  Thing::Unmarshal(d);
}

void Item::Init(const recordjar::Decoder& d, const recordjar::Refs& refs) {
  const std::vector<std::string> where = d.KeywordList("location");
  const std::string area(recordjar::LoadingJar());
  const std::string ref = d.Keyword("ref");
  for (std::size_t i = 0; i < where.size(); ++i) {
    const std::string& entry = where[i];
    auto found = refs.find(entry);
    if (found == refs.end()) {
      MLOG("Cannot add %q to %q: Ref not found", Name(), entry);
      continue;
    }
    auto* into = dynamic_cast<inventory::Interface*>(found->second);
    if (into == nullptr) {
      MLOG("Cannot add %q to %q: Not an inventory", Name(), entry);
      continue;
    }
    if (i == 0) {
      // The index is the entry's position in the field, skipped entries included: with three
      // entries and the second unknown, the keys use 0 and 2.
      key_ = state::ItemKey(area, ref, i);
      place(into, this);
    } else {
      auto copy = std::make_unique<Item>();
      // Decoding the same record again gives the copy equal texts and weight but an identifier of
      // its own, as Thing::Unmarshal assigns a fresh one.
      copy->Unmarshal(d);
      copy->key_ = state::ItemKey(area, ref, i);
      place(into, copy.get());
      // Like every world object the copy lives for the whole run.
      std::vector<std::unique_ptr<recordjar::Unmarshaler>> keep;
      // The inventory was given a raw pointer. Moving the unique_ptr leaves the object at its
      // address, so that pointer stays valid.
      keep.push_back(std::move(copy));
      recordjar::Keep(std::move(keep));
    }
    MLOG("Added %s to %s", Name(), entry);
  }
}

const command::Verbs<Item>& Item::Verbs() {
  // Built on the first call and shared from then on. The entries marked `reads` only send
  // messages.
  static const command::Verbs<Item> table({{
      {.words = {"DROP"}, .run = &Item::drop},
      {.words = {"EXAMINE", "EXAM"}, .run = &Item::examine, .reads = true},
      {.words = {"GET"}, .run = &Item::get},
      {.words = {"JUNK"}, .run = &Item::junk},
      {.words = {"WEIGH"}, .run = &Item::weigh, .reads = true},
  }});
  return table;
}

bool Item::Process(command::Command& cmd) {
  // The handlers use the issuer without checking it, so a command without one must stop here.
  if (cmd.Issuer() == nullptr || !IsAlias(cmd.Target())) return false;
  return Verbs().Dispatch(*this, cmd);
}

bool Item::drop(command::Command& cmd) {
  thing::Interface* who = cmd.Issuer();
  // The issuer gets the Respond text, so the room's message leaves them out.
  thing::Interface* omit[] = {who};
  auto* locateable = dynamic_cast<location::Locateable*>(who);
  if (locateable == nullptr) {
    cmd.Respond("You don't see anywhere to drop %s.", Name());
    cmd.Broadcast(omit, "You see %s try and drop %s.", who->Name(), Name());
    return true;
  }
  auto* carrier = dynamic_cast<inventory::Interface*>(who);
  // An item the issuer does not carry is declined with false and no message, unlike the refusals
  // that answer and return true.
  if (carrier == nullptr || !carrier->Contains(this)) return false;
  location::Interface* here = locateable->Locate();
  if (here == nullptr) {
    // Standing nowhere there is no floor to drop onto: keep the item rather than lose it.
    cmd.Respond("You don't see anywhere to drop %s.", Name());
    cmd.Broadcast(omit, "You see %s try and drop %s.", who->Name(), Name());
    return true;
  }
  // Every check comes before this removal, so no early return can leave the item in neither
  // inventory.
  carrier->Remove(this);
  cmd.Respond("You drop %s.", Name());
  cmd.Broadcast(omit, "You see %s drop %s.", who->Name(), Name());
  here->Add(this);
  return true;
}

bool Item::get(command::Command& cmd) {
  thing::Interface* who = cmd.Issuer();
  auto* locateable = dynamic_cast<location::Locateable*>(who);
  auto* carrier = dynamic_cast<inventory::Interface*>(who);
  if (locateable == nullptr || carrier == nullptr) return false;
  location::Interface* here = locateable->Locate();
  // The location's lock, held by the caller, keeps this check true until the Remove: of two
  // players after one item, the second finds it gone.
  if (here == nullptr || !here->Contains(this)) return false;
  here->Remove(this);
  thing::Interface* omit[] = {who};
  cmd.Broadcast(omit, "You see %s pick up %s.", who->Name(), Name());
  carrier->Add(this);
  cmd.Respond("You pickup %s.", Name());
  return true;
}

bool Item::examine(command::Command& cmd) {
  thing::Interface* who = cmd.Issuer();
  thing::Interface* omit[] = {who};
  cmd.Respond("You examine %s. %s", Name(), Description());
  cmd.Broadcast(omit, "You see %s study %s.", who->Name(), Name());
  return true;
}

bool Item::weigh(command::Command& cmd) {
  thing::Interface* who = cmd.Issuer();
  thing::Interface* omit[] = {who};
  cmd.Respond("You estimate %s to weigh about %s.", Name(), weight_.String());
  cmd.Broadcast(omit, "You see %s estimate the weight of %s.", who->Name(), Name());
  return true;
}

bool Item::junk(command::Command& cmd) {
  cmd.Respond("Junk not implemented yet.");
  return true;
}

void Register() { recordjar::RegisterUnmarshaler<Item>("item", "item::Item"); }

}  // namespace morvane::item
