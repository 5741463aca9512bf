#include "utils/uid/uid.h"

#include <gtest/gtest.h>

#include "utils/journal/journal.h"

#include <algorithm>
#include <thread>
#include <vector>

namespace morvane::uid {
namespace {

// Any object that reports a given identifier.
class Other : public Interface {
 public:
  explicit Other(std::uint64_t v) : v_(v) {}
  bool IsAlso(const Interface& other) const override { return UID(v_).IsAlso(other); }
  UID UniqueId() const override { return UID(v_); }

 private:
  std::uint64_t v_;
};

// Must stay the first test of this executable: nothing has taken an identifier yet.
TEST(UIDTest, SourceStartsAtOneAndCountsUp) {
  EXPECT_EQ(Next(), UID(1));
  EXPECT_EQ(Next(), UID(2));
  EXPECT_EQ(Next(), UID(3));
}

TEST(UIDTest, IsAlsoComparesIdentifiersOnly) {
  const UID id = Next();
  EXPECT_TRUE(id.IsAlso(Other(id.Value())));
  EXPECT_FALSE(id.IsAlso(Other(id.Value() + 1)));
  EXPECT_EQ(id.UniqueId(), id);
  EXPECT_EQ(UID().Value(), 0u);
  EXPECT_TRUE(UID().IsAlso(Other(0)));
}

TEST(UIDTest, ConcurrentTakersGetDistinctIdentifiers) {
  constexpr int kThreads = 8;
  constexpr int kEach = 5000;
  std::vector<std::vector<UID>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&got, t] {
      for (int i = 0; i < kEach; ++i) got[t].push_back(Next());
    });
  }
  for (auto& th : threads) th.join();
  std::vector<UID> all;
  for (const auto& g : got) {
    EXPECT_TRUE(std::is_sorted(g.begin(), g.end()));
    all.insert(all.end(), g.begin(), g.end());
  }
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
  EXPECT_EQ(all.back().Value() - all.front().Value() + 1, all.size()) << "no gaps";
  EXPECT_NE(all.front(), UID(0));
}

// Under a journal identifiers are provisional until its replay, which hands out real
// ones in the order they were assigned, whichever journal records first.
TEST(UIDTest, AssignUnderAJournalTakesItsIdentifierAtTheReplay) {
  journal::Journal first, second;
  UID a, b, c;
  std::thread([&] {
    journal::Journal::Scope open(second);
    Assign(c);
  }).join();
  {
    journal::Journal::Scope open(first);
    Assign(a);
    Assign(b);
  }
  EXPECT_NE(a, b);
  EXPECT_GT(a.Value(), std::uint64_t{1} << 62) << "provisional";
  const UID before = Next();
  first.Replay();
  second.Replay();
  EXPECT_EQ(a.Value(), before.Value() + 1);
  EXPECT_EQ(b.Value(), before.Value() + 2);
  EXPECT_EQ(c.Value(), before.Value() + 3);
  UID d;
  Assign(d);
  EXPECT_EQ(d.Value(), before.Value() + 4) << "without a journal: at once";
}

}  // namespace
}  // namespace morvane::uid
