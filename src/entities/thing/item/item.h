#pragma once

#include "entities/thing/thing.h"
#include "utils/command/command.h"
#include "utils/command/verbs.h"
#include "utils/units/weight.h"

namespace morvane::item {

// A portable thing with a weight, the loadable kind "item". It answers DROP, GET,
// EXAM/EXAMINE, WEIGH and JUNK when the command's target is one of its aliases. Where
// it lies follows from the inventory that holds it.
//
// Threading: its fields are read-only after loading. Its handlers change the issuer's
// inventory and that of the issuer's location. REQUIRES for Process: the issuer's
// location is locked by the calling thread.
class Item : public thing::Thing, public virtual command::Interface {
 public:
  // The field weight, then the thing's fields and a fresh identifier.
  void Unmarshal(const recordjar::Decoder& d) override;
  // Places the item into the first inventory named by the field location (refs of the
  // same file) and a new copy of itself into each further one, logging each placement
  // and each entry that names no ref or no inventory. Copies live for the whole run.
  // Only during loading, on one thread.
  void Init(const recordjar::Decoder& d, const recordjar::Refs& refs) override;

  bool Process(command::Command& cmd) override;
  // DROP, GET, EXAM/EXAMINE, WEIGH and JUNK, for a command aimed at the item.
  static const command::Verbs<Item>& Verbs();

  units::Weight Weight() const { return weight_; }
  // The item's name in the state store, the same across restarts while its data file
  // is (state/keys.h): data file, ref and which copy. Empty for an item not placed by
  // loading. Set while the world loads, read-only after.
  const std::string& Key() const { return key_; }

 private:
  bool drop(command::Command& cmd);
  bool get(command::Command& cmd);
  bool examine(command::Command& cmd);
  bool weigh(command::Command& cmd);
  bool junk(command::Command& cmd);

  units::Weight weight_;
  std::string key_;
};

// Registers the kind "item". Call once, during program initialisation.
void Register();

}  // namespace morvane::item
