#include "entities/mobile/player/player.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "entities/mobile/player/player_fixture.h"
#include "entities/mobile/player/playerfile.h"
#include "entities/mobile/player/playerlist.h"
#include "support/world_fixture.h"
#include "utils/profile/profile.h"
#include "utils/recordjar/decoder.h"
#include "utils/text/colorize.h"

namespace morvane::player {
namespace {

using test::Hall;
using test::RoomText;
using test::Session;
using test::TestWorld;
using test::Yard;

bool contains(const std::vector<thing::Interface*>& v, const thing::Interface* t) {
  return std::find(v.begin(), v.end(), t) != v.end();
}

class PlayerTest : public ::testing::Test {
 protected:
  void SetUp() override { TestWorld(); }
};

TEST_F(PlayerTest, EnteringShowsTheStartAndAnnouncesTheArrival) {
  Session ann("Ann");
  ann.Enter();
  const std::vector<std::string> seen = ann.Take();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].rfind("[CYAN]Great Hall\n[WHITE]A draughty hall.\n", 0), 0u) << seen[0];
  EXPECT_EQ(ann.P().Locate(), Hall());
  EXPECT_FALSE(ann.P().IsQuitting());
  EXPECT_EQ(PlayerList.Length(), 1u);

  Session bob("Bob");
  bob.Enter();
  EXPECT_NE(bob.Take().at(0).find("You can see Ann here."), std::string::npos);
  EXPECT_EQ(ann.Take(), std::vector<std::string>{RoomText(
                            "There is a puff of smoke and Bob appears spluttering and coughing.")});
  EXPECT_EQ(PlayerList.Length(), 2u);
}

TEST_F(PlayerTest, EmptyLinesAndUnhandledCommands) {
  Session ann("Ann");
  ann.Enter();
  EXPECT_EQ(ann.Line(""), std::vector<std::string>{""});
  for (const char* line : {"dance", "GET nothing", "'hi", "INV ball"}) {
    EXPECT_EQ(ann.Line(line), std::vector<std::string>{"[RED]Eh?"}) << line;
  }
}

TEST_F(PlayerTest, SayJoinsTheWordsAndReachesOnlyTheRoom) {
  Session ann("Ann"), bob("Bob"), cat("Cat");
  ann.Enter();
  bob.Enter();
  cat.Enter();
  cat.Line("E");
  ann.Take();
  bob.Take();

  for (const char* line : {"say", "SAY   ", "'"}) {
    EXPECT_EQ(ann.Line(line),
              std::vector<std::string>{"[RED]Was there anything in particular you wanted to say?"})
        << line;
  }
  EXPECT_TRUE(bob.Take().empty());

  EXPECT_EQ(ann.Line("say Hello   World"),
            std::vector<std::string>{"[YELLOW]You say: Hello World"});
  EXPECT_EQ(bob.Take(), std::vector<std::string>{RoomText("[CYAN]Ann says: Hello World")});
  EXPECT_EQ(ann.Line("' hi there"), std::vector<std::string>{"[YELLOW]You say: hi there"});
  EXPECT_EQ(bob.Take(), std::vector<std::string>{RoomText("[CYAN]Ann says: hi there")});
  // Typed markup and placeholders are the speaker's words, not formats.
  EXPECT_EQ(ann.Line("say 100%d"), std::vector<std::string>{"[YELLOW]You say: 100%d"});
  bob.Take();
  // Characters that show nothing never reach another screen, where they could make a
  // name or a line look like another; the joiners that emoji and scripts need stay.
  EXPECT_EQ(ann.Line("say B\u200Fo\u200Eb\u061C \u200B\uFEFF\u3164 x\U000E0041\U000E007F"
                     "\uFFF9y\u00AD \u2060 \U0001F469\u200D\U0001F4BB"),
            std::vector<std::string>{"[YELLOW]You say: Bob xy \U0001F469\u200D\U0001F4BB"});
  EXPECT_EQ(bob.Take(), std::vector<std::string>{
                            RoomText("[CYAN]Ann says: Bob xy \U0001F469\u200D\U0001F4BB")});
  EXPECT_TRUE(cat.Take().empty());
}

