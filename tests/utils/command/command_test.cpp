#include "utils/command/command.h"

#include <gtest/gtest.h>

#include <vector>

#include "entities/thing/thing.h"
#include "support/world_fixture.h"
#include "utils/command/verbs.h"
#include "utils/text/colorize.h"

namespace morvane::command {
namespace {

using test::TestMobile;

// A locker with a chosen identifier that counts its locking.
class FakeLocker : public uid::UIDLocker {
 public:
  // Without a journal the locker is only an identity and its lock calls do nothing. A journal is
  // borrowed and must outlive the locker.
  explicit FakeLocker(std::uint64_t id, std::vector<std::uint64_t>* journal = nullptr)
      : id_(id), journal_(journal) {}
  bool IsAlso(const uid::Interface& other) const override { return id_.IsAlso(other); }
  uid::UID UniqueId() const override { return id_; }
  // Writes the bare identifier, while Unlock adds 1000: locker 5 leaves 5, then 1005. Identifiers
  // must stay below 1000 for the entries to be told apart.
  void Lock() override {
    if (journal_) journal_->push_back(id_.Value());
  }
  void Unlock() override {
    if (journal_) journal_->push_back(1000 + id_.Value());
  }
  // The shared side, journalled apart: 2000 + id to lock, 3000 + id to unlock.
  void LockShared() override {
    if (journal_) journal_->push_back(2000 + id_.Value());
  }
  void UnlockShared() override {
    if (journal_) journal_->push_back(3000 + id_.Value());
  }

