/*
 * Places items from records into locations and mobiles, then plays commands on them and compares
 * what the issuer and a bystander are told. The helpers build the records for World::Load, and
 * itemsIn and Contains show where an item ended up. Items stay where a command leaves them, so the
 * order of lines within a test matters. The last test calls an item's Process directly, and so
 * locks and flushes on its own.
 */
#include "entities/thing/item/item.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "entities/location/location.h"
#include "support/world_fixture.h"
#include "utils/messaging/messaging.h"
#include "utils/text/colorize.h"

namespace morvane::item {
namespace {

using test::TestMobile;

// Builds what others in the room receive: a line break in front, and colour codes already put
// through Colorize. The issuer's own texts are compared raw, as in "[RED]Eh?".
std::string room(const std::string& s) { return text::Colorize("\n" + s); }

recordjar::Record place(const char* ref) {
  return {{"type", "basic"}, {"ref", ref}, {"name", ref}, {"exits", ""}};
}

// A null weight leaves the field out altogether, which is how the blue ball comes to weigh "about
// nothing". The description is made from the name.
recordjar::Record item(const char* ref, const char* name, const char* aliases, const char* where,
                       const char* weight = nullptr) {
  recordjar::Record r{{"type", "item"},
                      {"ref", ref},
                      {"name", name},
                      {"aliases", aliases},
                      {"location", where},
                      {std::string(recordjar::kDataField), std::string("It is ") + name + "."}};
  if (weight != nullptr) r["weight"] = weight;
  return r;
}

// An inventory can list mobiles as well as items, so the cast picks out the items. The pointers
// are borrowed and last only as long as the items themselves.
std::vector<Item*> itemsIn(const inventory::Interface& inv) {
  std::vector<Item*> out;
  for (thing::Interface* t : inv.List({})) {
    if (auto* i = dynamic_cast<Item*>(t)) out.push_back(i);
  }
  return out;
}

TEST(ItemPlacementTest, FirstEntryGetsTheItemAndEachLaterOneACopy) {
  test::LogCapture log;
  test::World world;
  // The lamp's locations are A, b and C: the first gets the lamp itself, the other two get copies
  // with the same fields but new identifiers. The troll is no location, yet its ref works as one.
  world.Load({place("A"),
              place("B"),
              place("C"),
              item("LAMP", "a lamp", "LAMP BRASS", "A b C", "17"),
              {{"type", "mobile"}, {"ref", "TROLL"}, {"name", "a troll"}},
              item("CLUB", "a club", "CLUB", "TROLL")});
  std::set<uid::UID> ids;
  for (const char* ref : {"A", "B", "C"}) {
    const std::vector<Item*> here = itemsIn(*world.Location(ref));
    ASSERT_EQ(here.size(), 1u) << ref;
    EXPECT_EQ(here[0]->Name(), "a lamp");
    EXPECT_EQ(here[0]->Aliases(), (std::vector<std::string>{"LAMP", "BRASS"}));
    EXPECT_EQ(here[0]->Weight().Int(), 17);
    EXPECT_EQ(here[0]->Description(), "It is a lamp.");
    ids.insert(here[0]->UniqueId());
  }
  EXPECT_EQ(ids.size(), 3u) << "three different identifiers";
  EXPECT_EQ(itemsIn(*world.Location("A")).at(0), world.Get<Item>("LAMP")) << "the item itself";
  for (const char* entry : {"A", "B", "C"}) {
    EXPECT_TRUE(log.Has(std::string("Added a lamp to ") + entry)) << entry;
  }
  auto* troll = world.Get<inventory::Interface>("TROLL");
  ASSERT_NE(troll, nullptr);
  EXPECT_EQ(itemsIn(*troll).size(), 1u) << "a mobile is an inventory too";

  // GET works on each copy separately.
  for (const char* ref : {"A", "B", "C"}) {
    // A new mobile for each place; the lamps taken earlier stay with the mobiles before it, so
    // each GET can only find the copy lying in its own room.
    TestMobile* me = world.AddMobile("Me", world.Location(ref));
    test::Run(*me, "get lamp");
    EXPECT_EQ(me->Texts(), std::vector<std::string>{"You pickup a lamp."}) << ref;
    EXPECT_EQ(itemsIn(*me).size(), 1u);
    EXPECT_TRUE(itemsIn(*world.Location(ref)).empty());
  }
}

TEST(ItemPlacementTest, BadEntriesAreLoggedAndSkipped) {
  test::LogCapture log;
  test::World world;
  world.Load({place("HALL")});  // another file
  // Refs are looked up among the records of one Load. Of the four entries NOWHERE matches none,
  // yard matches YARD, PEBBLE is an item and holds nothing, and HALL belongs to the Load before. A
  // bad entry does not stop the ones after it.
  world.Load({place("YARD"), item("ROCK", "a rock", "ROCK", "NOWHERE yard PEBBLE HALL"),
              item("PEBBLE", "a pebble", "PEBBLE", "")});
  EXPECT_TRUE(log.Has("Cannot add \"a rock\" to \"NOWHERE\": Ref not found"));
  EXPECT_TRUE(log.Has("Cannot add \"a rock\" to \"PEBBLE\": Not an inventory"));
  EXPECT_TRUE(log.Has("Cannot add \"a rock\" to \"HALL\": Ref not found"));
  EXPECT_TRUE(log.Has("Added a rock to YARD")) << "entries may be written in any case";
  EXPECT_FALSE(log.Has("Added a rock to HALL"));
  const std::vector<Item*> yard = itemsIn(*world.Location("YARD"));
  ASSERT_EQ(yard.size(), 1u);
  EXPECT_NE(yard[0], world.Get<Item>("ROCK"))
      << "the first entry failed: the item itself lies nowhere, the yard has a copy";
  EXPECT_TRUE(itemsIn(*world.Location("HALL")).empty());
}

class ItemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    world_.Load({place("HALL"), item("RED", "a red ball", "BALL RED", "HALL", "17"),
                 item("BLUE", "a blue ball", "BALL BLUE", "HALL"),
                 item("LAMP", "a lamp", "LAMP", "HALL", "8")});
    hall_ = world_.Location("HALL");
    me_ = world_.AddMobile("Me", hall_);
    watcher_ = world_.AddMobile("Watcher", hall_);
  }

