// Character names that could pass for another player's: look-alike letters of another
// script, invisible fillers, the look of a name already taken. Refused with the setting
// on, from the names in players/ at start-up and those created since; without it every
// name of letters passes, as always.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "e2e/bounds.h"
#include "e2e/dialogue.h"
#include "e2e/harness.h"

namespace morvane::e2e {
namespace {

constexpr std::string_view kInvisible = "[RED]Names cannot contain invisible or blank characters.";
constexpr std::string_view kMixed =
    "[RED]Names must be written in one alphabet, not a mixture of letters that look alike.";
constexpr std::string_view kTaken =
    "[RED]That name is taken, or looks too much like the name of another player.";

// A player file of an earlier run, for a character named Alice.
constexpr std::string_view kAliceFile =
    "%%\n"
    "    Type: PLAYER\n"
    "     Ref: PLAYER\n"
    " Account: 0123456789abcdef0123456789abcdef\n"
    "    Name: Alice\n"
    "  Gender: FEMALE\n"
    "%%\n";

ServerOptions options(Settings extra) {
  ServerOptions o = WithSettings(std::move(extra));
  o.files["players/0123456789abcdef0123456789abcdef.mrj"] = std::string(kAliceFile);
  o.files["world.mrj"] = std::string(kBareHall);
  return o;
}

// A greeted connection walked through account creation up to the name question.
std::unique_ptr<Client> atNameQuestion(Server& server, std::string_view id) {
  auto c = Greeted(server);
  EXPECT_TRUE(Say(*c, "", AccountIntro()));
  EXPECT_TRUE(Say(*c, id, PasswordIntro()));
  EXPECT_TRUE(Say(*c, "a good password", kVerifyQuestion));
  EXPECT_TRUE(Say(*c, "a good password", NameIntro()));
  return c;
}

TEST(NamesTest, LookAlikeNamesAreRefusedAndHonestOnesAccepted) {
  for (const bool bundled : {false, true}) {
    SCOPED_TRACE(bundled ? "bundled settings" : "names.spoof.check only");
    Server server(options(bundled ? BundledBounds() : Settings{{"Names.Spoof.Check", "1"}}));
    ASSERT_TRUE(server.Start());
    EXPECT_TRUE(server.WaitForLog("Player names indexed: 1 from 1 player files"));

    auto c = atNameQuestion(server, "first account id");
    struct Case {
      const char* name;
      std::string_view refusal;
    };
    const Case refused[] = {
        {"Alice", kTaken},                         // the very name of a stored player
        {"aLICE", kTaken},                         // in other letter case
        {"AIice", kTaken},                         // a capital I for the small l
        {"\xd0\x90lice", kMixed},                  // a Cyrillic А among Latin letters
        {"\xd0\xb0lic\xd0\xb5", kMixed},           // Cyrillic а and е
        {"Al\xe3\x85\xa4ice", kInvisible},         // a Hangul filler inside
        {"\xe3\x85\xa4\xe3\x85\xa4", kInvisible},  // nothing but fillers
        {"\xef\xbe\xa0"
         "Bob",
         kInvisible},  // a halfwidth filler in front
    };
    for (const auto& r : refused) {
      EXPECT_TRUE(Say(*c, r.name, Join({r.refusal, kNameQuestion}))) << r.name;
    }
    // An honest name in one script, Cyrillic here, is accepted.
    ASSERT_TRUE(Say(*c, "\xd0\x98\xd0\xb2\xd0\xb0\xd0\xbd", kGenderQuestion));
    ASSERT_TRUE(Say(*c, "m", kMenu));

    // The name just created is in the index at once; other honest names pass.
    auto d = atNameQuestion(server, "second account id");
    EXPECT_TRUE(Say(*d, "\xd0\x98\xd0\x92\xd0\x90\xd0\x9d", Join({kTaken, kNameQuestion})));
    EXPECT_TRUE(Say(*d, "\xe5\xb1\xb1\xe7\x94\xb0", kGenderQuestion));  // Han
  }
}

TEST(NamesTest, WithoutTheSettingEveryNameOfLettersPasses) {
  Server server(options({}));
  ASSERT_TRUE(server.Start());
  EXPECT_EQ(server.CountLog("Player names indexed"), 0u);
  auto c = atNameQuestion(server, "some account id");
  ASSERT_TRUE(Say(*c, "Al\xe3\x85\xa4ice", kGenderQuestion));
  ASSERT_TRUE(Say(*c, "f", kMenu));
  auto d = atNameQuestion(server, "other account id");
  ASSERT_TRUE(Say(*d, "Alice", kGenderQuestion));
}

// A crash in the middle of creating an account leaves a temporary file in players/; the
// next start removes it and says so.
TEST(NamesTest, StartUpRemovesTemporaryFilesLeftInPlayers) {
  ServerOptions o = options({});
  // Of a process number above any the system can give: no such process can be writing it.
  const std::string temporary = ".0123456789abcdef0123456789abcdee.4194305.0.tmp";
  o.files["players/" + temporary] = "%%\n    Type: PLAYER\n";
  Server server(o);
  ASSERT_TRUE(server.Start());
  EXPECT_TRUE(
      server.WaitForLog("Removed temporary file left by an interrupted account creation: "));
  EXPECT_EQ(server.CountLog(temporary), 1u);
  EXPECT_FALSE(std::filesystem::exists(server.Dir() / "players" / temporary));
  EXPECT_TRUE(
      std::filesystem::exists(server.Dir() / "players" / "0123456789abcdef0123456789abcdef.mrj"));
}

}  // namespace
}  // namespace morvane::e2e