TEST_F(PlayerTest, SneezeIsSeenHereAndHeardElsewhere) {
  Session ann("Ann"), bob("Bob"), cat("Cat");
  ann.Enter();
  bob.Enter();
  cat.Enter();
  cat.Line("E");
  bob.Take();

  EXPECT_EQ(ann.Line("SNEEZE"), std::vector<std::string>{"You sneeze. Aaahhhccchhhooo!"});
  EXPECT_EQ(bob.Take(), std::vector<std::string>{RoomText("You see Ann sneeze.")});
  EXPECT_EQ(cat.Take(), std::vector<std::string>{RoomText("You hear a loud sneeze.")});
}

TEST_F(PlayerTest, WhoCountsThePlayersInTheWorld) {
  Session ann("Ann");
  ann.Enter();
  EXPECT_EQ(ann.Line("WHO"), std::vector<std::string>{"You are all alone in this world."});

  Session bob("Bob"), cat("Cat");
  Session menu("Dan");  // loaded but never entered: neither listed nor counted
  bob.Enter();
  cat.Enter();
  cat.Line("E");
  bob.Take();

  const std::vector<std::string> answer = ann.Line("who");
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_TRUE(answer[0] == "  Bob\n  Cat\n\nTOTAL PLAYERS: 3" ||
              answer[0] == "  Cat\n  Bob\n\nTOTAL PLAYERS: 3")
      << answer[0];
  EXPECT_EQ(bob.Take(), std::vector<std::string>{RoomText("You see Ann concentrate.")});
  EXPECT_TRUE(cat.Take().empty());

  // After a QUIT the player is gone from the next WHO.
  cat.Line("QUIT");
  EXPECT_EQ(ann.Line("WHO"), std::vector<std::string>{"  Bob\n\nTOTAL PLAYERS: 2"});
}

TEST_F(PlayerTest, MovingTakesTwoPassesAndShowsOnlyTheResult) {
  Session ann("Ann");
  ann.Enter();
  const std::vector<std::string> seen = ann.Line("E");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].rfind("[CYAN]Yard\n", 0), 0u) << seen[0];
  EXPECT_EQ(ann.P().Locate(), Yard());
}

TEST_F(PlayerTest, QuitDropsWhatIsCarriedAndLeavesTheWorld) {
  Session ann("Ann"), bob("Bob");
  ann.Enter();
  bob.Enter();
  ann.Line("E");
  bob.Line("E");
  ASSERT_EQ(ann.Line("GET ball"), std::vector<std::string>{"You pickup a red ball."});
  ASSERT_EQ(ann.Line("GET lamp"), std::vector<std::string>{"You pickup a lamp."});
  bob.Take();

  morvane::test::LogCapture log;
  EXPECT_EQ(ann.Line("QUIT"),
            std::vector<std::string>{"You drop a red ball.[WHITE]\nYou drop a lamp."});
  EXPECT_TRUE(log.Has("Ann is quiting"));
  EXPECT_EQ(bob.Take(),
            std::vector<std::string>{RoomText(
                "You see Ann drop a red ball.[WHITE]\nYou see Ann drop a lamp.[WHITE]\nAnn gives a "
                "strangled cry of 'Bye Bye', and then slowly fades away and is gone.")});
  EXPECT_TRUE(ann.P().IsQuitting());
  EXPECT_EQ(ann.P().Locate(), nullptr);
  EXPECT_TRUE(ann.P().List().empty());
  const std::vector<thing::Interface*> here = Yard()->List({});
  EXPECT_FALSE(contains(here, &ann.P()));
  EXPECT_TRUE(contains(here, TestWorld().Get<thing::Interface>("BALL")));
  EXPECT_TRUE(contains(here, TestWorld().Get<thing::Interface>("LAMP")));
  EXPECT_EQ(PlayerList.Length(), 1u);

  // Entering again clears the mark and puts the same player back at a start location.
  ann.Enter();
  EXPECT_FALSE(ann.P().IsQuitting());
  EXPECT_EQ(ann.P().Locate(), Hall());
  EXPECT_EQ(PlayerList.Length(), 2u);
  EXPECT_NE(bob.Line("W").at(0).find("You can see Ann here."), std::string::npos);
}

