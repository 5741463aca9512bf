/*
 * Builds things from records and checks their name, description, aliases and identifier. Each
 * Unmarshal reads the fields and takes a fresh identifier, so identity lies in the identifier and
 * not in equal fields. Marshal writes only part of what Unmarshal reads, which makes a round trip
 * lossy.
 */
#include "entities/thing/thing.h"

#include <gtest/gtest.h>

namespace morvane::thing {
namespace {

Thing fromRecord(recordjar::Record r) {
  Thing t;
  t.Unmarshal(recordjar::Decoder(r));
  return t;
}

TEST(ThingTest, UnmarshalReadsFieldsAndAliasesMatchIgnoringCase) {
  const Thing t = fromRecord({{"name", "a red ball"},
                              {std::string(recordjar::kDataField), "It is red.\n\nAnd round."},
                              {"aliases", "Ball red"}});
  EXPECT_EQ(t.Name(), "a red ball");
  EXPECT_EQ(t.Description(), "It is red.\n\nAnd round.");
  EXPECT_EQ(t.Aliases(), (std::vector<std::string>{"BALL", "RED"}));
  for (const char* yes : {"ball", "RED", "Red", "bAlL"}) EXPECT_TRUE(t.IsAlias(yes)) << yes;
  // A whole alias must match: "red ball" fails though both of its words are aliases, and spaces
  // are not trimmed.
  for (const char* no : {"", "red ball", " ball", "balls"}) EXPECT_FALSE(t.IsAlias(no)) << no;
}

TEST(ThingTest, NoAliasesMatchNothing) {
  const Thing t = fromRecord({{"name", "x"}});
  EXPECT_TRUE(t.Aliases().empty());
  EXPECT_FALSE(t.IsAlias("X"));
  EXPECT_FALSE(t.IsAlias(""));
}

TEST(ThingTest, EachUnmarshalTakesAFreshIdentifier) {
  recordjar::Record r{{"name", "x"}};
  Thing a, b;
  EXPECT_EQ(a.UniqueId(), uid::UID(0)) << "never built from a record";
  a.Unmarshal(recordjar::Decoder(r));
  b.Unmarshal(recordjar::Decoder(r));
  EXPECT_NE(a.UniqueId(), uid::UID(0));
  // Identifiers rise in the order of the Unmarshal calls; 0 means that none was taken yet.
  EXPECT_LT(a.UniqueId(), b.UniqueId());
  EXPECT_FALSE(a.IsAlso(b));
  EXPECT_TRUE(a.IsAlso(a));
  const uid::UID before = a.UniqueId();
  a.Unmarshal(recordjar::Decoder(r));
  // Reading a record again renews the identifier even for the same object, so one kept from before
  // no longer fits it.
  EXPECT_NE(a.UniqueId(), before);
}

TEST(ThingTest, MarshalRoundTripKeepsNameAndDescriptionOnly) {
  const Thing t = fromRecord({{"name", "Hall"},
                              {std::string(recordjar::kDataField), "A hall."},
                              {"aliases", "HALL ROOM"}});
  recordjar::Record out;
  recordjar::Encoder e(out);
  t.Marshal(e);
  // Comparing the whole record also catches a field too many: the aliases must not be written.
  EXPECT_EQ(out,
            (recordjar::Record{{"name", "Hall"}, {std::string(recordjar::kDataField), "A hall."}}));
  const Thing back = fromRecord(out);
  EXPECT_EQ(back.Name(), "Hall");
  EXPECT_EQ(back.Description(), "A hall.");
  EXPECT_TRUE(back.Aliases().empty());
  EXPECT_FALSE(back.IsAlso(t));
}

TEST(ThingTest, AliasesReturnsACopyAndInitChangesNothing) {
  recordjar::Record r{{"name", "x"}, {"aliases", "ONE"}};
  Thing t = fromRecord(r);
  std::vector<std::string> a = t.Aliases();
  a.push_back("TWO");
  a[0] = "ZERO";
  EXPECT_EQ(t.Aliases(), std::vector<std::string>{"ONE"});
  EXPECT_FALSE(t.IsAlias("TWO"));
  const uid::UID id = t.UniqueId();
  // Init gets the same record, yet takes no new identifier as a second Unmarshal would.
  t.Init(recordjar::Decoder(r), {});
  EXPECT_EQ(t.UniqueId(), id);
  EXPECT_EQ(t.Name(), "x");
  EXPECT_EQ(t.Aliases(), std::vector<std::string>{"ONE"});
}

}  // namespace
}  // namespace morvane::thing
