/*
 * Checks which Origin values are accepted for a connection that arrived at a given local address.
 * Each table row passes one pair to Allows, which is expected to weigh scheme, host and port
 * together, or to find the origin in the list given at construction.
 */
#include "gateway/origin.h"

#include <gtest/gtest.h>

namespace morvane::gateway {
namespace {

TEST(OriginsTest, AllowsTheServersOwnAddressesAndTheListedOrigins) {
  // The listed origin ends in a slash, yet the table expects the same origin without one to match.
  const Origins http("http", {"mud.example.org"}, {"https://play.example.org/"});
  struct Case {
    const char* origin;
    const char* local;
    bool allowed;
  };
  const Case cases[] = {
      {"", "127.0.0.1:4080", true},  // not a browser
      {"http://127.0.0.1:4080", "127.0.0.1:4080", true},
      {"HTTP://127.0.0.1:4080", "127.0.0.1:4080", true},
      {"http://mud.example.org:4080", "10.0.0.5:4080", true},
      {"http://MUD.example.org:4080", "10.0.0.5:4080", true},
      {"https://play.example.org", "127.0.0.1:4080", true},
      {"http://[::1]:4080", "[::1]:4080", true},
      {"http://127.0.0.1:80", "127.0.0.1:80", true},
      {"http://127.0.0.1", "127.0.0.1:80", true},  // the default port is left out
      {"http://127.0.0.1", "127.0.0.1:4080", false},
      {"https://127.0.0.1:4080", "127.0.0.1:4080", false},  // another scheme
      {"http://127.0.0.1:4081", "127.0.0.1:4080", false},
      {"http://127.0.0.1:4080.evil.com", "127.0.0.1:4080", false},
      {"http://evil.com", "127.0.0.1:4080", false},
      {"http://mud.example.org.evil.com:4080", "127.0.0.1:4080", false},
      {"https://play.example.org.evil.com", "127.0.0.1:4080", false},
      {"null", "127.0.0.1:4080", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(http.Allows(c.origin, c.local), c.allowed) << c.origin << " at " << c.local;
  }
  // For https the port that may be left out is 443, as 80 is for http above. The same host and
  // port under the other scheme is still refused.
  const Origins https("https", {}, {});
  EXPECT_TRUE(https.Allows("https://127.0.0.1:443", "127.0.0.1:443"));
  EXPECT_TRUE(https.Allows("https://127.0.0.1", "127.0.0.1:443"));
  EXPECT_FALSE(https.Allows("http://127.0.0.1:443", "127.0.0.1:443"));
}

}  // namespace
}  // namespace morvane::gateway
