/*
 * Pins how paths are cleaned, joined, split and made absolute as plain text; the AbsPath checks
 * state their expected values through JoinPath and CleanPath, so a fault in those shows up there
 * too.
 */
#include "utils/recordjar/paths.h"

#include <unistd.h>

#include <gtest/gtest.h>

namespace morvane::recordjar {
namespace {

TEST(CleanPath, ResolvesLexically) {
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"", "."},
      {".", "."},
      {"/", "/"},
      {"//a//b/", "/a/b"},
      {"a/./b/.", "a/b"},
      {"a/b/../c", "a/c"},
      {"a/../..", ".."},
      {"../../x", "../../x"},
      {"/../..", "/"},
      {"/a/../../b", "/b"},
      {"a/..", "."},
      {"./a/", "a"},
      {"/x/bin/../data", "/x/data"},
  };
  // A ".." removes the name before it, so "a/../.." loses "a" to the first and keeps the second;
  // above the root there is nothing to remove and it is dropped.
  for (const auto& c : cases) EXPECT_EQ(CleanPath(c.in), c.want) << c.in;
}

TEST(Paths, JoinBaseAndDir) {
  EXPECT_EQ(JoinPath("/srv/data", "*.mrj"), "/srv/data/*.mrj");
  // An absolute second part is still appended; it does not replace the base.
  EXPECT_EQ(JoinPath("/srv/data/", "/etc/x"), "/srv/data/etc/x");
  EXPECT_EQ(JoinPath("", "x"), "x");
  EXPECT_EQ(JoinPath("a", ""), "a");
  EXPECT_EQ(BaseName("/srv/data/zone.mrj"), "zone.mrj");
  EXPECT_EQ(BaseName("zone.mrj/"), "zone.mrj");
  EXPECT_EQ(BaseName("///"), "/");
  EXPECT_EQ(BaseName(""), ".");
  EXPECT_EQ(DirName("/srv/data/*.mrj"), "/srv/data");
  EXPECT_EQ(DirName("*.mrj"), ".");
  EXPECT_EQ(DirName("/x"), "/");
}

TEST(Paths, AbsPathUsesTheWorkingDirectory) {
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  Error err;
  // "sub" need not exist, since ".." is resolved in the text.
  EXPECT_EQ(AbsPath("sub/../data", err), JoinPath(cwd, "data"));
  EXPECT_TRUE(err.ok());
  EXPECT_EQ(AbsPath("/a/./b//", err), "/a/b");
  EXPECT_EQ(AbsPath(".", err), CleanPath(cwd));
}

}  // namespace
}  // namespace morvane::recordjar
