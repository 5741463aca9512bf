// Password guessing and mass account creation: each failed password makes the next check
// of its connection and its address wait longer, and an address may create only so many
// accounts in an hour. Without the settings nothing waits and nothing is capped.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <memory>
#include <string>

#include "driver/driver.h"
#include "e2e/bounds.h"
#include "e2e/dialogue.h"
#include "e2e/harness.h"

namespace morvane::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// Types a wrong password for `id` and returns how long the answer took.
Millis failOnce(Client& c, std::string_view id) {
  EXPECT_TRUE(Say(c, id, kPasswordQuestion));
  const auto start = Clock::now();
  EXPECT_TRUE(Say(c, "not the password", Join({kIncorrect, kAccountQuestion})));
  return std::chrono::duration_cast<Millis>(Clock::now() - start);
}

TEST(ThrottleTest, EachFailedPasswordMakesTheNextCheckWaitLonger) {
  Server server(WithSettings(
      {{"Login.Delay", "300ms"}, {"Login.Delay.Max", "1200ms"}, {"Login.Failure.Window", "1m"}}));
  ASSERT_TRUE(server.Start());
  {
    auto c = Greeted(server);
    ASSERT_TRUE(CreateAccount(*c, "the account id", "the password", "Owner"));
  }
  auto guesser = Greeted(server);
  const Millis waits[] = {0ms, 300ms, 600ms, 1200ms, 1200ms};
  for (std::size_t i = 0; i < std::size(waits); ++i) {
    const Millis took = failOnce(*guesser, "the account id");
    EXPECT_GE(took, waits[i]) << "failure " << i + 1;
    if (i == 0) {
      EXPECT_LT(took, 250ms);
    }
  }
  // A fresh connection of the same address waits for the address's failures, even with
  // the right password; another address does not.
  auto other = server.Connect("127.0.0.2");
  ASSERT_TRUE(other->ReadReply());
  EXPECT_LT(failOnce(*other, "the account id"), 250ms);
  auto again = Greeted(server);
  const auto start = Clock::now();
  ASSERT_TRUE(Login(*again, "the account id", "the password", "Owner"));
  EXPECT_GE(Clock::now() - start, 1200ms);

  // Each failure is logged with the address, never with what was typed.
  EXPECT_TRUE(server.WaitForLog("Failed login: 127.0.0.1:"));
  EXPECT_EQ(server.CountLog("address: 127.0.0.1, failures: "), 5u) << server.Log();
  EXPECT_EQ(server.CountLog("address: 127.0.0.2, failures: 1 on the connection, 1 from"), 1u);
  EXPECT_EQ(server.CountLog("not the password"), 0u);
  EXPECT_EQ(server.CountLog("the account id"), 0u);
}

TEST(ThrottleTest, WithoutTheSettingsFailuresAreLoggedAndNothingWaits) {
  Server server;
  ASSERT_TRUE(server.Start());
  auto c = Greeted(server);
  Millis total{0};
  for (int i = 0; i < 4; ++i) total += failOnce(*c, "no such account");
  EXPECT_LT(total, 1000ms);
  EXPECT_TRUE(server.WaitForLog("failures: 4 on the connection, 0 from the address"));
}

TEST(ThrottleTest, BundledDelayDoublesFromOneSecond) {
  Server server(WithSettings(BundledBounds()));
  ASSERT_TRUE(server.Start());
  auto c = Greeted(server);
  EXPECT_LT(failOnce(*c, "no such account"), 900ms);
  EXPECT_GE(failOnce(*c, "no such account"), 1s);
  EXPECT_GE(failOnce(*c, "no such account"), 2s);
}

// A connection waiting to have a password checked does not hold up the end of the server.
TEST(ThrottleTest, EndingTheServerCutsTheWaitShort) {
  Server server(WithSettings({{"Login.Delay", "30s"}}));
  ASSERT_TRUE(server.Start());
  auto c = Greeted(server);
  failOnce(*c, "no such account");
  ASSERT_TRUE(Say(*c, "no such account", kPasswordQuestion));
  ASSERT_TRUE(c->SendLine("not the password either"));  // checked only after 30 s
  EXPECT_EQ(c->ReadFor(300ms), "");
  const auto start = Clock::now();
  ASSERT_EQ(::kill(server.Pid(), SIGTERM), 0);
  EXPECT_EQ(server.WaitExit(), 0);
  EXPECT_LT(Clock::now() - start, 10s);
  EXPECT_EQ(server.CountLog("Gave up waiting"), 0u) << server.Log();
}

const std::string kTooMany(driver::kTooManyAccounts);

TEST(ThrottleTest, AccountsPerAddressAreCappedAndTheLoginGoesOn) {
  for (const bool bundled : {false, true}) {
    SCOPED_TRACE(bundled ? "bundled settings" : "cap of 2");
    Server server(
        WithSettings(bundled ? BundledBounds() : Settings{{"Account.Create.Per.Hour", "2"}}));
    ASSERT_TRUE(server.Start());
    const int cap = std::stoi(bundled ? Bundled("account.create.per.hour") : "2");
    const char* names[] = {"Alice", "Bertram", "Cecily", "Dorothea", "Edmund", "Frederica"};
    ASSERT_LE(cap, static_cast<int>(std::size(names)));
    for (int i = 0; i < cap; ++i) {
      auto c = Greeted(server);
      ASSERT_TRUE(
          CreateAccount(*c, "account number " + std::to_string(i), "a good password", names[i]));
    }
    // Past the cap the account question comes back, and logging in still works.
    auto c = Greeted(server);
    ASSERT_TRUE(Say(*c, "", Join({kTooMany, kAccountQuestion})));
    ASSERT_TRUE(Login(*c, "account number 0", "a good password", "Alice"));
    // Another address may create accounts.
    auto other = server.Connect("127.0.0.2");
    ASSERT_TRUE(other->ReadReply());
    ASSERT_TRUE(Say(*other, "", AccountIntro()));
  }
}

TEST(ThrottleTest, DialoguesStartedTogetherCannotPassTheCap) {
  Server server(WithSettings({{"Account.Create.Per.Hour", "1"}}));
  ASSERT_TRUE(server.Start());
  auto first = Greeted(server);
  auto second = Greeted(server);
  ASSERT_TRUE(Say(*first, "", AccountIntro()));
  ASSERT_TRUE(Say(*second, "", AccountIntro()));
  ASSERT_TRUE(Say(*first, "first account id", PasswordIntro()));
  ASSERT_TRUE(Say(*second, "second account id", PasswordIntro()));
  for (auto* c : {first.get(), second.get()}) {
    ASSERT_TRUE(Say(*c, "a good password", kVerifyQuestion));
    ASSERT_TRUE(Say(*c, "a good password", NameIntro()));
  }
  ASSERT_TRUE(Say(*first, "Ann", kGenderQuestion));
  ASSERT_TRUE(Say(*second, "Bea", kGenderQuestion));
  ASSERT_TRUE(Say(*first, "f", kMenu));
  ASSERT_TRUE(Say(*second, "f", Join({kTooMany, kAccountQuestion})));
  EXPECT_TRUE(server.WaitForLog("Account creation refused, too many from the address: 127.0.0.1:"));
  std::size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(server.Dir() / "players")) {
    files += e.path().extension() == ".mrj";
  }
  EXPECT_EQ(files, 1u);
}

}  // namespace
}  // namespace morvane::e2e
