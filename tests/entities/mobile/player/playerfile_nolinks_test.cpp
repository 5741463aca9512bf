// Player files on a file system without hard links. This test program replaces the C
// library's link() with one that fails as such a file system does, so that every Save
// in it meets one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <string>

#include "entities/mobile/player/player.h"
#include "entities/mobile/player/player_fixture.h"
#include "entities/mobile/player/playerfile.h"
#include "server/init.h"
#include "utils/recordjar/encoder.h"

namespace {
// The errno link() fails with; 0 lets it through to the system.
std::atomic<int> linkErrno{0};
}  // namespace

extern "C" int link(const char* from, const char* to) noexcept {
  if (const int e = linkErrno.load()) {
    errno = e;
    return -1;
  }
  return static_cast<int>(::syscall(SYS_linkat, AT_FDCWD, from, AT_FDCWD, to, 0));
}

// renameat2 as the system has it, counted; with renameErrno set, it fails so instead.
std::atomic<int> renames{0};
std::atomic<int> renameErrno{0};

extern "C" int renameat2(int fromDir, const char* from, int toDir, const char* to,
                         unsigned int flags) noexcept {
  if (flags == RENAME_NOREPLACE) ++renames;
  if (const int e = renameErrno.load()) {
    errno = e;
    return -1;
  }
  return static_cast<int>(::syscall(SYS_renameat2, fromDir, from, toDir, to, flags));
}

namespace morvane::player {
namespace {

namespace fs = std::filesystem;

// Without hard links the whole file is moved to its name by a rename that never replaces
// (a crash cannot leave a partial player file); only where that is missing too is the
// final name written in place.
TEST(PlayerFileWithoutHardLinksTest, SaveMovesTheWholeFileIntoPlace) {
  server::Initialise();
  for (const int missing : {0, EINVAL}) {
    const fs::path dir = test::UseDataDir("morvane-rename-" + std::to_string(::getpid()));
    linkErrno = EPERM;
    renameErrno = missing;
    renames = 0;
    recordjar::Record first = test::PlayerRecord("ivy@example.com", "ivy-password", "Ivy");
    const Error err = Save(recordjar::Encoder(first));
    ASSERT_TRUE(err.ok()) << missing << ": " << err.String();
    EXPECT_EQ(renames.load(), 1) << missing;
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "players"), {}), 1);
    EXPECT_TRUE(Load(HashAccount("ivy@example.com"), "ivy-password").second.ok()) << missing;
    recordjar::Record second = test::PlayerRecord("ivy@example.com", "other-password", "Eve");
    EXPECT_EQ(Save(recordjar::Encoder(second)).Errno(), EEXIST) << missing;
    EXPECT_TRUE(Load(HashAccount("ivy@example.com"), "ivy-password").second.ok()) << missing;
    linkErrno = 0;
    renameErrno = 0;
    test::DropDataDir(dir);
  }
}

// Account creation failed on every such file system: Save published the file with link().
TEST(PlayerFileWithoutHardLinksTest, SaveCreatesTheFileExclusivelyInstead) {
  server::Initialise();
  for (const int e : {EPERM, EOPNOTSUPP}) {
    const fs::path dir = test::UseDataDir("morvane-nolinks-" + std::to_string(::getpid()));
    linkErrno = e;
    recordjar::Record first = test::PlayerRecord("ivy@example.com", "ivy-password", "Ivy");
    const Error err = Save(recordjar::Encoder(first));
    ASSERT_TRUE(err.ok()) << e << ": " << err.String();
    const fs::path file = dir / "players" / (HashAccount("ivy@example.com") + ".mrj");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0007, 0u);
    EXPECT_EQ(st.st_mode & 0600, 0600u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "players"), {}), 1)
        << "no temporary file left";
    auto [p, loadErr] = Load(HashAccount("ivy@example.com"), "ivy-password");
    EXPECT_TRUE(loadErr.ok()) << loadErr.String();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->Name(), "Ivy");

    // The account exists: a second Save fails as with links, and changes nothing.
    recordjar::Record second = test::PlayerRecord("ivy@example.com", "other-password", "Eve");
    EXPECT_EQ(Save(recordjar::Encoder(second)).Errno(), EEXIST);
    EXPECT_TRUE(Load(HashAccount("ivy@example.com"), "ivy-password").second.ok());
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "players"), {}), 1);
    linkErrno = 0;
    test::DropDataDir(dir);
  }
}

}  // namespace
}  // namespace morvane::player
