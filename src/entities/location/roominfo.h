#pragma once

#include <span>
#include <string>
#include <string_view>

#include "entities/location/location.h"

namespace morvane::location {

class Basic;

// The body of the GMCP message Room.Info for `l`, the room data MUD client mappers read:
// {"num": its Number, "name", "area": its data file, "exits": {"n": number, ...}} with
// the exits keyed by lower-case short direction names, and, with Gmcp.Extras on, the
// location's terrain as "environment" when it has one. Reads only what is fixed once the
// world is loaded, so it needs no lock. Safe from any thread. Basic::Info keeps it.
std::string RoomInfo(const Basic& l, bool extras);

// With Gmcp.Extras on, sends every responder in `l` except those of `omit` the
// out-of-band message `message` with body `json` (see messaging::Responder::Data).
// REQUIRES: `l` is locked by the calling thread.
void RoomData(Interface& l, std::span<thing::Interface* const> omit, std::string_view message,
              std::string_view json);
// The bodies of Room.AddPlayer ({"name","fullname"}) and Room.RemovePlayer (the name).
std::string AddPlayerJson(std::string_view name);
// The body of Room.Players: [{"name": ...}, ...] in the order given.
std::string PlayersJson(std::span<const std::string_view> names);
std::string RemovePlayerJson(std::string_view name);

}  // namespace morvane::location
