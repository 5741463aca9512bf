/*
 * Tests the JSON that describes a location and its players, and the text a location keeps until
 * its contents change. Most tests read a small jar from a string and unmarshal it under a file
 * name, which becomes the area, then look locations up by ref. JSON is parsed before it is
 * compared, so spacing and key order do not matter.
 */
#include "entities/location/roominfo.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "entities/location/basic.h"
#include "server/init.h"
#include "support/world_fixture.h"
#include "utils/config/config.h"
#include "utils/log/log.h"
#include "utils/recordjar/recordjar.h"
#include "utils/recordjar/register.h"

namespace morvane::location {
namespace {

// The hall leads east to the yard and up to the loft, the yard back west, and the loft nowhere. In
// each record a blank line ends the fields and the description follows.
constexpr std::string_view kKeep =
    "%%\nRef: HALL\nType: start\nName: Great Hall\nExits: E:YARD U:LOFT\n\nA hall.\n"
    "%%\nRef: YARD\nType: basic\nName: Yard\nExits: W:HALL\n\nA yard.\n"
    "%%\nRef: LOFT\nType: basic\nName: Loft\n\nA loft.\n%%\n";

// Callers dereference the result at once, so the ref must be loaded and name a Basic; at() throws
// on an unknown ref, but a location of another class would come back null. The hall shows that a
// start location passes too.
Basic* room(recordjar::Loaded& loaded, std::string_view ref) {
  return dynamic_cast<Basic*>(loaded.refs.at(std::string(ref)));
}

TEST(RoomInfoTest, NumbersNameAreaAndExitsByShortDirection) {
  server::Initialise();
  recordjar::RecordJar jar = recordjar::ReadString(std::string(kKeep)).jar;
  recordjar::Loaded keep = recordjar::UnmarshalJar(jar, "keep");
  const Basic& hall = *room(keep, "HALL");
  EXPECT_EQ(hall.Area(), "keep");
  EXPECT_EQ(hall.Ref(), "HALL");
  const auto info = nlohmann::json::parse(hall.Info(false));
  EXPECT_EQ(info["num"], hall.Number());
  EXPECT_EQ(info["name"], "Great Hall");
  EXPECT_EQ(info["area"], "keep");
  EXPECT_EQ(info["exits"], nlohmann::json({{"e", room(keep, "YARD")->Number()},
                                           {"u", room(keep, "LOFT")->Number()}}));
  // Numbers must be unique and lie between 1 and 2^31 - 1, so they are positive and fit a signed
  // 32-bit integer.
  std::set<std::uint32_t> seen;
  for (const std::string_view ref : {"HALL", "YARD", "LOFT"}) {
    const std::uint32_t n = room(keep, ref)->Number();
    EXPECT_GT(n, 0u);
    EXPECT_LT(n, 1u << 31);
    EXPECT_TRUE(seen.insert(n).second) << ref;
  }
  // The same refs of the same file name loaded a second time clash, and take others.
  recordjar::RecordJar again = recordjar::ReadString(std::string(kKeep)).jar;
  // The first jar's locations are still loaded here, so the numbers they hold are taken and the
  // second hall has to get a different one.
  recordjar::Loaded second = recordjar::UnmarshalJar(again, "keep");
  EXPECT_FALSE(seen.contains(room(second, "HALL")->Number()));
  EXPECT_EQ(recordjar::LoadingJar(), "");
}

// A location's terrain is sent as "environment" only with Gmcp.Extras on and only where
// the record has one; a record without the field loads without a word about it.
TEST(RoomInfoTest, EnvironmentIsTheTerrainWhereWrittenAndOnlyWithTheExtras) {
  server::Initialise();
  std::vector<std::string> logged;
  log::SetSink([&logged](std::string_view line) { logged.emplace_back(line); });
  recordjar::RecordJar jar =
      recordjar::ReadString(
          "%%\nRef: CAVE\nType: basic\nName: Cave\nTerrain:  Deep Cave \nExits: W:HILL\n\nDark.\n"
          "%%\nRef: HILL\nType: basic\nName: Hill\nExits: E:CAVE\n\nWindy.\n%%\n")
          .jar;
  recordjar::Loaded hills = recordjar::UnmarshalJar(jar, "hills");
  // The sink refers to the local vector, so it is taken away before that vector goes.
  log::SetSink(nullptr);
  for (const std::string& line : logged) EXPECT_EQ(line.find("terrain"), std::string::npos) << line;
  const Basic& cave = *room(hills, "CAVE");
  const Basic& hill = *room(hills, "HILL");
  // The field was written with spaces around it and capitals in it: the terrain is trimmed and put
  // in lower case.
  EXPECT_EQ(cave.Terrain(), "deep cave");
  EXPECT_EQ(hill.Terrain(), "");

  struct Case {
    bool extras;
    const Basic* at;
    bool hasEnvironment;
  } const cases[] = {{false, &cave, false}, {true, &cave, true}, {true, &hill, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at->Name() + (c.extras ? " with the extras" : " without"));
    const std::string body = c.at->Info(c.extras);
    const auto info = nlohmann::json::parse(body);
    EXPECT_EQ(info.contains("environment"), c.hasEnvironment) << body;
    if (c.hasEnvironment) {
      EXPECT_EQ(info["environment"], "deep cave");
    }
  }
  config::ResetDefaults();
}

// Counts calls across the whole file; the test compares differences, so the starting value is of
// no account.
int made = 0;
std::string countContents(const Basic& l) {
  ++made;
  return std::to_string(l.Length());
}

// The maker runs three times for five calls: at the first, after Ann comes and after she goes. The
// contents are then back to "0", yet the text is made anew, because any coming or going drops it
// whatever the outcome.
TEST(RoomInfoTest, KeptIsMadeOnceUntilSomethingComesOrGoes) {
  server::Initialise();
  recordjar::RecordJar jar = recordjar::ReadString(std::string(kKeep)).jar;
  recordjar::Loaded keep = recordjar::UnmarshalJar(jar, "keep");
  Basic& yard = *room(keep, "YARD");
  test::TestMobile ann("Ann");
  yard.Lock();
  const int before = made;
  EXPECT_EQ(yard.Kept(&countContents), "0");
  EXPECT_EQ(yard.Kept(&countContents), "0");
  EXPECT_EQ(made - before, 1);
  yard.Add(&ann);
  EXPECT_EQ(yard.Kept(&countContents), "1");
  yard.Remove(&ann);
  EXPECT_EQ(yard.Kept(&countContents), "0");
  EXPECT_EQ(yard.Kept(&countContents), "0");
  EXPECT_EQ(made - before, 3);
  yard.Unlock();
}

TEST(RoomInfoTest, PlayersAreObjectsWithTheirNamesInOrder) {
  // The quotes in the second name must be escaped. The third is a lone byte that is not valid
  // UTF-8; it becomes the replacement character U+FFFD, as the parser would reject the raw byte.
  const std::string_view names[] = {"Ann", "Bo \"the\" Bold", "\xff"};
  const auto players = nlohmann::json::parse(PlayersJson(names));
  EXPECT_EQ(players, nlohmann::json::parse(R"([{"name":"Ann"},{"name":"Bo \"the\" Bold"},)"
                                           R"({"name":"\ufffd"}])"));
  EXPECT_EQ(PlayersJson({}), "[]");
}

}  // namespace
}  // namespace morvane::location
