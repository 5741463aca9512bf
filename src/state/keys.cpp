/*
 * Joins names with slashes into store keys; an item's key extends the shorter form: "a", "B", 2
 * gives "a/B/2".
 */
#include "state/keys.h"

namespace morvane::state {

std::string LocationKey(std::string_view area, std::string_view ref) {
  std::string key;
  key.reserve(area.size() + 1 + ref.size());
  key.append(area).append("/").append(ref);
  return key;
}

std::string ItemKey(std::string_view area, std::string_view ref, std::size_t copy) {
  std::string key = LocationKey(area, ref);
  key.append("/").append(std::to_string(copy));
  return key;
}

}  // namespace morvane::state
