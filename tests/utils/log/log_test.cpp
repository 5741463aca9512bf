#include "utils/log/log.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace morvane::log {
namespace {

// Lines logged under a capture reach the log only at its release, whole and in order;
// another thread's lines are not held.
TEST(LogCapture, HoldsTheLinesOfItsThreadUntilReleased) {
  std::vector<std::string> lines;
  SetSink([&](std::string_view line) { lines.emplace_back(line); });
  Capture held;
  {
    Capture::Scope open(held);
    MLOG("first %d", 1);
    std::thread([] { MLOG("other thread"); }).join();
    MLOG("second %s", "line");
  }
  MLOG("after");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].ends_with(": other thread\n")) << lines[0];
  EXPECT_TRUE(lines[1].ends_with(": after\n"));
  held.Release();
  SetSink(nullptr);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_TRUE(lines[2].ends_with(": first 1\n")) << lines[2];
  EXPECT_TRUE(lines[3].ends_with(": second line\n"));
}

}  // namespace
}  // namespace morvane::log
