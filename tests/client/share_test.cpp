#include "client/share.h"

#include <gtest/gtest.h>

namespace morvane::client {
namespace {

using V = OthersShare::Verdict;

// Half of a 1000-byte queue: others' messages fit up to 500 bytes waiting; past it the
// first is dropped with the notice and the rest without, until the queue has emptied.
TEST(OthersShareTest, DropsPastTheShareWithOneNoticePerEpisode) {
  struct Step {
    std::size_t queued;
    std::size_t size;
    V verdict;
  };
  const Step steps[] = {
      {0, 5000, V::kQueue},  // an empty queue takes anything
      {400, 100, V::kQueue}, {450, 100, V::kDropWithNotice}, {900, 10, V::kDrop},
      {499, 10, V::kDrop},   {100, 10, V::kQueue},           {600, 1, V::kDrop},
      {0, 10, V::kQueue},    {600, 1, V::kDropWithNotice},
  };
  OthersShare share(1000, 50);
  for (const Step& s : steps) {
    EXPECT_EQ(share.Judge(s.queued, s.size), s.verdict) << s.queued << " + " << s.size;
  }
  OthersShare none(1000, 0);
  EXPECT_EQ(none.Judge(999, 1000), V::kQueue);
}

}  // namespace
}  // namespace morvane::client
