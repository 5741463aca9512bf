#include "server/init.h"

#include <mutex>

#include "utils/profile/profile.h"

namespace morvane::server {

namespace {

// Each module adds its step below, in the order named in init.h. Registering a kind
// twice stops the program, which is why the whole sequence runs only once.
void initialiseOnce() {
  // 0. Allocation hooks that count live heap objects, before other threads start.
  profile::Init();
  // 1. Identifier source.
  // 2. Direction tables.
  // 3. Settings search paths.
  // 4. Loadable kinds: thing, basic, start, item, mobile, player.
}

}  // namespace

void Initialise() {
  static std::once_flag once;
  std::call_once(once, initialiseOnce);
}

}  // namespace morvane::server
