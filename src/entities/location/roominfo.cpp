#include "entities/location/roominfo.h"

#include <cctype>
#include <nlohmann/json.hpp>

#include "entities/location/basic.h"
#include "utils/config/config.h"
#include "utils/messaging/messaging.h"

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
  nlohmann::json info = {
      {"num", l.Number()}, {"name", l.Name()}, {"area", l.Area()}, {"exits", exits}};
  if (config::GmcpExtras() && !l.Terrain().empty()) info["environment"] = l.Terrain();
  // Invalid UTF-8 in a name is replaced rather than thrown about.
  return info.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void RoomData(Interface& l, std::span<thing::Interface* const> omit, std::string_view message,
              std::string_view json) {
  if (!config::GmcpExtras()) return;
  for (thing::Interface* t : l.List(omit)) {
    if (auto* r = dynamic_cast<messaging::Responder*>(t)) r->Data(message, json);
  }
}

std::string AddPlayerJson(std::string_view name) {
  const nlohmann::json body = {{"name", name}, {"fullname", name}};
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string RemovePlayerJson(std::string_view name) {
  return nlohmann::json(name).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace morvane::location
