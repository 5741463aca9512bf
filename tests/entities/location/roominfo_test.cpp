#include "entities/location/roominfo.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "entities/location/basic.h"
#include "server/init.h"
#include "utils/recordjar/recordjar.h"
#include "utils/recordjar/register.h"

namespace morvane::location {
namespace {

constexpr std::string_view kKeep =
    "%%\nRef: HALL\nType: start\nName: Great Hall\nExits: E:YARD U:LOFT\n\nA hall.\n"
    "%%\nRef: YARD\nType: basic\nName: Yard\nExits: W:HALL\n\nA yard.\n"
    "%%\nRef: LOFT\nType: basic\nName: Loft\n\nA loft.\n%%\n";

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
  const auto info = nlohmann::json::parse(RoomInfo(hall));
  EXPECT_EQ(info["num"], hall.Number());
  EXPECT_EQ(info["name"], "Great Hall");
  EXPECT_EQ(info["area"], "keep");
  EXPECT_EQ(info["exits"], nlohmann::json({{"e", room(keep, "YARD")->Number()},
                                           {"u", room(keep, "LOFT")->Number()}}));
  std::set<std::uint32_t> seen;
  for (const std::string_view ref : {"HALL", "YARD", "LOFT"}) {
    const std::uint32_t n = room(keep, ref)->Number();
    EXPECT_GT(n, 0u);
    EXPECT_LT(n, 1u << 31);
    EXPECT_TRUE(seen.insert(n).second) << ref;
  }
  // The same refs of the same file name loaded a second time clash, and take others.
  recordjar::RecordJar again = recordjar::ReadString(std::string(kKeep)).jar;
  recordjar::Loaded second = recordjar::UnmarshalJar(again, "keep");
  EXPECT_FALSE(seen.contains(room(second, "HALL")->Number()));
  EXPECT_EQ(recordjar::LoadingJar(), "");
}

}  // namespace
}  // namespace morvane::location
