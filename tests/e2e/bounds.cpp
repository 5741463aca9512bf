/*
 * Looks up settings in the repository's config file, parsing it afresh on each lookup, and packs
 * name and value pairs into server options.
 */
#include "e2e/bounds.h"

#include "utils/recordjar/recordjar.h"

namespace morvane::e2e {

namespace {

// A bound missing from this list never reaches BundledBounds, even if the file sets it.
constexpr std::string_view kBounds[] = {
    "connections.per.address", "connections.max",
    "login.timeout",           "login.delay",
    "login.delay.max",         "login.failure.window",
    "account.create.per.hour", "names.spoof.check",
};

}  // namespace

std::string Bundled(std::string_view key) {
  recordjar::InputFile file;
  // Open returns something true on failure, so an unreadable file looks the same to callers as an
  // absent key.
  if (file.Open(std::string(MORVANE_SOURCE_DIR) + "/data/config.mrj")) return "";
  recordjar::ReadResult read = recordjar::Read(file);
  if (read.err || read.jar.empty()) return "";
  const auto at = read.jar.front().find(key);
  return at == read.jar.front().end() ? "" : at->second;
}

Settings BundledBounds() {
  Settings out;
  for (std::string_view key : kBounds) {
    // Skips absent bounds, so no setting is passed with an empty value.
    if (std::string value = Bundled(key); !value.empty()) out.emplace_back(key, value);
  }
  return out;
}

ServerOptions WithSettings(Settings extra) {
  ServerOptions o;
  o.extra = std::move(extra);
  return o;
}

}  // namespace morvane::e2e
