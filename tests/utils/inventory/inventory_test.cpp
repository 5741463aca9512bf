/*
 * Checks how an inventory keeps things in order, tells them apart by identifier and offers a
 * command along its entries. The tests own the things and the inventory is given plain pointers,
 * so the things are declared first and outlive it. Handlers write their names into one shared
 * vector, which shows who was asked and in what order, not just whether the command was handled.
 */
#include "utils/inventory/inventory.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "entities/thing/thing.h"
#include "utils/command/command.h"

namespace morvane::inventory {
namespace {

// A thing that handles commands: notes each offer and handles those for its name.
class Handler : public thing::Thing, public virtual command::Interface {
 public:
  // The name is compared with a command's target, which is upper-cased, so a handler needs an
  // upper-case name to match. The vector is borrowed and must outlive the handler.
  Handler(std::string name, std::vector<std::string>* offers) : offers_(offers) {
    recordjar::Record r{{"name", name}};
    Unmarshal(recordjar::Decoder(r));
  }
  // The offer is noted before the decision, so handlers that decline are recorded too.
  bool Process(command::Command& cmd) override {
    offers_->push_back(Name());
    return cmd.Target() == Name();
  }

 private:
  std::vector<std::string>* offers_;
};

// A handler that answers others' commands only for POKE.
class Onlooker : public Handler, public virtual command::Bystander {
 public:
  using Handler::Handler;
  const std::vector<std::string>& BystanderVerbs() const override {
    // The list is returned by reference, so it must outlive the call; one static list serves every
    // onlooker.
    static const std::vector<std::string> verbs = {"POKE"};
    return verbs;
  }
};

// Makes a thing that is no command handler, for entries that Process has to step over.
std::unique_ptr<thing::Thing> makeThing(const std::string& name) {
  auto t = std::make_unique<thing::Thing>();
  recordjar::Record r{{"name", name}};
  t->Unmarshal(recordjar::Decoder(r));
  return t;
}

std::vector<std::string> names(const std::vector<thing::Interface*>& list) {
  std::vector<std::string> out;
  for (auto* t : list) out.push_back(t->Name());
  return out;
}

// Another object reporting the identifier of `of`.
class SameId : public thing::Thing {
 public:
  // Copies the identifier, so this is a separate object at another address that still counts as
  // the same thing.
  explicit SameId(const thing::Interface& of) : id_(of.UniqueId()) {}
  uid::UID UniqueId() const override { return id_; }
  bool IsAlso(const uid::Interface& other) const override { return id_.IsAlso(other); }

