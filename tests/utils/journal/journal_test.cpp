/*
 * Checks that InOrder runs an effect at once when no journal is open, and otherwise holds it in
 * the innermost open scope's journal until Replay.
 */
#include "utils/journal/journal.h"

#include <gtest/gtest.h>

#include <string>

namespace morvane::journal {
namespace {

TEST(Journal, EffectsWaitForTheReplayAndRunInOrder) {
  std::string done;
  InOrder([&] { done += "a"; });
  EXPECT_EQ(done, "a") << "no journal open: at once";

  Journal outer, inner;
  {
    Journal::Scope open(outer);
    InOrder([&] { done += "b"; });
    {
      Journal::Scope nested(inner);
      InOrder([&] { done += "x"; });
    }
    // The nested scope has closed, so this joins outer again, behind b.
    InOrder([&] { done += "c"; });
    EXPECT_EQ(Journal::Current(), &outer);
  }
  EXPECT_EQ(Journal::Current(), nullptr);
  EXPECT_EQ(done, "a");
  outer.Replay();
  EXPECT_EQ(done, "abc");
  EXPECT_TRUE(outer.Empty());
  inner.Replay();
  EXPECT_EQ(done, "abcx");
}

}  // namespace
}  // namespace morvane::journal
