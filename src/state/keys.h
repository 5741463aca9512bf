#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace morvane::state {

// The names the state store gives the world's places and items. They stay the same
// across restarts while the data files do, unlike identifiers, which are handed out
// afresh at every start.
//
// A location is named by its data file (without directory and ending, as the room
// number of Room.Info takes it) and its ref: "lanthorn/HARBOUR". An item is named by
// its data file, its ref and which copy it is: copy 0 is the item placed by the first
// entry of its location field, copy n the one placed by the n-th entry after it (the
// position counts every entry, also one that failed): "lanthorn/LAMP/0",
// "lanthorn/LAMP/2". Refs are upper case, as the loader holds them; a record without a
// ref is named by the ref the loader gives it (REC and its position in the file).

// "area/REF".
std::string LocationKey(std::string_view area, std::string_view ref);
// "area/REF/copy".
std::string ItemKey(std::string_view area, std::string_view ref, std::size_t copy);

}  // namespace morvane::state
