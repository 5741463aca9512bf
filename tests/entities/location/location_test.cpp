/*
 * Tests how locations answer commands and pass on messages, mostly by running command lines
 * through test::Run and reading what each TestMobile received. The fixture loads four linked
 * locations and a ball afresh for each test that uses it, so exits can be relinked and rooms
 * filled without touching the next test. Run returns the number of passes a command took, which
 * sets a move apart from commands that finish in one. Contents are changed directly only under the
 * location's lock, and things on a test's stack are taken out before it ends. The last test loads
 * its own world to check how start locations are chosen.
 */
#include "entities/location/location.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "entities/location/basic.h"
#include "entities/location/start.h"
#include "support/world_fixture.h"
#include "utils/text/colorize.h"

namespace morvane::location {
namespace {

using test::TestMobile;

// A room message as a responder standing there receives it.
std::string room(const std::string& s) { return text::Colorize("\n" + s); }

// Makes one record as a world file would give it. loc("CELLAR", "Cellar") yields a basic location
// with the description "The Cellar." and no exits field at all, which is how the tests get a
// location without exits.
recordjar::Record loc(const char* ref, const char* name, const char* exits = nullptr,
                      const char* type = "basic") {
  recordjar::Record r{{"type", type},
                      {"ref", ref},
                      {"name", name},
                      {std::string(recordjar::kDataField), std::string("The ") + name + "."}};
  if (exits != nullptr) r["exits"] = exits;
  return r;
}

class LocationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    world_.Load({
        loc("HALL", "Hall", "D:CELLAR N:GARDEN"),
        loc("CELLAR", "Cellar"),
        // Only S and NW are good: a lower-case direction, a lower-case ref, an item's
        // ref, a ref not loaded and a long word are all dropped.
        loc("GARDEN", "Garden",
            "S:HALL NW:GROVE n:CELLAR E:cellar SE:BALL U:NOWHERE NORTHEAST:HALL"),
        loc("GROVE", "Grove", "SE:GARDEN"),
        {{"type", "item"},
         {"ref", "BALL"},
         {"name", "a ball"},
         {"aliases", "BALL"},
         {"location", "HALL"}},
    });
    // The resulting map: the hall leads north to the garden and down to the cellar, the garden
    // south to the hall and northwest to the grove, the grove back southeast, and the cellar
    // nowhere. The ball makes the hall hold one thing before any mobile comes, which the crowd
    // counts below rely on.
    hall_ = world_.Location("HALL");
    cellar_ = world_.Location("CELLAR");
    garden_ = world_.Location("GARDEN");
    grove_ = world_.Location("GROVE");
  }

  // `n` extra mobiles named M0, M1, ... in `at`.
  std::vector<TestMobile*> crowd(location::Interface* at, int n) {
    std::vector<TestMobile*> out;
    // Numbering starts at M0 on each call, so two crowds in one test share names; tell their
    // members apart by pointer.
    for (int i = 0; i < n; ++i) out.push_back(world_.AddMobile("M" + std::to_string(i), at));
    return out;
  }

  test::World world_;
  location::Interface *hall_, *cellar_, *garden_, *grove_;
};

// The hall's record names D before N, yet the answer gives North first: the listing follows the
// order of directions, not that of the record. The garden keeps two of its seven exit words.
TEST_F(LocationTest, ExitsAreListedInDirectionOrderAndBadWordsGiveNoExit) {
  const struct {
    location::Interface* at;
    const char* want;
  } cases[] = {
      {hall_, "[CYAN]You can see exits: [YELLOW]North, Down"},
      {cellar_, "[CYAN]You can see no immediate exits from here."},
      {garden_, "[CYAN]You can see exits: [YELLOW]South, Northwest"},
  };
  for (const auto& c : cases) {
    TestMobile* me = world_.AddMobile("Me", c.at);
    for (const char* verb : {"EXITS", "ex"}) {
      me->Clear();
      EXPECT_EQ(test::Run(*me, verb), 1);
      EXPECT_EQ(me->Texts(), std::vector<std::string>{c.want}) << c.at->Name() << " " << verb;
    }
    c.at->Lock();
    c.at->Remove(me);
    c.at->Unlock();
  }
  auto* garden = dynamic_cast<Basic*>(garden_);
  ASSERT_NE(garden, nullptr);
  EXPECT_EQ(garden->Exits().Get(7), grove_) << "NW is Northwest";
}

TEST_F(LocationTest, ExitsCannotLeadIntoAnotherFile) {
  // HALL exists already but came with an earlier Load, so W:HALL gives no exit. E:ANNEX stays, as
  // a location may lead to itself.
  world_.Load({loc("ANNEX", "Annex", "W:HALL E:ANNEX")});
  auto* annex = dynamic_cast<Basic*>(world_.Location("ANNEX"));
  ASSERT_NE(annex, nullptr);
  EXPECT_EQ(annex->Exits().String(), "[CYAN]You can see exits: [YELLOW]East");
}

