#pragma once

#include "entities/location/direction.h"
#include "entities/thing/thing.h"
#include "utils/command/command.h"
#include "utils/inventory/inventory.h"
#include "utils/messaging/messaging.h"
#include "utils/uid/uid.h"

namespace morvane::location {

// A place of the world: a thing holding other things, with up to ten exits and a lock
// of its own. Every location is a UIDLocker; commands lock locations through their lock
// sets, highest identifier first.
//
// Lock order: location locks come after the logged-in accounts set and before the player
// list's lock, and are taken in descending identifier order only.
class Interface : public virtual thing::Interface,
                  public virtual inventory::Interface,
                  public virtual uid::UIDLocker,
                  public virtual messaging::Broadcaster,
                  public virtual command::Interface {
 public:
  // Whether the location holds 10 or more things.
  virtual bool Crowded() const = 0;
  // Sets the exit in direction `d` to `to` (null clears it), replacing any earlier one.
  // Only while the world loads.
  virtual void LinkExit(Direction d, Interface* to) = 0;
  // Buffers this location's description as a response to the issuer of `cmd`; always
  // true. REQUIRES: this location is locked by the calling thread.
  virtual bool look(command::Command& cmd) = 0;
};

// A thing that knows where it stands: mobiles and players. Locations keep the back
// reference right as the thing enters and leaves them.
class Locateable {
 public:
  virtual ~Locateable() = default;
  // The location the thing stands in; null when it stands nowhere.
  virtual Interface* Locate() const = 0;
  // Only a location's Add and Remove call this, holding that location's lock.
  virtual void Relocate(Interface* l) = 0;
};

// A start location chosen uniformly at random from those loaded, or null when no start
// location was loaded: the caller must then keep the player out of the world. Safe from
// any thread.
Interface* GetStart();

// Builds the direction index, then registers the kinds "basic" and "start". Call once,
// during program initialisation.
void Register();

}  // namespace morvane::location
