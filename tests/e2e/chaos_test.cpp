// Chaos soak against the real server: a few hundred hostile and careless clients for 30
// seconds (MORVANE_SOAK_SECONDS for longer), then the checks of e2e/chaos.h.

#include <gtest/gtest.h>

#include "e2e/chaos.h"

namespace morvane::e2e {
namespace {

using namespace std::chrono_literals;

TEST(ChaosTest, ServerSurvivesHundredsOfHostileAndCarelessClients) { RunChaos(SoakLength(30s)); }

}  // namespace
}  // namespace morvane::e2e
