/*
 * Checks ban and mute records along with the helpers that read a duration, phrase the time left
 * and recognise an address. The helpers run over tables of inputs and expected answers. The record
 * test takes one Moderation object through a fixed sequence, so its later expectations depend on
 * the earlier adds and lifts.
 */
#include "entities/mobile/player/moderation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

namespace morvane::player {
namespace {

using namespace std::chrono_literals;

TEST(ModerationTest, DurationsParseAndTimesLeftRead) {
  const struct {
    const char* text;
    std::optional<std::chrono::seconds> want;
  } durations[] = {{"30s", 30s}, {"10m", 10min}, {"2h", 2h},        {"7d", 7 * 24h},
                   {"0m", {}},   {"-5m", {}},    {"+5m", {}},       {"5", {}},
                   {"m", {}},    {"5w", {}},     {"99999999d", {}}, {"1.5h", {}}};
  // An empty `want` means the text is refused, as for zero, a sign, a missing or unknown unit, a
  // fraction or a huge count.
  for (const auto& c : durations) EXPECT_EQ(ParseBanDuration(c.text), c.want) << c.text;

  const auto now = Moderation::Clock::now();
  const struct {
    std::chrono::seconds left;
    const char* want;
  } left[] = {{1s, "1 second"},          {59s, "59 seconds"}, {60s, "1 minute"},
              {3599s, "59 minutes"},     {3600s, "1 hour"},   {5400s, "90 minutes"},
              {7300s, "2 hours"},        {24h, "1 day"},      {49h, "2 days"},
              {24h + 30min, "24 hours"}, {0s, "1 second"}};
  // A single larger unit is named only when exact: 3600s is "1 hour", but 5400s is 5400 / 60 = 90
  // minutes. From two up the remainder is dropped, so 49h is "2 days".
  for (const auto& c : left) EXPECT_EQ(TimeLeft(now + c.left, now), c.want) << c.left.count();
}

TEST(ModerationTest, AddressesAreLiteralsOnly) {
  for (const char* a : {"127.0.0.1", "203.0.113.9", "::1", "2001:db8::7"}) {
    EXPECT_TRUE(IsAddress(a)) << a;
  }
  for (const char* a : {"Bob", "", "127.0.0", "localhost", "1.2.3.4/24"}) {
    EXPECT_FALSE(IsAddress(a)) << a;
  }
}

// Bans and mutes are found by key until they run out or are lifted; a ban of an account
// is lifted by its character's name, of an address by the address.
TEST(ModerationTest, BansAndMutesHoldUntilLiftedOrRunOut) {
  Moderation m;
  const auto now = Moderation::Clock::now();
  m.Add({false, "aaaa", "Bob", std::nullopt, "spam", "Boss"});
  m.Add({true, "203.0.113.9", "", now + 1h, "", "Boss"});
  m.Add({true, "198.51.100.7", "", now - 1s, "", "Boss"});  // over already
  EXPECT_TRUE(m.AccountBan("aaaa").has_value());
  EXPECT_FALSE(m.AccountBan("bbbb").has_value());
  EXPECT_TRUE(m.AddressBan("203.0.113.9").has_value());
  EXPECT_FALSE(m.AddressBan("198.51.100.7").has_value());
  // Three bans were added, but the one already over is not listed.
  EXPECT_EQ(m.Bans().size(), 2u);
  EXPECT_EQ(m.Lift("BOB"), 1u);
  EXPECT_FALSE(m.AccountBan("aaaa").has_value());
  EXPECT_EQ(m.Lift("Bob"), 0u);

  m.Mute("aaaa", std::nullopt);
  m.Mute("cccc", now - 1s);
  EXPECT_TRUE(m.Muted("aaaa"));
  EXPECT_FALSE(m.Muted("cccc"));
  EXPECT_TRUE(m.Unmute("aaaa"));
  EXPECT_FALSE(m.Muted("aaaa"));
  // The result tells whether a mute was there to lift.
  EXPECT_FALSE(m.Unmute("aaaa"));
}

}  // namespace
}  // namespace morvane::player
