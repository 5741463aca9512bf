#pragma once

#include <string>

namespace morvane::location {

class Basic;

// The body of the GMCP message Room.Info for `l`, the room data MUD client mappers read:
// {"num": its Number, "name", "area": its data file, "exits": {"n": number, ...}} with
// the exits keyed by lower-case short direction names. Reads only what is fixed once the
// world is loaded, so it needs no lock. Safe from any thread.
std::string RoomInfo(const Basic& l);

}  // namespace morvane::location