// The listing changes at ten things, the looker counted. With nine there, the looker gets eight
// lines, since it is left out of its own list; with ten, one crowd line replaces them all. Alone,
// it gets no green part whatever.
TEST_F(LocationTest, LookShowsNothingThenEachThingThenACrowd) {
  TestMobile* me = world_.AddMobile("Me", cellar_);
  test::Run(*me, "LOOK");
  EXPECT_EQ(me->Texts(), std::vector<std::string>{
                             "[CYAN]Cellar\n[WHITE]The Cellar.\n[CYAN]You can see no immediate "
                             "exits from here.\n"});

  crowd(cellar_, 8);  // nine with the looker
  me->Clear();
  test::Run(*me, "l");
  std::string lines;
  for (int i = 0; i < 8; ++i) {
    lines += (i ? "\n" : "") + std::string("You can see M") + std::to_string(i) + " here.";
  }
  EXPECT_EQ(me->Texts(), std::vector<std::string>{
                             "[CYAN]Cellar\n[WHITE]The Cellar.\n[CYAN]You can see no immediate "
                             "exits from here.\n[GREEN]" +
                             lines + "\n"});

  crowd(cellar_, 1);  // ten
  me->Clear();
  test::Run(*me, "look");
  EXPECT_EQ(me->Texts(), std::vector<std::string>{
                             "[CYAN]Cellar\n[WHITE]The Cellar.\n[CYAN]You can see no immediate "
                             "exits from here.\n[GREEN]You can see a crowd here.\n"});
}

TEST_F(LocationTest, LookWithFurtherWordsIsAPlainLook) {
  TestMobile* me = world_.AddMobile("Me", hall_);
  test::Run(*me, "LOOK");
  const auto plain = me->Texts();
  me->Clear();
  // The words after LOOK change nothing: the ball is listed because it lies in the hall, not
  // because it was named.
  test::Run(*me, "LOOK AT BALL");
  EXPECT_EQ(me->Texts(), plain);
  EXPECT_NE(plain.at(0).find("[GREEN]You can see a ball here.\n"), std::string::npos);
}

TEST_F(LocationTest, MoveTakesTwoPassesAndAnnouncesLeavingAndArriving) {
  TestMobile* me = world_.AddMobile("Me", hall_);
  TestMobile* stayer = world_.AddMobile("Stayer", hall_);
  TestMobile* waiter = world_.AddMobile("Waiter", garden_);
  TestMobile* elsewhere = world_.AddMobile("Elsewhere", grove_);

  // Two passes, because a move involves a second location; the refused move further down needs
  // only one.
  EXPECT_EQ(test::Run(*me, "north"), 2);
  EXPECT_EQ(me->Locate(), garden_);
  EXPECT_TRUE(garden_->Contains(me));
  EXPECT_FALSE(hall_->Contains(me));
  EXPECT_EQ(me->Texts(),
            std::vector<std::string>{"[CYAN]Garden\n[WHITE]The Garden.\n[CYAN]You can see exits: "
                                     "[YELLOW]South, Northwest\n[GREEN]You can see Waiter here.\n"})
      << "one message: the new location's description";
  EXPECT_EQ(stayer->Texts(), std::vector<std::string>{room("[YELLOW]You see Me go North.")});
  EXPECT_EQ(waiter->Texts(), std::vector<std::string>{room("[YELLOW]You see Me walk in.")});
  // The grove adjoins the garden but is neither end of this move, so nobody there is told.
  EXPECT_TRUE(elsewhere->Received().empty());

  // The short verb behaves alike, and a move back is two passes again.
  stayer->Clear();
  EXPECT_EQ(test::Run(*me, "S"), 2);
  EXPECT_EQ(me->Locate(), hall_);
  EXPECT_EQ(stayer->Texts(), std::vector<std::string>{room("[YELLOW]You see Me walk in.")});
}

