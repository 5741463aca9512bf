#pragma once

#include "entities/location/location.h"
#include "entities/thing/thing.h"
#include "utils/command/command.h"
#include "utils/command/verbs.h"
#include "utils/inventory/inventory.h"

namespace morvane::mobile {

// A thing that carries things and stands in a location, the loadable kind "mobile" and
// the base of every player. For its own commands it answers INV and INVENTORY, then
// offers the command to what it carries, then to its location.
//
// Threading: no lock of its own. What it carries and where it stands are guarded by the
// lock of the location it stands in: REQUIRES that lock for every operation but the
// thing's read-only ones. Only a location's Add and Remove change where it stands.
class Mobile : public thing::Thing,
               public inventory::Inventory,
               public virtual location::Locateable,
               public virtual command::Interface {
 public:
  location::Interface* Locate() const override { return location_; }
  void Relocate(location::Interface* l) override { location_ = l; }

  // INV and INVENTORY; then, only when this mobile issued the command, the carried
  // things and the location it stands in.
  bool Process(command::Command& cmd) override;

  // INV and INVENTORY.
  static const command::Verbs<Mobile>& Verbs();

 private:
  bool inv(command::Command& cmd);

  location::Interface* location_ = nullptr;
};

// Registers the kind "mobile". Call once, during program initialisation.
void Register();

}  // namespace morvane::mobile
