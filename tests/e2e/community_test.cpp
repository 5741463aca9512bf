// What an operator and the players of a running community see: the log lines that tie a
// connection, its character and its account together.

#include <gtest/gtest.h>

#include <string>

#include "e2e/dialogue.h"
#include "e2e/harness.h"
#include "entities/mobile/player/playerfile.h"

namespace morvane::e2e {
namespace {

ServerOptions world(std::vector<std::pair<std::string, std::string>> extra = {}) {
  ServerOptions o;
  o.files["world.mrj"] = std::string(kHallAndYard);
  o.extra = std::move(extra);
  return o;
}

// With Log.Accounts the log names the new account's character and address, and each
// login its character and the account hash's first digits; never the ID or password.
// Without it the login line is the connection alone.
TEST(CommunityTest, LoginAndAccountLinesNameTheCharacter) {
  for (const bool on : {true, false}) {
    SCOPED_TRACE(on);
    Server server(on ? world({{"Log.Accounts", "on"}}) : world());
    ASSERT_TRUE(server.Start());
    auto c = Greeted(server);
    ASSERT_TRUE(CreateAccount(*c, "ann@example.com", "sesame-open", "Ann"));
    c->Close();
    ASSERT_TRUE(server.WaitForLog("Logout: "));
    auto again = Greeted(server);
    ASSERT_TRUE(Login(*again, "ann@example.com", "sesame-open", "Ann"));
    ASSERT_TRUE(server.WaitForLog("Successful login: ", kTimeout, 2));

    const std::string log = server.Log();
    const std::string prefix = player::HashAccount("ann@example.com").substr(0, 8);
    EXPECT_EQ(server.CountLog("Account created: Ann, address: 127.0.0.1\n"), on ? 1u : 0u) << log;
    EXPECT_EQ(server.CountLog(", character: Ann, account: " + prefix + "\n"), on ? 2u : 0u) << log;
    EXPECT_EQ(log.find("ann@example.com"), std::string::npos);
    EXPECT_EQ(log.find("sesame-open"), std::string::npos);
    EXPECT_EQ(log.find(player::HashAccount("ann@example.com")), std::string::npos);
  }
}

}  // namespace
}  // namespace morvane::e2e