TEST_F(PlayerTest, CrowdedLocationsHideArrivalsAndFarewells) {
  // Nine bystanders and the player make ten things: a crowd.
  std::vector<morvane::test::TestMobile*> crowd;
  for (int i = 0; i < 9; ++i) crowd.push_back(TestWorld().AddMobile("guard", Hall()));
  Session ann("Ann");
  ann.Enter();
  EXPECT_NE(ann.Take().at(0).find("You can see a crowd here."), std::string::npos);
  ann.Line("QUIT");
  for (morvane::test::TestMobile* m : crowd) EXPECT_TRUE(m->Texts().empty());
  Hall()->Lock();
  for (morvane::test::TestMobile* m : crowd) Hall()->Remove(m);
  Hall()->Unlock();
}

TEST_F(PlayerTest, OwnVerbsAnswerOnlyTheirOwnIssuer) {
  // A QUIT issued by someone else reaches the player through the hall's contents; it
  // must not make this player leave.
  Session ann("Ann");
  ann.Enter();
  morvane::test::TestMobile* other = TestWorld().AddMobile("stranger", Hall());
  morvane::test::Run(*other, "QUIT");
  EXPECT_EQ(ann.P().Locate(), Hall());
  EXPECT_FALSE(ann.P().IsQuitting());
  EXPECT_EQ(other->Texts(), std::vector<std::string>{"[RED]Eh?"});
  Hall()->Lock();
  Hall()->Remove(other);
  Hall()->Unlock();
}

// A player among others is passed over by the room for every verb outside its bystander
// list: offered any other command someone else issued, it must neither handle it nor
// answer anybody.
TEST_F(PlayerTest, APlayerAnswersOthersOnlyWithItsBystanderVerbs) {
  Session ann("Ann");
  ann.Enter();
  ann.Take();
  morvane::test::TestMobile* other = TestWorld().AddMobile("stranger", Hall());
  const std::vector<std::string>& listed = ann.P().BystanderVerbs();
  for (const command::VerbInfo& verb : Commands().All()) {
    for (const std::string& word : verb.words) {
      for (const std::string& line : {word, word + " ANN", word + " BALL", word + " STRANGER"}) {
        other->Clear();
        ann.Take();
        Hall()->Lock();
        command::Command cmd(other, line);
        const bool handled = ann.P().Process(cmd);
        cmd.Flush();
        Hall()->Unlock();
        if (std::find(listed.begin(), listed.end(), word) != listed.end()) continue;
        EXPECT_FALSE(handled) << line;
        EXPECT_EQ(other->Texts(), std::vector<std::string>{}) << line;
        EXPECT_EQ(ann.Take(), std::vector<std::string>{}) << line;
      }
    }
  }
  EXPECT_NE(std::find(listed.begin(), listed.end(), "WHO"), listed.end());
  Hall()->Lock();
  Hall()->Remove(other);
  Hall()->Unlock();
}

// Runs each test in a fresh working directory, where the profile files are written.
class ProfileCommandTest : public PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    previous_ = std::filesystem::current_path();
    dir_ = std::filesystem::temp_directory_path() /
           ("morvane-profile-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    profile::StopCpu();
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(dir_);
  }

  std::filesystem::path previous_, dir_;
};

