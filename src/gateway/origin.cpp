/*
 * Decides whether an Origin may open the WebSocket. It is compared first with the extra origins as
 * whole texts, then with origins built from the scheme, a host and the port the connection arrived
 * at.
 */
#include "gateway/origin.h"

#include <algorithm>
#include <utility>

namespace morvane::gateway {

namespace {

// ASCII case-insensitive equality: scheme and host are compared without case.
bool sameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// An Origin header carries no trailing slash, but a configured one may.
std::string_view withoutSlash(std::string_view s) {
  while (s.ends_with('/')) s.remove_suffix(1);
  return s;
}

}  // namespace

Origins::Origins(std::string scheme, std::vector<std::string> hosts, std::vector<std::string> extra)
    : scheme_(std::move(scheme)), hosts_(std::move(hosts)), extra_(std::move(extra)) {}

bool Origins::Allows(std::string_view origin, std::string_view local) const {
  if (origin.empty()) return true;
  for (const std::string& e : extra_) {
    if (sameText(origin, withoutSlash(e))) return true;
  }
  // The last colon is the port's, since an IPv6 host has colons too: "[::1]:8080" splits into
  // "[::1]" and "8080".
  const std::size_t colon = local.rfind(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view port = local.substr(colon + 1);
  // Browsers omit a scheme's default port, so https on 443 matches with or without ":443".
  const bool defaultPort =
      (scheme_ == "http" && port == "80") || (scheme_ == "https" && port == "443");
  const auto matches = [&](std::string_view host) {
    const std::string base = scheme_ + "://" + std::string(host);
    return sameText(origin, base + ":" + std::string(port)) ||
           (defaultPort && sameText(origin, base));
  };
  if (matches(local.substr(0, colon))) return true;
  return std::any_of(hosts_.begin(), hosts_.end(), [&](const std::string& h) {
    // A bare IPv6 host gets the brackets it has in an origin.
    return !h.empty() && matches(h.find(':') != std::string::npos ? "[" + h + "]" : h);
  });
}

}  // namespace morvane::gateway
