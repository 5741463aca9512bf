#pragma once

// The chaos soak, run against the server binary of the build (chaos_test: the plain and
// the AddressSanitizer builds; server_stress_test: the ThreadSanitizer build).
//
// After the soak: the server still runs and greets a new client within a second; every
// connection it accepted has ended and every login has been released; a new player finds
// itself alone in the world, with every item of the data lying somewhere, once; every
// player file is whole, readable and exactly as its creation wrote it; the log shows no
// crash, no sanitizer report and no secret. MORVANE_SOAK_SEED replays a run's random
// choices (the seed is printed).

#include <chrono>
#include <map>
#include <string>

namespace morvane::e2e {

// The soak's length: MORVANE_SOAK_SECONDS when set, else `fallback`. A run longer than
// ten minutes needs the test binary run directly: ctest stops a test after ten minutes.
std::chrono::seconds SoakLength(std::chrono::seconds fallback);

// The soak's world, a data file: six rooms R0 ... R5 in a ring going east (each room's E
// exit leads to the next), R0 and R3 start locations, and ten items "token 0" ... "token
// 9" (aliases T0 ... T9 and TOKEN), token 0 placed twice.
std::string ChaosWorld();
// The items of that world by name, with how many of each the data places.
std::map<std::string, int> ChaosTokens();

// Runs the soak for `length` against a fresh server and checks what must hold after it,
// failing the current test on every fault found.
void RunChaos(std::chrono::seconds length);

}  // namespace morvane::e2e
