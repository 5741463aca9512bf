/*
 * Checks how InputRecords cuts a buffer: a record ends just after a line feed or on reaching the
 * given size, whichever comes first.
 */
#include "gateway/input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morvane::gateway {
namespace {

using Records = std::vector<std::string_view>;

TEST(InputRecordsTest, CutsAtLineFeedsAndAtTheBufferSize) {
  EXPECT_EQ(InputRecords("", 8), Records{});
  EXPECT_EQ(InputRecords("look", 8), Records{"look"});
  EXPECT_EQ(InputRecords("look\r\n", 8), Records{"look\r\n"});
  EXPECT_EQ(InputRecords("n\ns\n\nup", 8), (Records{"n\n", "s\n", "\n", "up"}));
  // The ten letters are cut after 4 and 8 bytes, and the line feed then ends the third record
  // early.
  EXPECT_EQ(InputRecords("abcdefghij\nk", 4), (Records{"abcd", "efgh", "ij\n", "k"}));
  EXPECT_EQ(InputRecords("abcd", 4), Records{"abcd"});
  EXPECT_EQ(InputRecords("abc", 0), Records{});
}

}  // namespace
}  // namespace morvane::gateway
