#pragma once

namespace morvane::version {
// The build label, fixed when the program is built; empty when built outside a git
// checkout.
extern const char* const kBuildLabel;
}  // namespace morvane::version
