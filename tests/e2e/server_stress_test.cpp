// The chaos soak of e2e/chaos.h against the server built with ThreadSanitizer: the real
// connections, their writers on other players' threads, the listener and the statistics
// thread, checked for data races and lock-order inversions. The server's reports go to
// its log, which the soak's checks read. Other builds run the soak as chaos_test.

#include <gtest/gtest.h>

#include "e2e/chaos.h"

namespace morvane::e2e {
namespace {

using namespace std::chrono_literals;

TEST(ServerStressTest, ChaosSoakUnderThreadSanitizer) {
#if defined(__SANITIZE_THREAD__)
  RunChaos(SoakLength(20s));
#else
  GTEST_SKIP() << "the plain and AddressSanitizer builds run this soak as chaos_test";
#endif
}

}  // namespace
}  // namespace morvane::e2e