  // Plays `line` for me and returns what me and the watcher received.
  std::pair<std::vector<std::string>, std::vector<std::string>> play(const char* line) {
    me_->Clear();
    watcher_->Clear();
    test::Run(*me_, line);
    return {me_->Texts(), watcher_->Texts()};
  }

  test::World world_;
  location::Interface* hall_;
  TestMobile *me_, *watcher_;
};

TEST_F(ItemTest, CommandsAnswerAndTellTheRoom) {
  using V = std::vector<std::string>;
  // The steps share one world, so their order counts. "get ball lamp" takes the blue ball because
  // the red one is already carried, and "drop lamp" fails at the end because the lamp never left
  // the floor. Weights are in ounces, 16 to the pound: 17 reads as 1lb and 1oz, 8 as half a pound.
  const struct {
    const char* line;
    V me;
    V watcher;
  } script[] = {
      {"get red", {"You pickup a red ball."}, {room("You see Me pick up a red ball.")}},
      {"EXAMINE red",
       {"You examine a red ball. It is a red ball."},
       {room("You see Me study a red ball.")}},
      {"exam lamp", {"You examine a lamp. It is a lamp."}, {room("You see Me study a lamp.")}},
      {"weigh RED",
       {"You estimate a red ball to weigh about 1lb and 1oz."},
       {room("You see Me estimate the weight of a red ball.")}},
      {"weigh lamp",
       {"You estimate a lamp to weigh about half a pound."},
       {room("You see Me estimate the weight of a lamp.")}},
      {"weigh blue",
       {"You estimate a blue ball to weigh about nothing."},
       {room("You see Me estimate the weight of a blue ball.")}},
      {"junk lamp", {"Junk not implemented yet."}, {}},
      {"drop red", {"You drop a red ball."}, {room("You see Me drop a red ball.")}},
      // Only the first word after the verb is matched.
      {"get red ball", {"You pickup a red ball."}, {room("You see Me pick up a red ball.")}},
      {"get ball lamp", {"You pickup a blue ball."}, {room("You see Me pick up a blue ball.")}},
      // Where the item must be decides: nothing on the floor to get, nothing carried to drop.
      {"get red", {"[RED]Eh?"}, {}},
      {"drop lamp", {"[RED]Eh?"}, {}},
      {"get", {"[RED]Eh?"}, {}},
      {"poke lamp", {"[RED]Eh?"}, {}},
  };
  for (const auto& step : script) {
    const auto [me, watcher] = play(step.line);
    EXPECT_EQ(me, step.me) << step.line;
    EXPECT_EQ(watcher, step.watcher) << step.line;
  }
}

