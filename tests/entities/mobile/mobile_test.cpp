/*
 * Tests what a mobile does with commands: it lists what it carries, and it offers its own commands
 * to carried things before its location sees them. Listeners placed in inventories and on the
 * floor write to a shared journal, which shows who was asked and in what order.
 */
#include "entities/mobile/mobile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/world_fixture.h"

namespace morvane::mobile {
namespace {

using test::TestMobile;

// A thing that notes every command offered to it and handles none.
class Listener : public thing::Thing, public virtual command::Interface {
 public:
  // Several listeners may share one journal, which puts their entries in a single order; it must
  // outlive them all.
  Listener(const char* name, std::vector<std::string>* journal) : journal_(journal) {
    recordjar::Record r{{"name", name}};
    Unmarshal(recordjar::Decoder(r));
  }
  bool Process(command::Command& cmd) override {
    journal_->push_back(Name() + ":" + cmd.Verb());
    // Declining lets the command travel on, so listeners can watch a move without stopping it.
    return false;
  }

 private:
  std::vector<std::string>* journal_;
};

class MobileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    world_.Load(
        {{{"type", "basic"}, {"ref", "HALL"}, {"name", "Hall"}, {"exits", "N:YARD"}},
         {{"type", "basic"}, {"ref", "YARD"}, {"name", "Yard"}},
         {{"type", "item"}, {"name", "a ball"}, {"aliases", "BALL"}, {"location", "HALL"}},
         {{"type", "item"}, {"name", "a lamp"}, {"aliases", "LAMP"}, {"location", "HALL"}}});
    hall_ = world_.Location("HALL");
    me_ = world_.AddMobile("Me", hall_);
  }
  test::World world_;
  location::Interface* hall_;
  TestMobile* me_;
};

TEST_F(MobileTest, InventoryListsWhatIsCarriedInPickUpOrder) {
  for (const char* verb : {"inv", "INVENTORY"}) {
    me_->Clear();
    test::Run(*me_, verb);
    EXPECT_EQ(me_->Texts(), std::vector<std::string>{"You are not carrying anything."}) << verb;
  }
  // The lamp is taken first although the ball was loaded first, so the list can only match if it
  // follows the order of picking up.
  test::Run(*me_, "get lamp");
  test::Run(*me_, "get ball");
  for (const char* verb : {"INV", "inventory"}) {
    me_->Clear();
    test::Run(*me_, verb);
    EXPECT_EQ(me_->Texts(),
              std::vector<std::string>{"You are currently carrying:\n\ta lamp\n\ta ball\n"})
        << verb;
  }
  me_->Clear();
  test::Run(*me_, "inv ball");
  EXPECT_EQ(me_->Texts(), std::vector<std::string>{"[RED]Eh?"}) << "a word after INV";
}

TEST_F(MobileTest, OwnCommandsGoToCarriedThingsThenTheLocation) {
  std::vector<std::string> journal;
  Listener pocket("pocket", &journal), floor("floor", &journal);
  hall_->Lock();
  me_->Add(&pocket);
  hall_->Add(&floor);
  hall_->Unlock();
  EXPECT_EQ(test::Run(*me_, "n"), 2);
  EXPECT_EQ(me_->Locate(), world_.Location("YARD"));
  // Each pass asks the carried thing, then the things lying in the location.
  EXPECT_EQ(journal, (std::vector<std::string>{"pocket:N", "floor:N", "pocket:N", "floor:N"}));
}

// The hall offers the look to the things in it, the other mobile among them. Were that mobile to
// pass it on, its pocket would note the verb, and the location could answer the issuer twice.
TEST_F(MobileTest, OthersCommandsAreNotPassedOn) {
  std::vector<std::string> journal;
  Listener pocket("pocket", &journal);
  TestMobile* other = world_.AddMobile("Other", hall_);
  hall_->Lock();
  other->Add(&pocket);
  hall_->Unlock();
  test::Run(*me_, "look");
  EXPECT_TRUE(journal.empty()) << "another mobile's carried things are not offered";
  EXPECT_EQ(me_->Texts().size(), 1u) << "the location answered once, for the issuer";
  EXPECT_TRUE(other->Received().empty());

  // The same rule without Run: the command is handed straight to the other mobile, which must
  // decline it even though the issuer shares its location.
  command::Command cmd(me_, "look");
  hall_->Lock();
  EXPECT_FALSE(other->Process(cmd)) << "not passed on to the other's location";
  hall_->Unlock();
}

}  // namespace
}  // namespace morvane::mobile
