#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace morvane::client::gmcp {

// One GMCP message: its name ("Package.Subpackage.Message") and its JSON body, which
// may be absent (null).
struct Message {
  std::string name;
  nlohmann::json body;
};

// The subnegotiation IAC SB GMCP name [space JSON] IAC SE for a name and a JSON text
// (empty for none). Pure; safe from any thread.
std::string Encode(std::string_view name, std::string_view json);

// Reads the payload of a GMCP subnegotiation. False for a payload without a name or
// whose body is not JSON. Never throws. Pure; safe from any thread.
bool Decode(std::string_view payload, Message& out);

// Whether `name` is `package` or one of its messages ("Core.Supports.Set" is in "Core"
// and in "Core.Supports"), letter case ignored as GMCP package names are.
bool InPackage(std::string_view name, std::string_view package);

}  // namespace morvane::client::gmcp
