#include "server/init.h"

#include <mutex>

#include "entities/help/help.h"
#include "entities/location/location.h"
#include "entities/mobile/mobile.h"
#include "entities/mobile/player/player.h"
#include "entities/thing/item/item.h"
#include "entities/thing/thing.h"
#include "utils/config/config.h"
#include "utils/profile/profile.h"

namespace morvane::server {

namespace {

// Each module adds its step below, in the order named in init.h. Registering a kind
// twice stops the program, which is why the whole sequence runs only once.
void initialiseOnce(bool help) {
  // 0. Allocation hooks that count live heap objects, before other threads start.
  profile::Init();
  // 1. Identifier source: uid::Next counts from one atomic, ready before main.
  // 2. Direction tables.
  location::InitDirections();
  // 3. Settings search paths, from the working directory and the program's own path.
  config::Init();
  // 4. Loadable kinds: thing, basic, start, item, mobile, player, and help unless the
  //    settings decide it.
  thing::Register();
  location::Register();  // basic, start
  item::Register();
  mobile::Register();
  player::Register();
  if (help) RegisterHelp();
}

std::once_flag initialised;

}  // namespace

void Initialise() { std::call_once(initialised, initialiseOnce, true); }

void InitialiseServer() { std::call_once(initialised, initialiseOnce, false); }

void RegisterHelp() {
  static std::once_flag once;
  std::call_once(once, help::Register);
}

}  // namespace morvane::server
