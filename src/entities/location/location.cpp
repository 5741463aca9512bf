/*
 * Ties the record kinds "basic" and "start" to their classes, after the direction index has been
 * built.
 */
#include "entities/location/location.h"

#include "entities/location/basic.h"
#include "entities/location/start.h"

namespace morvane::location {

void Register() {
  InitDirections();
  recordjar::RegisterUnmarshaler<Basic>("basic", "location::Basic");
  recordjar::RegisterUnmarshaler<Start>("start", "location::Start");
}

}  // namespace morvane::location
