#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "entities/location/location.h"
#include "utils/command/verbs.h"
#include "utils/sync/mutex.h"
#include "utils/sync/worldlock.h"

namespace morvane::location {

// A plain location, the loadable kind "basic": a thing, the inventory of what stands
// there, ten exits and a lock.
//
// Threading: name, description, aliases and exits are set while the world loads and
// read-only after. mutex_ guards the contents and the back references of the Locateable
// things among them; every operation but Lock, Unlock and the read-only ones REQUIRES
// that mutex_ is held by the calling thread (through a command's lock set, by entering
// the game, or by loading). Add and Remove need it wholly; what only reads (Broadcast,
// Process, look, and the inventory's reads) may hold its shared side instead, beside
// other readers, for a command that changes nothing (see command::Run). Which locations
// a thread holds follows from a command's lock set, not from names, so the compiler
// cannot check it: Add, Remove, Broadcast, Process and look check it when they run, in
// the builds that check locks. Room messages are delivered one whole message at a time
// (deliver_), so that every listener hears them in one order also while several readers
// tell the room something at once.
class Basic : public thing::Thing, public inventory::Inventory, public virtual Interface {
 public:
  // The thing's fields from the record; the location starts unlocked.
  void Unmarshal(const recordjar::Decoder& d) override;
  // Links the exits of the field "exits": words such as E:L2 whose direction is an
  // upper-case short name and whose ref names a location of the same file, as written.
  // Other words are dropped without a message.
  void Init(const recordjar::Decoder& d, const recordjar::Refs& refs) override;

  // Adds `thing` and, when it is Locateable, points it here.
  void Add(thing::Interface* thing) override;
  // Removes `thing` and, when it is Locateable and points here, points it nowhere (a
  // mover already added to its destination keeps pointing there).
  void Remove(const thing::Interface* thing) override;
  bool Crowded() const override { return Length() >= kCrowd; }
  void LinkExit(Direction d, location::Interface* to) override { exits_.Set(d, to); }
  const DirectionalExits& Exits() const { return exits_; }
  // The ref of the location's record, upper case, and the data file it was loaded from,
  // without its ending ("lanthorn"); empty for a location not loaded from a file.
  const std::string& Ref() const { return ref_; }
  const std::string& Area() const { return area_; }
  // The kind of ground the location is, from the optional field "terrain", lower case
  // ("street", "forest"); empty when the record has none. Mappers colour rooms by it.
  const std::string& Terrain() const { return terrain_; }
  // A number for the location that stays the same across restarts while its data file
  // and ref do: derived from both, 1 to 2^31 - 1, unique among the locations loaded
  // (a clash takes the next free number, in load order). 0 before Init.
  std::uint32_t Number() const { return number_; }
  // The GMCP Room.Info body (location::RoomInfo), made the first time it is asked for
  // with `extras` (Gmcp.Extras) on or off and kept: what it says is fixed once the world
  // is loaded. Safe from any thread, no lock needed.
  const std::string& Info(bool extras) const;
  // What `make` makes of this location and its contents, kept until a thing comes or goes
  // (or another `make` is asked): data that many ask for between two changes, as GMCP's
  // Room.Players. REQUIRES: either side of the lock held by the calling thread.
  using Making = std::string (*)(const Basic&);
  std::string Kept(Making make) const;

  // A room message, delivered at once: to every Responder here that is not in `omit`,
  // the formatted, colourised text after a line end; to every other Broadcaster here,
  // the same arguments unformatted. Things that are neither are skipped.
  void Broadcast(std::span<thing::Interface* const> omit, std::string_view format,
                 std::span<const text::Arg> args) override;
  // Offers the command to the things here (the issuer excepted), then, for an issuer
  // standing here, answers the ten movement verbs, L/LOOK and EX/EXITS.
  bool Process(command::Command& cmd) override;
  bool look(command::Command& cmd) override;
  // The ten movement verbs, L/LOOK and EX/EXITS.
  static const command::Verbs<Basic>& Verbs();

  // Takes the lock, waiting while another thread holds it. Not re-entrant.
  void Lock() override ACQUIRE(mutex_) { mutex_.Lock(); }
  // REQUIRES: the calling thread holds the lock.
  void Unlock() override RELEASE(mutex_) { mutex_.Unlock(); }
  // The lock's shared side, for commands that change nothing here (see sync::WorldLock).
  void LockShared() override ACQUIRE_SHARED(mutex_) { mutex_.LockShared(); }
  void UnlockShared() override RELEASE_SHARED(mutex_) { mutex_.UnlockShared(); }

  // The number of things from which a location counts as crowded.
  static constexpr std::size_t kCrowd = 10;

 private:
  bool exits(command::Command& cmd);
  bool move(command::Command& cmd, Direction d);

  DirectionalExits exits_;
  // Set while the world loads, read-only after.
  std::string ref_;
  std::string area_;
  std::string terrain_;
  std::uint32_t number_ = 0;
  mutable std::array<std::once_flag, 2> infoOnce_;
  mutable std::array<std::string, 2> info_;
  sync::WorldLock mutex_;
  // Kept's one slot: taken after mutex_ (either side), a leaf lock.
  mutable sync::Mutex keptMutex_;
  mutable Making keptBy_ GUARDED_BY(keptMutex_) = nullptr;
  mutable std::string kept_ GUARDED_BY(keptMutex_);
  // Held while one room message is handed to every listener: taken after mutex_ (either
  // side) and before the listeners' own leaf locks.
  sync::Mutex deliver_;
};

}  // namespace morvane::location
