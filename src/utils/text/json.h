#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace morvane::text {

// `j` as JSON text on one line, as GMCP and the hand-over record send it: invalid UTF-8 in
// a string (a name from a data file) is replaced by U+FFFD rather than thrown about.
std::string Json(const nlohmann::json& j);

}  // namespace morvane::text
