// Loading a data directory on several workers gives what loading its files one after
// another gives: the same log, line for line, and the same world (identifiers, names,
// exits, contents, start list), for a world of many files with mistakes in several.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "entities/location/basic.h"
#include "entities/location/start.h"
#include "server/init.h"
#include "utils/recordjar/loader.h"
#include "utils/recordjar/log_capture.h"
#include "utils/uid/uid.h"

namespace morvane::recordjar {
namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 12;
constexpr int kLocations = 60;  // per file

// One region file: a ring of locations (every fifth a start location) with items, and
// in some files the mistakes a world builder makes, each of which the load logs.
// Two start locations whose room numbers clash (their area and ref hash alike): the
// first loaded keeps the number, the other takes the next.
constexpr std::string_view kClashFirst = "C27848";   // in region-00, its last record
constexpr std::string_view kClashSecond = "C42256";  // in region-02, its first record

std::string clashing(std::string_view ref) {
  return "Ref: " + std::string(ref) + "\nType: start\nName: A clash\n%%\n";
}

std::string region(int f) {
  std::string out = "// region " + std::to_string(f) + "\n%%\n";
  if (f == 2) out += clashing(kClashSecond);
  for (int i = 0; i < kLocations; ++i) {
    const std::string ref = "R" + std::to_string(f) + "L" + std::to_string(i);
    const std::string next = "R" + std::to_string(f) + "L" + std::to_string((i + 1) % kLocations);
    const std::string prev =
        "R" + std::to_string(f) + "L" + std::to_string((i + kLocations - 1) % kLocations);
    out += "Ref: " + ref + "\nType: " + (i % 5 == 0 ? "start" : "basic") + "\nName: Room " +
           std::to_string(f) + "." + std::to_string(i) + "\nAliases: ROOM\nExits: E:" + next +
           " W:" + prev;
    if (f % 3 == 0 && i == 7) out += " up N:NOWHERE s:" + next + " D:" + ref + "I";
    out += "\n\nRoom " + std::to_string(i) + " of region " + std::to_string(f) + ".\n%%\n";
    out += "Ref: " + ref + "I\nType: item\nName: a stone " + std::to_string(i) +
           "\nAliases: STONE\nWeight: " + std::to_string(i) + "\nLocation: " + ref;
    if (i % 7 == 0) out += " " + next + " nowhere " + prev;
    out += "\n\nA stone.\n%%\n";
  }
  if (f % 2 == 1) {
    out += "Type: door\nName: a door\n%%\n";           // a kind nobody registered
    out += "Name: no type at all\n%%\n";               // no type
    out += "Type: thing\nName: an unnamed ref\n%%\n";  // gets REC<n>
    out += "Type: item\nName: odd weight\nWeight: 2.5\nLocation: R" + std::to_string(f) +
           "L1I\n%%\n";  // into an item: not an inventory
  }
  if (f % 4 == 2) {
    out += "Ref: R" + std::to_string(f) + "L3\nType: basic\nName: Room twice\n%%\n";
    out += "Type: mobile\nName: a wanderer\nRef: W" + std::to_string(f) + "\n%%\n";
  }
  if (f == 0) out += clashing(kClashFirst);
  return out;
}

// What a load built, with identifiers counted from the first one it took, reached from
// the start locations it added: every location once, with its exits and contents.
struct World {
  std::vector<std::string> log;
  std::vector<std::string> places;
  std::uint64_t firstId = 0;
  std::uint64_t nextId = 0;  // the identifier the next thing would take