// A move used to take the mover out of its room before telling anybody, so a failure
// while telling the others (here an exception from a bystander) left it standing
// nowhere: in no room's contents, and a dangling entry for the player list.
TEST_F(LocationTest, MoveThatFailsPartWayLeavesTheMoverInOnePlace) {
  // The bystander throws on the first message it gets: in the hall that is the leaving, in the
  // garden the arrival. The failure thus strikes at two different points of the move, and the test
  // accepts the mover in either room afterwards.
  for (location::Interface* watched : {hall_, garden_}) {
    TestMobile* me = world_.AddMobile("Me", hall_);
    TestMobile* bystander = world_.AddMobile("Bystander", watched);
    bystander->ThrowOnRespond();
    EXPECT_THROW(test::Run(*me, "north"), std::runtime_error);
    ASSERT_NE(me->Locate(), nullptr);
    EXPECT_TRUE(me->Locate()->Contains(me));
    // Comparing the two answers catches both faults at once: they are equal when the mover is in
    // neither room and when it is in both.
    EXPECT_NE(hall_->Contains(me), garden_->Contains(me)) << "in exactly one room";
    // The locks were released on the way out: the next command runs.
    bystander->ThrowOnRespond(false);
    EXPECT_GE(test::Run(*me, "look"), 1);
    // Both rooms are cleared of both mobiles, since the mover's place is not fixed after a
    // failure. A bystander left behind would upset the next round.
    for (location::Interface* l : {hall_, garden_}) {
      l->Lock();
      l->Remove(me);
      l->Remove(bystander);
      l->Unlock();
    }
  }
}

TEST_F(LocationTest, EveryDirectionWordMoves) {
  // Indexed by Direction, so the rows must keep its order: clockwise from north at 0 to northwest
  // at 7, then up at 8 and down at 9.
  const char* verbs[][2] = {{"N", "NORTH"}, {"NE", "NORTHEAST"}, {"E", "EAST"}, {"SE", "SOUTHEAST"},
                            {"S", "SOUTH"}, {"SW", "SOUTHWEST"}, {"W", "WEST"}, {"NW", "NORTHWEST"},
                            {"U", "UP"},    {"D", "DOWN"}};
  for (Direction d = 0; d < kDirections; ++d) {
    for (const char* verb : verbs[d]) {
      // The cellar has just this one exit while the verb runs. A word taken for another direction
      // would find no way out and fail the check for two passes; unlinking afterwards keeps that
      // true for the next word.
      cellar_->LinkExit(d, grove_);
      TestMobile* me = world_.AddMobile("Me", cellar_);
      EXPECT_EQ(test::Run(*me, verb), 2) << verb;
      EXPECT_EQ(me->Locate(), grove_) << verb;
      cellar_->LinkExit(d, nullptr);
    }
  }
}

TEST_F(LocationTest, MoveWithoutExitIsRefusedInOnePass) {
  TestMobile* me = world_.AddMobile("Me", hall_);
  TestMobile* other = world_.AddMobile("Other", hall_);
  EXPECT_EQ(test::Run(*me, "up"), 1);
  // The refusal goes to the issuer alone and spells the direction out in full, whatever form was
  // typed.
  EXPECT_EQ(me->Texts(), std::vector<std::string>{"[RED]You can't go Up from here!"});
  EXPECT_EQ(me->Locate(), hall_);
  EXPECT_TRUE(other->Received().empty());
}

// What counts is the number of things in a location once the mover has left or arrived, items and
// mover included: at nine the others are told, at ten they are not.
TEST_F(LocationTest, CrowdedLocationsHearNoComingsAndGoings) {
  // The hall holds 10 (the ball among them) before the mover leaves: 9 after, so the
  // leaving is told.
  TestMobile* me = world_.AddMobile("Me", hall_);
  std::vector<TestMobile*> hall = crowd(hall_, 8);
  // The garden holds 9: with the mover it is crowded, so the arrival is not told.
  std::vector<TestMobile*> garden = crowd(garden_, 9);
  test::Run(*me, "n");
  EXPECT_EQ(hall[0]->Texts(), std::vector<std::string>{room("[YELLOW]You see Me go North.")});
  EXPECT_TRUE(garden[0]->Received().empty());
  EXPECT_NE(me->Texts().at(0).find("You can see a crowd here."), std::string::npos);

  // Leaving the crowded garden (10 before, 9 after) is told; arriving in the hall, which
  // then holds 10 again, is not.
  hall[0]->Clear();
  test::Run(*me, "s");
  EXPECT_EQ(garden[0]->Texts(), std::vector<std::string>{room("[YELLOW]You see Me go South.")});
  EXPECT_TRUE(hall[0]->Received().empty());
}

// A thing in a location that takes every command offered to it and says so.
class Grabber : public thing::Thing, public virtual command::Interface {
 public:
  Grabber() {
    recordjar::Record r{{"name", "grabber"}};
    // The name comes from a record built on the spot, so the thing can be put in a location
    // without being part of a loaded world.
    Unmarshal(recordjar::Decoder(r));
  }
  bool Process(command::Command& cmd) override {
    offered.push_back(cmd.Verb());
    // Verbs arrive in upper case: the test issues "grab", and GRAB is what is compared and noted
    // here.
    return cmd.Verb() == "GRAB";
  }
  std::vector<std::string> offered;
};

