/*
 * Serialises JSON compactly: indent -1 adds no line breaks, and `false` leaves non-ASCII
 * characters unescaped.
 */
#include "utils/text/json.h"

namespace morvane::text {

std::string Json(const nlohmann::json& j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace morvane::text