 private:
  uid::UID id_;
};

TEST(InventoryTest, AddKeepsEachIdentifierOnceInOrder) {
  auto a = makeThing("a"), b = makeThing("b"), c = makeThing("c");
  SameId alsoA(*a);
  Inventory inv;
  inv.Add(a.get());
  inv.Add(b.get());
  inv.Add(a.get());
  // Neither the same pointer again nor another object with its identifier adds an entry, and a
  // does not move from first place. Six calls, one of them with null, leave three entries.
  inv.Add(&alsoA);
  inv.Add(c.get());
  inv.Add(nullptr);
  EXPECT_EQ(names(inv.List()), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(inv.Length(), 3u);
  EXPECT_TRUE(inv.Contains(&alsoA)) << "identity is the identifier";
  EXPECT_FALSE(inv.Contains(nullptr));
}

TEST(InventoryTest, RemoveKeepsOrderAndIgnoresStrangers) {
  auto a = makeThing("a"), b = makeThing("b"), c = makeThing("c"), d = makeThing("d");
  Inventory inv;
  for (auto* t : {a.get(), b.get(), c.get()}) inv.Add(t);
  inv.Remove(d.get());
  EXPECT_EQ(inv.Length(), 3u);
  // Removing from the middle shows that the rest close up in order; swapping in the last entry
  // would pass with some other choices.
  inv.Remove(b.get());
  EXPECT_EQ(names(inv.List()), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(inv.Length(), 2u);
  EXPECT_FALSE(inv.Contains(b.get()));
  inv.Remove(a.get());
  inv.Remove(c.get());
  EXPECT_EQ(inv.Length(), 0u);
  EXPECT_TRUE(inv.List().empty());
}

TEST(InventoryTest, ListLeavesOutEachOmittedEntryOnce) {
  auto a = makeThing("a"), b = makeThing("b"), c = makeThing("c"), x = makeThing("x");
  Inventory inv;
  for (auto* t : {a.get(), b.get(), c.get()}) inv.Add(t);
  const struct {
    std::vector<thing::Interface*> omit;
    std::vector<std::string> want;
  } cases[] = {
      {{}, {"a", "b", "c"}},
      {{x.get()}, {"a", "b", "c"}},
      {{b.get()}, {"a", "c"}},
      {{b.get(), b.get()}, {"a", "c"}},
      {{c.get(), a.get(), nullptr}, {"b"}},
  };
  for (const auto& k : cases) {
    // List gets a copy so that the comparison with k.omit below can reveal a change. Strangers,
    // repeats and null in the list have no effect on the other entries: b given twice removes one
    // entry, not two.
    std::vector<thing::Interface*> omit = k.omit;
    EXPECT_EQ(names(inv.List(omit)), k.want);
    EXPECT_EQ(omit, k.omit) << "the caller's list is not changed";
  }
}

TEST(InventoryTest, ProcessSkipsIssuerAndStopsAtFirstHandler) {
  std::vector<std::string> offers;
  Handler issuer("ME", &offers), h1("ONE", &offers), h2("TWO", &offers), h3("THREE", &offers);
  auto plain = makeThing("plain");
  Inventory inv;
  const std::vector<thing::Interface*> order = {&h1, plain.get(), &issuer, &h2, &h3};
  for (thing::Interface* t : order) inv.Add(t);
  // The target is the issuer's own name, so the issuer would handle this if it were asked. The
  // false result shows that it is passed over.
  command::Command me(&issuer, "poke me");
  EXPECT_FALSE(inv.Process(me)) << "the issuer is never offered its own command";
  offers.clear();
  command::Command cmd(&issuer, "poke two");
  EXPECT_TRUE(inv.Process(cmd));
  // TWO handles the command, so THREE, which was added after it, is not asked. The plain thing and
  // the issuer standing between ONE and TWO leave no trace.
  EXPECT_EQ(offers, (std::vector<std::string>{"ONE", "TWO"}));

  offers.clear();
  command::Command none(&issuer, "poke nobody");
  EXPECT_FALSE(inv.Process(none));
  EXPECT_EQ(offers, (std::vector<std::string>{"ONE", "TWO", "THREE"}));

  Inventory plainOnly;
  plainOnly.Add(plain.get());
  EXPECT_FALSE(plainOnly.Process(none));
}

TEST(InventoryTest, BystandersAreOfferedOnlyTheirVerbs) {
  std::vector<std::string> offers;
  Handler issuer("ME", &offers), plain("PLAIN", &offers);
  Onlooker a("A", &offers), b("B", &offers);
  Inventory inv;
  for (thing::Interface* t : std::vector<thing::Interface*>{&a, &plain, &issuer, &b}) inv.Add(t);
  const struct {
    std::string line;
    bool handled;
    std::vector<std::string> offered;
  } cases[] = {
      {"poke b", true, {"A", "PLAIN", "B"}},
      {"poke nobody", false, {"A", "PLAIN", "B"}},
      // Passed over, however many there are: only the handler without a list is asked.
      {"shove plain", true, {"PLAIN"}},
      {"shove b", false, {"PLAIN"}},
  };
  for (const auto& c : cases) {
    offers.clear();
    command::Command cmd(&issuer, c.line);
    EXPECT_EQ(inv.Process(cmd), c.handled) << c.line;
    EXPECT_EQ(offers, c.offered) << c.line;
  }
}

}  // namespace
}  // namespace morvane::inventory
