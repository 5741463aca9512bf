#include "entities/location/roominfo.h"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

#include "entities/location/basic.h"
#include "utils/config/config.h"
#include "utils/messaging/messaging.h"

namespace morvane::location {

namespace {

// JSON text, with invalid UTF-8 replaced rather than thrown about.
std::string dump(const nlohmann::json& j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string RoomInfo(const Basic& l, bool extras) {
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
  if (extras && !l.Terrain().empty()) info["environment"] = l.Terrain();
  return dump(info);
}

void RoomData(Interface& l, std::span<thing::Interface* const> omit, std::string_view message,
              std::string_view json) {
  if (!config::GmcpExtras()) return;
  for (thing::Interface* t : l.List(omit)) {
    if (auto* r = dynamic_cast<messaging::Responder*>(t)) r->Data(message, json);
  }
}

std::string AddPlayerJson(std::string_view name) {
  return dump({{"name", name}, {"fullname", name}});
}

std::string RemovePlayerJson(std::string_view name) { return dump(name); }

std::string PlayersJson(std::span<const std::string_view> names) {
  // Put together from the names' own JSON: a document of objects costs a map each. A name
  // of printable ASCII without a quote or backslash is its own JSON text in quotes.
  const auto plain = [](std::string_view name) {
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != '\\'; });
  };
  std::string out = "[";
  for (const std::string_view name : names) {
    if (out.size() > 1) out += ',';
    out += "{\"name\":";
    if (plain(name)) {
      out += '"';
      out += name;
      out += '"';
    } else {
      out += dump(name);
    }
    out += '}';
  }
  out += ']';
  return out;
}

}  // namespace morvane::location