  bool operator==(const World&) const = default;
};

std::string relative(const uid::Interface& t, std::uint64_t base) {
  return std::to_string(t.UniqueId().Value() - base);
}

World load(const std::string& dir, unsigned workers) {
  World w;
  const std::size_t startsBefore = location::Starts().size();
  const std::uint64_t base = uid::Next().Value();
  {
    testing::LogCapture log;
    LoadDir(dir, workers);
    w.log = log.Lines();
  }
  w.nextId = uid::Next().Value() - base;
  const std::vector<location::Start*> starts = location::Starts();
  std::deque<location::Basic*> todo(starts.begin() + static_cast<std::ptrdiff_t>(startsBefore),
                                    starts.end());
  std::set<const location::Basic*> seen(todo.begin(), todo.end());
  std::uint32_t clashFirst = 0, clashSecond = 0;
  w.places.push_back("starts:");
  for (const location::Basic* s : todo) w.places.back() += " " + relative(*s, base);
  while (!todo.empty()) {
    location::Basic* l = todo.front();
    todo.pop_front();
    std::string line =
        relative(*l, base) + " " + l->Ref() + " " + l->Name() + " | " + l->Description() + " |";
    if (l->Ref() == kClashFirst) clashFirst = l->Number();
    if (l->Ref() == kClashSecond) clashSecond = l->Number();
    for (std::size_t d = 0; d < location::kDirections; ++d) {
      auto* to =
          dynamic_cast<location::Basic*>(l->Exits().Get(static_cast<location::Direction>(d)));
      if (to == nullptr) continue;
      line += " " + std::string(location::kDirectionShortNames[d]) + ">" + relative(*to, base);
      if (seen.insert(to).second) todo.push_back(to);
    }
    line += " |";
    for (const thing::Interface* t : l->List()) line += " " + relative(*t, base) + ":" + t->Name();
    w.places.push_back(line);
  }
  // Each load's numbers come after those of earlier loads, so compare their order only.
  w.places.push_back(clashFirst != 0 && clashFirst < clashSecond ? "first clash wins"
                                                                 : "first clash lost");
  w.firstId = base;
  return w;
}

class LoaderWorld : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testing::LogCapture quiet;
    server::Initialise();
  }
  void SetUp() override {
    dir_ = ::testing::TempDir() + "/loader_world_stress_test." + std::to_string(::getpid());
    fs::create_directories(dir_);
    for (int f = 0; f < kFiles; ++f) {
      std::ofstream(dir_ + "/region-" + (f < 10 ? "0" : "") + std::to_string(f) + ".mrj")
          << region(f);
    }
    std::ofstream(dir_ + "/config.mrj") << "Listen.Port: 4001\n%%\n";
    std::ofstream(dir_ + "/empty.mrj");
    fs::create_directory(dir_ + "/region-05b.mrj");                  // cannot be read
    fs::create_symlink("region-06b.mrj", dir_ + "/region-06b.mrj");  // cannot be opened
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string dir_;
};

TEST_F(LoaderWorld, ParallelLoadLogsAndBuildsWhatASequentialLoadDoes) {
  const World one = load(dir_, 1);
  // The fixture's mistakes are all in the log, in several files.
  auto count = [&](std::string_view prefix) {
    std::size_t n = 0;
    for (const std::string& l : one.log) n += l.starts_with(prefix) ? 1 : 0;
    return n;
  };
  EXPECT_EQ(one.log.front(), "Processing data files: " + std::to_string(kFiles + 4) + " found");
  EXPECT_EQ(count("Loading data file: "), kFiles + 2u);
  EXPECT_EQ(count("Failed to load data file: "), 1u);
  EXPECT_EQ(count("Failed to open data file: "), 1u);
  EXPECT_EQ(count("Ignoring configuration file: "), 1u);
  EXPECT_EQ(count("Error unmarshaling: "), 2u * (kFiles / 2));
  EXPECT_EQ(count("Cannot add "), (kFiles * 9u) + kFiles / 2);
  EXPECT_GT(count("Warning, overwriting ref: "), 0u);
  EXPECT_GT(count("Ignoring invalid pair: "), 0u);
  EXPECT_GT(count("Error retrieving "), 0u);
  EXPECT_EQ(one.places.back(), "first clash wins");
  EXPECT_EQ(one.places.size(), 1u + kFiles * kLocations + 2 + 1)
      << "the start list, every location (one that took over a ref in place of the one it "
         "replaced) and the clash";

  for (const unsigned workers : {2u, 4u, 8u, 8u, 16u}) {
    const World many = load(dir_, workers);
    EXPECT_EQ(many.log, one.log) << workers << " workers";
    EXPECT_EQ(many.places, one.places) << workers << " workers";
    EXPECT_EQ(many.nextId, one.nextId) << workers << " workers";
  }
}

}  // namespace
}  // namespace morvane::recordjar
