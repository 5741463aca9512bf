// The bundled world in data/: it loads without a problem in the log, and what the files
// say (start locations, exits, where items lie) is what the loaded world holds. The
// files are read here as written, and the world is reached only the way players reach
// it: from the start locations, through exits and the things lying in each place. Every
// world file of data/ is covered, so a new file is checked as soon as it is added.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "entities/help/help.h"
#include "entities/location/basic.h"
#include "entities/location/direction.h"
#include "entities/location/location.h"
#include "entities/location/start.h"
#include "entities/mobile/player/player.h"
#include "entities/thing/item/item.h"
#include "server/init.h"
#include "utils/log/log.h"
#include "utils/random/random.h"
#include "utils/recordjar/loader.h"
#include "utils/recordjar/recordjar.h"
#include "utils/text/unicode.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;

const fs::path kDataDir = fs::path(MORVANE_SOURCE_DIR) / "data";

// One record of a world file, as written.
struct Written {
  std::string file;
  std::string ref;
  std::string type;  // upper case
  std::string name;
  std::vector<std::string> exits;      // the words of the field exits, as written
  std::vector<std::string> locations;  // the words of the field location, upper case
  std::string weight;
  std::string terrain;

  bool IsLocation() const { return type == "BASIC" || type == "START"; }
};

// A world file: its records by ref, the way the loader names them.
struct WrittenFile {
  std::string name;
  std::map<std::string, Written> byRef;
};

std::string field(const recordjar::Record& r, std::string_view name) {
  auto it = r.find(name);
  return it == r.end() ? std::string() : std::string(text::Trim(it->second));
}

std::vector<WrittenFile> readWorldFiles() {
  std::vector<std::string> names;
  for (const fs::directory_entry& e : fs::directory_iterator(kDataDir)) {
    std::string base = e.path().filename().string();
    if (base.ends_with(".mrj") && base != "config.mrj") names.push_back(base);
  }
  std::sort(names.begin(), names.end());

  std::vector<WrittenFile> files;
  for (const std::string& base : names) {
    recordjar::InputFile in;
    Error err = in.Open((kDataDir / base).string());
    EXPECT_FALSE(err) << err.String();
    recordjar::ReadResult read = recordjar::Read(in);
    EXPECT_FALSE(read.err) << read.err.String();

    WrittenFile file{base, {}};
    for (std::size_t i = 0; i < read.jar.size(); ++i) {
      const recordjar::Record& r = read.jar[i];
      Written w;
      w.file = base;
      w.ref = text::ToUpper(field(r, "ref"));
      if (w.ref.empty()) w.ref = "REC" + std::to_string(i);
      w.type = text::ToUpper(field(r, "type"));
      w.name = field(r, "name");
      w.exits = text::Fields(field(r, "exits"));
      w.locations = text::Fields(text::ToUpper(field(r, "location")));
      w.weight = field(r, "weight");
      w.terrain = field(r, "terrain");
      file.byRef[w.ref] = w;
    }
    files.push_back(std::move(file));
  }
  return files;
}

location::Direction opposite(location::Direction d) {
  if (d == 8) return 9;
  if (d == 9) return 8;
  return static_cast<location::Direction>((d + 4) % 8);
}

// The bundled world, loaded once for the whole suite: the start list is process-wide,
// so loading twice would count every start location twice.
struct World {
  std::vector<WrittenFile> files;
  std::vector<std::string> log;
  std::set<location::Interface*> starts;
  // Every location reachable from a start location, by name.
  std::map<std::string, location::Basic*> byName;
  std::vector<std::string> duplicateNames;
};

World* world = nullptr;

class BundledWorldTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server::Initialise();
    world = new World;
    world->files = readWorldFiles();

    log::SetSink([](std::string_view line) {
      if (line.ends_with('\n')) line.remove_suffix(1);
      world->log.emplace_back(line);
    });
    recordjar::LoadDir(kDataDir.string() + "/");
    log::SetSink(nullptr);

    // GetStart is the only way to the start list: draw from it (seeded, so a failure
    // replays) until it has shown as many start locations as the files hold.
    std::size_t written = 0;
    for (const WrittenFile& f : world->files) {
      for (const auto& [ref, w] : f.byRef) written += w.type == "START";
    }
    random::Seed(4001);
    for (int i = 0; i < 10000 && world->starts.size() < written; ++i) {
      if (location::Interface* s = location::GetStart()) world->starts.insert(s);
    }

    std::vector<location::Interface*> todo(world->starts.begin(), world->starts.end());
    std::set<location::Interface*> seen(todo.begin(), todo.end());
    while (!todo.empty()) {
      location::Interface* at = todo.back();
      todo.pop_back();
      auto* basic = dynamic_cast<location::Basic*>(at);
      if (basic == nullptr) continue;
      auto [it, fresh] = world->byName.emplace(basic->Name(), basic);
      if (!fresh && it->second != basic) world->duplicateNames.push_back(basic->Name());
      for (location::Direction d = 0; d < location::kDirections; ++d) {
        location::Interface* to = basic->Exits().Get(d);
        if (to != nullptr && seen.insert(to).second) todo.push_back(to);
      }
    }
  }

  static location::Basic* loaded(const Written& w) {
    auto it = world->byName.find(w.name);
    return it == world->byName.end() ? nullptr : it->second;
  }
};

