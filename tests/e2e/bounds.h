#pragma once

// The admission and abuse bounds as the bundled settings file sets them, for tests that
// run the server with the values an operator gets out of the box.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvane::e2e {

// The value of `key` (lower case, as "connections.per.address") in the first record of
// the repository's data/config.mrj; empty when it is not there.
std::string Bundled(std::string_view key);

// Every bound the bundled settings file sets, as harness extra fields.
std::vector<std::pair<std::string, std::string>> BundledBounds();

}  // namespace morvane::e2e