TEST_F(ItemTest, GetTakesFromTheFloorWhileExamineFindsTheCarriedFirst) {
  play("get blue");
  // Both balls answer to BALL: the carried blue one is asked first and declines GET, so
  // the red one lying here is picked up.
  auto [me, watcher] = play("get ball");
  EXPECT_EQ(me, std::vector<std::string>{"You pickup a red ball."});
  // Back on the floor, the red ball could answer to BALL too, but EXAMINE asks carried items
  // before those lying in the room.
  play("drop red");
  std::tie(me, watcher) = play("examine ball");
  EXPECT_EQ(me, std::vector<std::string>{"You examine a blue ball. It is a blue ball."});
}

TEST_F(ItemTest, DroppedItemsShowInLook) {
  play("get lamp");
  auto [before, w1] = play("look");
  EXPECT_EQ(before.at(0).find("You can see a lamp here."), std::string::npos);
  play("drop lamp");
  auto [after, w2] = play("look");
  EXPECT_NE(after.at(0).find("You can see a lamp here."), std::string::npos);
  EXPECT_TRUE(hall_->Contains(world_.Get<Item>("LAMP")));
  EXPECT_FALSE(me_->Contains(world_.Get<Item>("LAMP")));
}

// An issuer that takes messages but stands nowhere: it is no Locateable.
class Voice : public thing::Thing,
              public virtual messaging::Responder,
              public virtual messaging::Broadcaster {
 public:
  Voice() {
    recordjar::Record r{{"name", "a voice"}};
    Unmarshal(recordjar::Decoder(r));
  }
  // The text is built at once, since the format and arguments are only views that need not outlive
  // the call.
  void Respond(std::string_view format, std::span<const text::Arg> args) override {
    said.push_back(test::MakeMessage(format, args).text);
  }
  void Broadcast(std::span<thing::Interface* const>, std::string_view format,
                 std::span<const text::Arg> args) override {
    told.push_back(test::MakeMessage(format, args).text);
  }
  std::vector<std::string> said, told;
};

TEST_F(ItemTest, DropWithNowhereToDropKeepsTheItem) {
  Voice voice;
  Item* lamp = world_.Get<Item>("LAMP");
  command::Command cmd(&voice, "drop lamp");
  hall_->Lock();
  // Process returns true although nothing was dropped: the command was handled, only without
  // effect. The messages are read after Flush, and Lock, Process, Flush and Unlock keep that order
  // in both halves.
  EXPECT_TRUE(lamp->Process(cmd));
  cmd.Flush();
  hall_->Unlock();
  EXPECT_EQ(voice.said, std::vector<std::string>{"You don't see anywhere to drop a lamp."});
  EXPECT_EQ(voice.told, std::vector<std::string>{"You see a voice try and drop a lamp."});

  // A mobile that carries the lamp but stands nowhere keeps it.
  TestMobile* lost = world_.AddMobile("Lost", nullptr);
  hall_->Lock();
  // The lamp is taken out of the hall before it is given to the mobile, so that it is never in two
  // inventories; both steps happen under the hall's lock.
  hall_->Remove(lamp);
  lost->Add(lamp);
  command::Command drop(lost, "drop lamp");
  EXPECT_TRUE(lamp->Process(drop));
  drop.Flush();
  hall_->Unlock();
  EXPECT_TRUE(lost->Contains(lamp));
  EXPECT_EQ(lost->Texts(), std::vector<std::string>{"You don't see anywhere to drop a lamp."});
}

}  // namespace
}  // namespace morvane::item