TEST_F(BundledWorldTest, LoadsEveryWorldFileWithoutAProblem) {
  ASSERT_GE(world->files.size(), 2u);
  std::size_t mrj = world->files.size() + (fs::exists(kDataDir / "config.mrj") ? 1 : 0);
  const std::vector<std::string>& log = world->log;
  auto logged = [&log](const std::string& text) {
    return std::any_of(log.begin(), log.end(),
                       [&text](const std::string& l) { return l.ends_with(": " + text); });
  };
  EXPECT_TRUE(logged("Processing data files: " + std::to_string(mrj) + " found"));
  for (const WrittenFile& f : world->files) {
    EXPECT_TRUE(logged("Loading data file: " + f.name)) << f.name;
  }

  const std::string_view problems[] = {"Error",   "Cannot add", "Ignoring invalid pair",
                                       "Warning", "not found",  "Failed"};
  for (const std::string& line : log) {
    for (std::string_view p : problems) {
      EXPECT_EQ(line.find(p), std::string::npos) << line;
    }
  }
}

TEST_F(BundledWorldTest, HasThreeOrMoreStartLocationsOfKindStart) {
  std::set<std::string> written;
  for (const WrittenFile& f : world->files) {
    for (const auto& [ref, w] : f.byRef) {
      if (w.type == "START") written.insert(w.name);
    }
  }
  EXPECT_GE(written.size(), 3u);

  std::set<std::string> drawn;
  for (location::Interface* s : world->starts) {
    EXPECT_NE(dynamic_cast<location::Start*>(s), nullptr) << s->Name();
    drawn.insert(s->Name());
  }
  EXPECT_EQ(drawn, written);
}

// Each exit word DIRECTION:REF of the files must name one of the ten short directions
// and a location of the same file, and the loaded location must have exactly the exits
// written, each with its way back, and the terrain written. Locations are told apart by name, so
// names are unique in the bundled world.
TEST_F(BundledWorldTest, EveryWrittenExitLeadsToItsLocationAndBack) {
  EXPECT_TRUE(world->duplicateNames.empty())
      << "two locations are named " << world->duplicateNames.front();
  std::set<location::Direction> used;
  for (const WrittenFile& f : world->files) {
    for (const auto& [ref, w] : f.byRef) {
      if (!w.IsLocation()) continue;
      SCOPED_TRACE(f.name + " " + ref);
      location::Basic* here = loaded(w);
      ASSERT_NE(here, nullptr) << "not reachable from any start location";
      // Every bundled location gives the client mappers its terrain.
      EXPECT_FALSE(w.terrain.empty()) << "no Terrain";
      EXPECT_EQ(here->Terrain(), text::ToLower(w.terrain));

      std::array<location::Interface*, location::kDirections> want{};
      for (const std::string& word : w.exits) {
        SCOPED_TRACE(word);
        std::size_t colon = word.find(':');
        ASSERT_NE(colon, std::string::npos) << "no colon";
        std::optional<location::Direction> d =
            location::DirectionByShortName(std::string_view(word).substr(0, colon));
        ASSERT_TRUE(d.has_value()) << "no such direction";
        auto to = f.byRef.find(word.substr(colon + 1));
        ASSERT_TRUE(to != f.byRef.end()) << "no such ref in " << f.name;
        ASSERT_TRUE(to->second.IsLocation()) << "not a location";
        want[*d] = loaded(to->second);
        ASSERT_NE(want[*d], nullptr);
        used.insert(*d);
      }
      for (location::Direction d = 0; d < location::kDirections; ++d) {
        location::Interface* to = here->Exits().Get(d);
        EXPECT_EQ(to, want[d]) << location::LongName(d);
        if (to == nullptr) continue;
        auto* back = dynamic_cast<location::Basic*>(to);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->Exits().Get(opposite(d)), here)
            << "no way back " << location::LongName(opposite(d)) << " from " << back->Name();
      }
    }
  }
  EXPECT_EQ(used.size(), location::kDirections) << "every direction is used by some exit";
}

// Players meet wherever they start: from every start location each other start location,
// and every place reachable from any of them, can be reached by walking.
TEST_F(BundledWorldTest, EveryStartLocationReachesEveryPlaceByWalking) {
  ASSERT_FALSE(world->starts.empty());
  for (location::Interface* from : world->starts) {
    std::set<location::Interface*> seen{from};
    std::vector<location::Interface*> todo{from};
    while (!todo.empty()) {
      auto* at = dynamic_cast<location::Basic*>(todo.back());
      todo.pop_back();
      if (at == nullptr) continue;
      for (location::Direction d = 0; d < location::kDirections; ++d) {
        location::Interface* to = at->Exits().Get(d);
        if (to != nullptr && seen.insert(to).second) todo.push_back(to);
      }
    }
    for (const auto& [name, place] : world->byName) {
      EXPECT_TRUE(seen.contains(place)) << name << " cannot be reached from " << from->Name();
    }
  }
}