 private:
  uid::UID id_;
  std::vector<std::uint64_t>* journal_;
};

// Keeps the order of the command's own set, so a comparison checks sorting as well as membership.
std::vector<std::uint64_t> ids(const Command& cmd) {
  std::vector<std::uint64_t> out;
  for (auto* l : cmd.Locks()) out.push_back(l->UniqueId().Value());
  return out;
}

// Input keeps the typed case while verb and nouns are upper-cased, and the target is the first
// noun. A leading apostrophe is not split off: "'hi there" has the verb "'HI". A blank line gives
// empty results throughout.
TEST(CommandTest, ParsesWordsVerbNounsAndTarget) {
  const struct {
    const char* line;
    std::vector<std::string> input;
    const char* verb;
    std::vector<std::string> nouns;
    const char* target;
  } cases[] = {
      {" \t  \t", {}, "", {}, ""},
      {"say Hello  there", {"say", "Hello", "there"}, "SAY", {"HELLO", "THERE"}, "HELLO"},
      {"look", {"look"}, "LOOK", {}, ""},
      {"get red BALL", {"get", "red", "BALL"}, "GET", {"RED", "BALL"}, "RED"},
      {"'hi there", {"'hi", "there"}, "'HI", {"THERE"}, "THERE"},
      {"  n  ", {"n"}, "N", {}, ""},
  };
  for (const auto& c : cases) {
    Command cmd(nullptr, c.line);
    EXPECT_EQ(cmd.Input(), c.input) << c.line;
    EXPECT_EQ(cmd.Verb(), c.verb) << c.line;
    EXPECT_EQ(cmd.Nouns(), c.nouns) << c.line;
    EXPECT_EQ(cmd.Target(), c.target) << c.line;
  }
}

TEST(CommandTest, LockSetStaysDescendingAndReportsEachChangeOnce) {
  FakeLocker l2(2), l3(3), l4(4), l5(5), l7(7), l9(9), other9(9);
  Command cmd(nullptr, "x");
  cmd.AddLock(&l5);
  cmd.AddLock(&l3);
  cmd.AddLock(&l7);
  EXPECT_EQ(ids(cmd), (std::vector<std::uint64_t>{7, 5, 3}));
  // Asking also clears the flag: three additions are reported by the first call, and the second
  // finds nothing new.
  EXPECT_TRUE(cmd.LocksModified());
  EXPECT_FALSE(cmd.LocksModified());
  // 4 has to land between 5 and 3, which shows that insertion sorts in the middle of the set and
  // not just at its ends.
  cmd.AddLock(&l4);
  EXPECT_EQ(ids(cmd), (std::vector<std::uint64_t>{7, 5, 4, 3}));
  EXPECT_TRUE(cmd.CanLock(l4));
  EXPECT_FALSE(cmd.CanLock(l2));

  Command again(nullptr, "x");
  int flagged = 0;
  // The flag is read after each addition, so each one is judged alone. other9 is a different
  // object from l9 with the same identifier, so four additions give three changes.
  for (FakeLocker* l : {&l2, &l9, &l4, &other9}) {
    again.AddLock(l);
    if (again.LocksModified()) ++flagged;
  }
  EXPECT_EQ(ids(again), (std::vector<std::uint64_t>{9, 4, 2}));
  EXPECT_EQ(flagged, 3) << "the second locker with identifier 9 is the same lock";
  // A null locker is ignored: it neither enters the set nor raises the flag.
  again.AddLock(nullptr);
  EXPECT_FALSE(again.LocksModified());
  EXPECT_EQ(again.Locks().size(), 3u);
}

TEST(CommandTest, LockGuardLocksInSetOrderAndUnlocksInReverse) {
  std::vector<std::uint64_t> journal;
  FakeLocker a(3, &journal), b(8, &journal), c(5, &journal);
  Command cmd(nullptr, "x");
  for (FakeLocker* l : {&a, &b, &c}) cmd.AddLock(l);
  {
    LockGuard guard(cmd.Locks());
    FakeLocker d(6, &journal);
    // The set grows to 8, 6, 5, 3 here, yet neither 6 nor 1006 reaches the journal, so the guard
    // works from the set as it was when built. d is also destroyed before the guard, which must
    // therefore not look at the live set when it unlocks.
    cmd.AddLock(&d);  // added while held: not the guard's business
    EXPECT_EQ(journal, (std::vector<std::uint64_t>{8, 5, 3}));
  }
  EXPECT_EQ(journal, (std::vector<std::uint64_t>{8, 5, 3, 1003, 1005, 1008}));
}

TEST(CommandTest, ResponsesArriveAsOneJoinedMessageAndOnlyOnce) {
  TestMobile me("Me");
  Command cmd(&me, "x");
  cmd.Respond("first %s", "one");
  cmd.Respond("second");
  cmd.Respond("third %d %s", 3, "three");
  EXPECT_TRUE(me.Received().empty()) << "nothing is sent before the flush";
  cmd.Flush();
  ASSERT_EQ(me.Received().size(), 1u);
  const test::Message m = me.Received()[0];
  // The formats are joined as well as the texts, with "[WHITE]" and a line end between messages
  // but not after the last. The arguments follow in the same order: "one", then 3 and "three".
  EXPECT_EQ(m.format, "first %s[WHITE]\nsecond[WHITE]\nthird %d %s");
  EXPECT_EQ(m.text, "first one[WHITE]\nsecond[WHITE]\nthird 3 three");
  cmd.Flush();
  EXPECT_EQ(me.Received().size(), 1u) << "a second flush sends nothing";
}

TEST(CommandTest, NewLineKeepsPendingResponsesAndLocks) {
  TestMobile me("Me");
  FakeLocker l(4);
  Command cmd(&me, "quit");
  cmd.AddLock(&l);
  cmd.Respond("pending");
  // Only the words are replaced. The lock stays in the set and "pending" stays buffered, so the
  // later flush sends both responses as one message.
  cmd.New("drop ball");
  EXPECT_EQ(cmd.Verb(), "DROP");
  EXPECT_EQ(cmd.Target(), "BALL");
  EXPECT_EQ(cmd.Locks().size(), 1u);
  cmd.Respond("dropped");
  cmd.Flush();
  EXPECT_EQ(me.Texts(), std::vector<std::string>{"pending[WHITE]\ndropped"});
}

TEST(CommandTest, IssuerThatIsNeitherResponderNorBroadcasterGetsNothing) {
  thing::Thing bare;
  recordjar::Record r{{"name", "rock"}};
  bare.Unmarshal(recordjar::Decoder(r));
  TestMobile watcher("Watcher");
  thing::Interface* omit[] = {&watcher};
  Command cmd(&bare, "x");
  cmd.Respond("hello");
  cmd.Broadcast(omit, "seen");
  cmd.Flush();  // must not crash or reach anyone
  EXPECT_TRUE(watcher.Received().empty());
}

// A handler whose first offer asks for one more lock, then answers or declines.
class LockingHandler : public Interface {
 public:
  LockingHandler(uid::UIDLocker* extra, bool answers) : extra_(extra), answers_(answers) {}
  // When the lock is lacking it returns true without having answered, so the result of that offer
  // says nothing final. The runner has to notice the larger set and offer the command again; only
  // then does answers_ decide.
  bool Process(Command& cmd) override {
    ++offers;
    if (!cmd.CanLock(*extra_)) {
      cmd.AddLock(extra_);
      return true;
    }
    if (answers_) cmd.Respond("done");
    return answers_;
  }
  int offers = 0;

