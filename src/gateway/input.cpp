/*
 * Cuts a payload in one pass into views of the caller's buffer, which must outlive them; nothing
 * is copied.
 */
#include "gateway/input.h"

#include <algorithm>

namespace morvane::gateway {

std::vector<std::string_view> InputRecords(std::string_view payload, std::size_t max) {
  std::vector<std::string_view> out;
  // With no room per record, the loop would never shorten the payload.
  if (max == 0) return out;
  while (!payload.empty()) {
    const std::size_t lf = payload.find('\n');
    const std::size_t line = lf == std::string_view::npos ? payload.size() : lf + 1;
    const std::size_t n = std::min(line, max);
    out.push_back(payload.substr(0, n));
    payload.remove_prefix(n);
  }
  return out;
}

}  // namespace morvane::gateway
