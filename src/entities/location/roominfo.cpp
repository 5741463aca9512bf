/*
 * Builds the JSON bodies of the room messages and hands finished bodies to the responders in a
 * location. RoomInfo takes everything from the location's accessors, while the player bodies are
 * made from names alone. RoomData does not look into the body it passes on.
 */
#include "entities/location/roominfo.h"

#include <cctype>
#include <nlohmann/json.hpp>

#include "entities/location/basic.h"
#include "utils/config/config.h"
#include "utils/messaging/messaging.h"
#include "utils/text/json.h"

namespace morvane::location {

std::string RoomInfo(const Basic& l, bool extras) {
  nlohmann::json exits = nlohmann::json::object();
  for (Direction d = 0; d < kDirections; ++d) {
    // The cast gives null for an empty slot and also for an exit to a location that is no Basic,
    // which has no Number to send; both are left out.
    const auto* to = dynamic_cast<const Basic*>(l.Exits().Get(d));
    if (to == nullptr) continue;
    std::string key(kDirectionShortNames[d]);
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    exits[key] = to->Number();
  }
  nlohmann::json info = {
      {"num", l.Number()}, {"name", l.Name()}, {"area", l.Area()}, {"exits", exits}};
  if (extras && !l.Terrain().empty()) info["environment"] = l.Terrain();
  return text::Json(info);
}

void RoomData(Interface& l, std::span<thing::Interface* const> omit, std::string_view message,
              std::string_view json) {
  if (!config::GmcpExtras()) return;
  for (thing::Interface* t : l.List(omit)) {
    if (auto* r = dynamic_cast<messaging::Responder*>(t)) r->Data(message, json);
  }
}

std::string AddPlayerJson(std::string_view name) {
  return text::Json({{"name", name}, {"fullname", name}});
}

std::string RemovePlayerJson(std::string_view name) { return text::Json(name); }

std::string PlayersJson(std::span<const std::string_view> names) {
  nlohmann::json players = nlohmann::json::array();
  for (const std::string_view name : names) players.push_back({{"name", name}});
  return text::Json(players);
}

}  // namespace morvane::location