 private:
  uid::UIDLocker* extra_;
  bool answers_;
};

TEST(CommandTest, RunnerPassesAgainWithTheLargerSetAndFlushesOnlyTheLastPass) {
  for (const bool answers : {true, false}) {
    std::vector<std::uint64_t> journal;
    FakeLocker here(5, &journal), there(8, &journal);
    TestMobile me("Me");
    LockingHandler handler(&there, answers);
    Command cmd(&me, "x");
    EXPECT_EQ(command::Run(
                  cmd, [&] { return &here; }, handler),
              2);
    EXPECT_EQ(handler.offers, 2);
    // The first pass locks 5 and releases it (1005). The second starts from nothing and takes 8
    // before 5, keeping the descending order, then releases in reverse. Locking 8 while still
    // holding 5 would break that order.
    EXPECT_EQ(journal, (std::vector<std::uint64_t>{5, 1005, 8, 5, 1005, 1008}));
    // The first offer returned true in both rounds, so the "[RED]Eh?" of the declining round can
    // come only from the second pass.
    EXPECT_EQ(me.Texts(), std::vector<std::string>{answers ? "done" : "[RED]Eh?"});
  }
}

// A reading command holds its set's shared side; one that asks for another lock after
// all holds the larger set wholly, so nothing changes under a shared lock.
TEST(CommandTest, RunnerHoldsTheSharedSideForReadingAndTheWholeLockOnceMoreIsAskedFor) {
  std::vector<std::uint64_t> journal;
  FakeLocker here(5, &journal), there(8, &journal);
  TestMobile me("Me");
  // This handler asks for the lock the runner already holds, so CanLock succeeds at once and one
  // shared pass is enough.
  LockingHandler reads(&here, true);
  Command look(&me, "LOOK");
  EXPECT_EQ(command::Run(
                look, [&] { return &here; }, reads, Access::kShared),
            1);
  EXPECT_EQ(journal, (std::vector<std::uint64_t>{2005, 3005}));

  journal.clear();
  LockingHandler asks(&there, true);
  Command odd(&me, "x");
  EXPECT_EQ(command::Run(
                odd, [&] { return &here; }, asks, Access::kShared),
            2);
  // The first pass is shared (2005, 3005). After the handler asks for 8, the second pass takes 8
  // and 5 exclusively, although the caller asked for shared access.
  EXPECT_EQ(journal, (std::vector<std::uint64_t>{2005, 3005, 8, 5, 1005, 1008}));
}

// A verb shares the lock only when every table that holds its word says it only reads.
TEST(CommandTest, CatalogueSharesTheLockOnlyForVerbsEveryTableMarksAsReading) {
  struct Here {};
  struct There {};
  const Verbs<Here> here({{
      {.words = {"LOOK", "L"}, .reads = true},
      {.words = {"PEEK"}, .reads = true},
      {.words = {"TAKE"}},
  }});
  // PEEK is marked as reading in the other table but not here, and that alone makes it exclusive.
  // Words found in no table, the empty one included, are exclusive too.
  const Verbs<There> there({{{.words = {"PEEK"}}}});
  const Catalogue all(here, there);
  const struct {
    std::string_view word;
    Access want;
  } cases[] = {
      {"LOOK", Access::kShared},    {"L", Access::kShared},       {"PEEK", Access::kExclusive},
      {"TAKE", Access::kExclusive}, {"NONE", Access::kExclusive}, {"", Access::kExclusive},
  };
  for (const auto& c : cases) EXPECT_EQ(all.AccessOf(c.word), c.want) << c.word;
}

TEST(CommandTest, RunnerFollowsAnIssuerTheSetDoesNotReachAndStopsForOneStandingNowhere) {
  FakeLocker first(3), moved(4);
  TestMobile me("Me");
  LockingHandler handler(&first, true);
  uid::UIDLocker* at = &first;
  int asked = 0;
  // Seen in one place when the set is made, in another once the first pass is locked.
  auto where = [&]() -> uid::UIDLocker* { return ++asked == 2 ? (at = &moved) : at; };
  Command cmd(&me, "x");
  EXPECT_EQ(command::Run(cmd, where, handler), 1);
  EXPECT_EQ(ids(cmd), (std::vector<std::uint64_t>{4, 3}));
  EXPECT_EQ(me.Texts(), std::vector<std::string>{"done"});

  Command none(&me, "x");
  EXPECT_EQ(command::Run(
                none, [] { return nullptr; }, handler),
            0);
  EXPECT_TRUE(none.Locks().empty());
}

// The world owns the locations and mobiles, so the plain pointers are good for as long as world_
// lives. Far stands in another location to show that a broadcast stays in the issuer's.
class CommandWorldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    world_.Load({{{"type", "basic"}, {"ref", "HALL"}, {"name", "Hall"}},
                 {{"type", "basic"}, {"ref", "YARD"}, {"name", "Yard"}}});
    hall_ = world_.Location("HALL");
    me_ = world_.AddMobile("Me", hall_);
    a_ = world_.AddMobile("A", hall_);
    b_ = world_.AddMobile("B", hall_);
    c_ = world_.AddMobile("C", hall_);
    far_ = world_.AddMobile("Far", world_.Location("YARD"));
  }
  test::World world_;
  location::Interface* hall_ = nullptr;
  TestMobile *me_, *a_, *b_, *c_, *far_;
};

TEST_F(CommandWorldTest, BroadcastsMergeOmitListsAndArriveAsOneMessage) {
  Command cmd(me_, "x");
  thing::Interface* first[] = {me_, a_};
  thing::Interface* second[] = {b_, me_};
  cmd.Broadcast(first, "one %s", "1");
  cmd.Broadcast(second, "two %s", "2");
  // The issuer's Broadcast requires its location to be locked. No runner is at work here to hold
  // that lock, so the test takes it around the flush.
  hall_->Lock();
  cmd.Flush();
  hall_->Unlock();
  EXPECT_TRUE(me_->Received().empty());
  EXPECT_TRUE(a_->Received().empty());
  EXPECT_TRUE(b_->Received().empty());
  EXPECT_TRUE(far_->Received().empty());
  // The omit lists become one for the whole joined message: me, A and B. A was left out only of
  // the first broadcast and B only of the second, yet both miss everything and C alone hears it.
  EXPECT_EQ(c_->Texts(), std::vector<std::string>{text::Colorize("\none 1[WHITE]\ntwo 2")});
}

}  // namespace
}  // namespace morvane::command
