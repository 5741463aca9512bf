#include "entities/location/roominfo.h"

#include <cctype>
#include <nlohmann/json.hpp>

#include "entities/location/basic.h"

namespace morvane::location {

std::string RoomInfo(const Basic& l) {
  nlohmann::json exits = nlohmann::json::object();
  for (Direction d = 0; d < kDirections; ++d) {
    const auto* to = dynamic_cast<const Basic*>(l.Exits().Get(d));
    if (to == nullptr) continue;
    std::string key(kDirectionShortNames[d]);
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    exits[key] = to->Number();
  }
  const nlohmann::json info = {
      {"num", l.Number()}, {"name", l.Name()}, {"area", l.Area()}, {"exits", exits}};
  // Invalid UTF-8 in a name is replaced rather than thrown about.
  return info.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace morvane::location
