#pragma once

// The admission and abuse bounds as the bundled settings file sets them, for tests that
// run the server with the values an operator gets out of the box.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "e2e/harness.h"

namespace morvane::e2e {

// The value of `key` (lower case, as "connections.per.address") in the first record of
// the repository's data/config.mrj; empty when it is not there.
std::string Bundled(std::string_view key);

// Settings fields for the harness: name, value.
using Settings = std::vector<std::pair<std::string, std::string>>;

// Every bound the bundled settings file sets.
Settings BundledBounds();

// Server options with `extra` settings and the harness's defaults for the rest.
ServerOptions WithSettings(Settings extra);

}  // namespace morvane::e2e