TEST_F(ProfileCommandTest, CpuProfileStartsStopsAndSurvivesASecondStart) {
  Session ann("Ann");
  ann.Enter();
  EXPECT_EQ(ann.Line("CPUSTOP"), std::vector<std::string>{"CPU profile stopped"});
  EXPECT_EQ(ann.Line("CPUSTART"), std::vector<std::string>{"CPU profile started"});
  EXPECT_TRUE(profile::CpuRunning());
  EXPECT_TRUE(std::filesystem::exists("cpuprof"));

  // Put a directory where the running profile's file was: a second start that tried to
  // create the file again would fail on it, or empty a file under the running profiler.
  std::filesystem::rename("cpuprof", "cpuprof.running");
  std::filesystem::create_directory("cpuprof");
  EXPECT_EQ(ann.Line("CPUSTART"), std::vector<std::string>{"CPU profile started"});
  EXPECT_TRUE(std::filesystem::is_directory("cpuprof"));
  EXPECT_TRUE(profile::CpuRunning());

  EXPECT_EQ(ann.Line("CPUSTOP"), std::vector<std::string>{"CPU profile stopped"});
  EXPECT_FALSE(profile::CpuRunning());
  EXPECT_GT(std::filesystem::file_size("cpuprof.running"), 0u);
}

TEST_F(ProfileCommandTest, ProfileFilesThatCannotBeCreatedAreReported) {
  Session ann("Ann"), bob("Bob");
  ann.Enter();
  bob.Enter();
  bob.Take();
  std::filesystem::create_directory("cpuprof");
  std::filesystem::create_directory("memprof");
  EXPECT_EQ(ann.Line("CPUSTART"),
            std::vector<std::string>{"CPU Profile Not Started: open cpuprof: Is a directory"});
  EXPECT_FALSE(profile::CpuRunning());
  EXPECT_EQ(ann.Line("MEMPROF"),
            std::vector<std::string>{"Memory Profile Not Dumped: open memprof: Is a directory"});
  EXPECT_TRUE(bob.Take().empty());
}

TEST_F(ProfileCommandTest, MemoryProfileIsDumped) {
  Session ann("Ann");
  ann.Enter();
  EXPECT_EQ(ann.Line("MEMPROF"), std::vector<std::string>{"Memory profile dumped"});
  // The profile's content is the profiler's; with sampling off it holds only a warning.
  EXPECT_GT(std::filesystem::file_size("memprof"), 0u);
}

// Dispatch offers a command to the handlers in turn: a word in two tables would never
// reach the later handler, and rights, help and room data would read the wrong entry.
TEST(VerbTableTest, EveryWordRunsOneVerb) {
  std::map<std::string, std::string> owner;
  for (const command::VerbInfo& verb : Commands().All()) {
    for (const std::string& word : verb.words) {
      const auto [it, added] = owner.emplace(word, verb.words.front());
      EXPECT_TRUE(added) << word << " runs both " << it->second << " and " << verb.words.front();
      EXPECT_EQ(Commands().Find(word), &verb) << word;
    }
  }
  EXPECT_EQ(Commands().Find("look"), nullptr) << "verbs are matched in upper case";
}

// The commands that change nothing where they run share their location's lock; every
// other command, movement and the player's own verbs included, holds it wholly.
TEST(VerbTableTest, OnlyCommandsThatChangeNothingShareTheLock) {
  for (std::string_view verb :
       {"L", "LOOK", "EX", "EXITS", "INV", "INVENTORY", "EXAM", "EXAMINE", "WEIGH", "WHO"}) {
    EXPECT_EQ(Commands().AccessOf(verb), command::Access::kShared) << verb;
  }
  for (std::string_view verb : {"GET", "DROP", "JUNK", "SAY", "'", "N", "NORTH", "U", "QUIT",
                                "SNEEZE", "look", "LOOKS", "", "MEMPROF", "CPUSTART"}) {
    EXPECT_EQ(Commands().AccessOf(verb), command::Access::kExclusive) << verb;
  }
}

}  // namespace
}  // namespace morvane::player