// The issuer stands in the grove while its commands are given straight to the hall. GRAB succeeds
// because a thing in the hall takes it before the hall looks at who is asking. LOOK is declined by
// that thing and then by the hall itself, which serves only those standing in it.
TEST_F(LocationTest, ContentsComeFirstAndOnlyIssuersStandingHereAreServed) {
  Grabber grabber;
  TestMobile* far = world_.AddMobile("Far", grove_);
  hall_->Lock();
  hall_->Add(&grabber);
  command::Command grab(far, "grab");
  EXPECT_TRUE(hall_->Process(grab));
  command::Command look(far, "look");
  EXPECT_FALSE(hall_->Process(look)) << "the issuer stands elsewhere";
  // The grabber dies with this test body while the hall lives on in the fixture, so it must be out
  // of the contents by then.
  hall_->Remove(&grabber);
  hall_->Unlock();
  EXPECT_EQ(grabber.offered, (std::vector<std::string>{"GRAB", "LOOK"}));
  EXPECT_TRUE(far->Received().empty());
}

// A thing that takes broadcasts but not responses.
class Relay : public thing::Thing, public virtual messaging::Broadcaster {
 public:
  Relay() {
    recordjar::Record r{{"name", "relay"}};
    Unmarshal(recordjar::Decoder(r));
  }
  void Broadcast(std::span<thing::Interface* const> omit, std::string_view format,
                 std::span<const text::Arg> args) override {
    // The spans and the view point at the caller's storage, so copies are kept for checks made
    // after the broadcast has returned.
    got.push_back({std::vector<thing::Interface*>(omit.begin(), omit.end()), std::string(format),
                   std::vector<text::Arg>(args.begin(), args.end())});
  }
  struct Got {
    std::vector<thing::Interface*> omit;
    std::string format;
    std::vector<text::Arg> args;
  };
  std::vector<Got> got;
};

// One broadcast takes two forms. A responder gets finished text with a line break in front and no
// arguments left, while a relay gets the raw format, the arguments and the omit list, and so can
// do its own formatting and skipping.
TEST_F(LocationTest, BroadcastReachesRespondersAndRelaysButSkipsItemsAndOmitted) {
  Relay relay;
  TestMobile* a = world_.AddMobile("A", hall_);
  TestMobile* b = world_.AddMobile("B", hall_);
  thing::Interface* omit[] = {b};
  const text::Arg args[] = {"A", 3};
  hall_->Lock();
  hall_->Add(&relay);
  hall_->Broadcast(omit, "[RED]%s has %d", args);
  hall_->Remove(&relay);
  hall_->Unlock();
  EXPECT_EQ(a->Received().size(), 1u);
  EXPECT_EQ(a->Received().at(0).format, room("[RED]A has 3")) << "formatted before delivery";
  EXPECT_TRUE(a->Received().at(0).args.empty());
  EXPECT_TRUE(b->Received().empty());
  ASSERT_EQ(relay.got.size(), 1u);
  EXPECT_EQ(relay.got[0].format, "[RED]%s has %d") << "unformatted, without the line end";
  EXPECT_EQ(relay.got[0].omit, std::vector<thing::Interface*>{b});
  ASSERT_EQ(relay.got[0].args.size(), 2u);
  EXPECT_EQ(relay.got[0].args[0].AsText(), "A");
  EXPECT_EQ(relay.got[0].args[1].AsSigned(), 3);
}

TEST(StartTest, GetStartSpreadsOverEveryStartAndIsNullWithoutOne) {
  test::World world;
  EXPECT_EQ(GetStart(), nullptr) << "no start location loaded";
  world.Load({loc("ONE", "One", nullptr, "start")});
  // With a single start there is nothing to choose between, so every call must give it.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(GetStart(), world.Location("ONE"));
  world.Load({loc("TWO", "Two", nullptr, "start"), loc("THREE", "Three", nullptr, "start"),
              loc("PLAIN", "Plain")});
  std::map<location::Interface*, int> seen;
  // Were the choice even and random, a given start would be missed by all 300 calls with a chance
  // of (2/3)^300, far too small to make the test flaky.
  for (int i = 0; i < 300; ++i) ++seen[GetStart()];
  // This check has to precede the loop below, because indexing the map with a missing key would
  // add it. Three entries also show that neither PLAIN, which is no start, nor null was ever
  // returned.
  EXPECT_EQ(seen.size(), 3u);
  for (const char* ref : {"ONE", "TWO", "THREE"}) EXPECT_GT(seen[world.Location(ref)], 0) << ref;
}

}  // namespace
}  // namespace morvane::location