// Every location holds exactly the items the files place there, with the weight written,
// and the item written with three places lies in all three as three separate things.
TEST_F(BundledWorldTest, ItemsLieWhereWrittenAndOneInThreePlaces) {
  std::map<location::Basic*, std::multiset<std::string>> want;
  for (const auto& [name, at] : world->byName) want[at];
  std::map<std::string, std::string> weights;
  const Written* threefold = nullptr;
  for (const WrittenFile& f : world->files) {
    for (const auto& [ref, w] : f.byRef) {
      if (w.type != "ITEM") continue;
      SCOPED_TRACE(f.name + " " + ref);
      weights[w.name] = w.weight;
      std::set<std::string> distinct(w.locations.begin(), w.locations.end());
      if (distinct.size() >= 3 && threefold == nullptr) threefold = &w;
      for (const std::string& place : w.locations) {
        auto it = f.byRef.find(place);
        ASSERT_TRUE(it != f.byRef.end()) << place << " is no ref of " << f.name;
        ASSERT_TRUE(it->second.IsLocation()) << place;
        want[loaded(it->second)].insert(w.name);
      }
    }
  }

  std::vector<thing::Interface*> copies;
  for (auto& [at, names] : want) {
    ASSERT_NE(at, nullptr);
    std::multiset<std::string> held;
    for (thing::Interface* t : at->List()) {
      auto* it = dynamic_cast<item::Item*>(t);
      if (it == nullptr) continue;
      held.insert(it->Name());
      EXPECT_EQ(std::to_string(it->Weight().Int()), weights[it->Name()]) << it->Name();
      if (threefold != nullptr && it->Name() == threefold->name) copies.push_back(t);
    }
    EXPECT_EQ(held, names) << at->Name();
  }

  ASSERT_NE(threefold, nullptr) << "no item is written with three places";
  ASSERT_EQ(copies.size(), threefold->locations.size());
  std::set<uid::UID> ids;
  for (thing::Interface* c : copies) ids.insert(c->UniqueId());
  EXPECT_EQ(ids.size(), copies.size()) << "each place holds an item of its own";
}

// A new player finds every command through HELP: the bundled help has a page for each,
// found by every word that runs the command, and the list names each page once.
TEST_F(BundledWorldTest, HelpHasAPageForEveryCommand) {
  const std::string_view commands[] = {
      "N",        "NORTH",    "NE",    "NORTHEAST", "E",        "EAST",     "SE",      "SOUTHEAST",
      "S",        "SOUTH",    "SW",    "SOUTHWEST", "W",        "WEST",     "NW",      "NORTHWEST",
      "U",        "UP",       "D",     "DOWN",      "L",        "LOOK",     "EX",      "EXITS",
      "GET",      "DROP",     "EXAM",  "EXAMINE",   "WEIGH",    "JUNK",     "INV",     "INVENTORY",
      "QUIT",     "SAY",      "'",     "SNEEZE",    "WHO",      "TELL",     "SHOUT",   "EMOTE",
      ":",        "HELP",     "?",     "COMMANDS",  "CPUSTART", "CPUSTOP",  "MEMPROF", "ANNOUNCE",
      "KICK",     "SHUTDOWN", "REPLY", "R",         "IGNORE",   "UNIGNORE", "DOING",   "TITLE",
      "PASSWORD", "DELETE",   "BAN",   "UNBAN",     "MUTE",     "UNMUTE"};
  const help::Allowed everyone = [](std::string_view) { return true; };
  for (std::string_view c : commands) {
    const std::string page = help::Page(text::ToLower(c), everyone);
    EXPECT_TRUE(page.starts_with("[CYAN]")) << c << ": " << page;
    EXPECT_GT(page.size(), 40u) << c;
  }
  const std::string index = help::Index(everyone);
  for (std::string_view c : {"[YELLOW]LOOK, L ", "[YELLOW]TELL ", "[YELLOW]SHUTDOWN "}) {
    EXPECT_NE(index.find(c), std::string::npos) << c << " in\n" << index;
  }
  // Every line of the list fits the 80 columns of a terminal.
  std::istringstream lines(index);
  for (std::string line; std::getline(lines, line);) {
    for (std::string_view markup : {"[CYAN]", "[YELLOW]", "[WHITE]"}) {
      for (std::size_t at; (at = line.find(markup)) != std::string::npos;)
        line.erase(at, markup.size());
    }
    EXPECT_LE(text::CodePointCount(line), 80u) << line;
  }
}

// A verb added to a handler's table without its page fails here: every word of every
// verb finds the page the verb's entry names.
TEST_F(BundledWorldTest, EveryVerbOfTheHandlersHasItsHelpPage) {
  const help::Allowed everyone = [](std::string_view) { return true; };
  for (const command::VerbInfo& verb : player::Commands().All()) {
    const std::string page = help::Page(verb.help, everyone);
    ASSERT_TRUE(page.starts_with("[CYAN]")) << verb.words.front() << ": no page " << verb.help;
    for (const std::string& word : verb.words) {
      EXPECT_EQ(help::Page(word, everyone), page) << word;
    }
  }
}

}  // namespace
}  // namespace morvane
