// The settings search and the settings log of the real server binary.
//
// The harness starts the binary with a bare program name in a temporary directory D, so
// its search paths are D, D/data, D/data (the program's directory is D too), D/../data
// and D/../src/morvane/data. A test that must not let the server listen on the built-in
// port 4001 puts a named pipe among the data files: opening it blocks the loader, so the
// server never gets to its listener, and the test kills it.
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "e2e/harness.h"

namespace morvane::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The messages of the log lines written by the given source files, in order.
std::vector<std::string> messagesFrom(const std::string& log,
                                      std::initializer_list<std::string_view> files) {
  std::vector<std::string> out;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    for (std::string_view file : files) {
      const std::string tag = " " + std::string(file) + ":";
      const std::size_t at = line.find(tag);
      if (at == std::string::npos) continue;
      const std::size_t msg = line.find(": ", at + tag.size());
      if (msg != std::string::npos) out.push_back(line.substr(msg + 2));
    }
  }
  return out;
}

void write(const fs::path& path, std::string_view content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// Settings that end the search: no data file, a free port, statistics off.
std::string settings(int port, std::string_view more = "") {
  return "Listen.Port: " + std::to_string(port) + "\nStats.Rate: 0\n" + std::string(more);
}

std::string checking(const fs::path& dir) { return "Checking for config.mrj in: " + dir.string(); }

class ConfigE2E : public ::testing::Test {
 protected:
  ConfigE2E() : server_(noSettings()) {}

  static ServerOptions noSettings() {
    ServerOptions o;
    o.writeConfig = false;
    o.playersDir = false;
    return o;
  }

  // The directory as the server sees it from its working directory.
  fs::path dir() const { return fs::canonical(server_.Dir()); }

  // Launches the server and waits until it has read its settings and listed its data.
  void launchAndWaitForData() {
    ASSERT_TRUE(server_.Launch());
    ASSERT_TRUE(server_.WaitForLog("Processing data files: ")) << server_.Log();
  }

  Server server_;
};

TEST_F(ConfigE2E, NoSettingsFileAnywhereLogsOneCheckPerSearchPath) {
  const fs::path d = dir();
  for (const fs::path& outside : {d / "../data/config.mrj", d / "../src/morvane/data/config.mrj"}) {
    if (fs::exists(outside)) GTEST_SKIP() << "a settings file lies outside the test: " << outside;
  }
  ASSERT_EQ(::mkfifo((d / "block.mrj").c_str(), 0600), 0);
  launchAndWaitForData();
  EXPECT_THAT(
      messagesFrom(server_.Log(), {"config.cpp", "loader.cpp"}),
      ElementsAre(checking(d), checking(d / "data"), checking(d / "data"),
                  checking(d.string() + "/../data"), checking(d.string() + "/../src/morvane/data"),
                  "Processing data files: 1 found"))
      << server_.Log();
}

TEST_F(ConfigE2E, FileWithOnlyListenPortGivesTypedZeroValues) {
  const fs::path d = dir();
  write(d / "config.mrj", "Listen.Port: " + std::to_string(FreePort()) + "\n");
  launchAndWaitForData();
  const std::vector<std::string> got = messagesFrom(server_.Log(), {"config.cpp", "decoder.cpp"});
  ASSERT_EQ(got.size(), 14u) << server_.Log();
  EXPECT_EQ(got[0], checking(d));
  EXPECT_EQ(got[1], "Using: " + (d / "config.mrj").string());
  EXPECT_THAT(std::vector<std::string>(got.begin() + 2, got.begin() + 7),
              ElementsAre("Property \"listen.address\" not found. Defaulting to empty string",
                          "Property \"mem.profile.rate\" not found. Defaulting to zero",
                          "Property \"stats.rate\" not found. Defaulting to zero",
                          "Property \"account.id.min\" not found. Defaulting to zero",
                          "Property \"account.password.min\" not found. Defaulting to zero"));
  EXPECT_EQ(got[7], "listen.address: ");
  EXPECT_THAT(got[8], ::testing::StartsWith("listen.port: "));
  EXPECT_THAT(std::vector<std::string>(got.begin() + 9, got.end()),
              ElementsAre("mem.profile.rate: 0", "stats.rate: 0", "data.dir: " + d.string() + "/",
                          "account.id.min: 0", "account.password.min: 0"));
}

TEST_F(ConfigE2E, DataDirIsTakenRelativeToTheSettingsFile) {
  const fs::path d = dir();
  write(d / "config.mrj", "Listen.Port: " + std::to_string(FreePort()) +
                              "\nData.Dir: world\nStats.Rate: 1h\nAccount.Id.Min: 4\n"
                              "Account.Password.Min: 6\nMem.Profile.Rate: 1024\n");
  write(d / "world" / "zone.mrj", "Type: thing\nRef: stone\nName: a stone\n");
  launchAndWaitForData();
  ASSERT_TRUE(server_.WaitForLog("Init: a stone (THING, STONE)")) << server_.Log();
  const std::vector<std::string> got = messagesFrom(server_.Log(), {"config.cpp", "loader.cpp"});
  ASSERT_EQ(got.size(), 11u) << server_.Log();
  EXPECT_THAT(std::vector<std::string>(got.begin() + 5, got.end()),
              ElementsAre("stats.rate: 1h0m0s", "data.dir: " + (d / "world").string() + "/",
                          "account.id.min: 4", "account.password.min: 6",
                          "Processing data files: 1 found", "Loading data file: zone.mrj"));
  EXPECT_EQ(got[4], "mem.profile.rate: 1024");
}

TEST_F(ConfigE2E, FirstSettingsFileInSearchOrderWins) {
  const fs::path d = dir();
  write(d / "config.mrj", settings(FreePort(), "Account.Id.Min: 3\n"));
  write(d / "data" / "config.mrj", settings(FreePort(), "Account.Id.Min: 99\n"));
  launchAndWaitForData();
  const std::vector<std::string> got = messagesFrom(server_.Log(), {"config.cpp"});
  ASSERT_EQ(got.size(), 9u) << server_.Log();
  EXPECT_EQ(got[0], checking(d));
  EXPECT_EQ(got[1], "Using: " + (d / "config.mrj").string());
  EXPECT_EQ(got[7], "account.id.min: 3");
}

TEST_F(ConfigE2E, UnopenableSettingsFileIsLoggedAndTheSearchGoesOn) {
  // Permission bits do not stop root, so the first file is a symbolic link to itself,
  // which nobody can open.
  const fs::path d = dir();
  fs::create_symlink("config.mrj", d / "config.mrj");
  write(d / "data" / "config.mrj", settings(FreePort(), "Data.Dir: ..\n"));
  launchAndWaitForData();
  const std::vector<std::string> got = messagesFrom(server_.Log(), {"config.cpp"});
  ASSERT_EQ(got.size(), 11u) << server_.Log();
  EXPECT_THAT(std::vector<std::string>(got.begin(), got.begin() + 4),
              ElementsAre(checking(d),
                          "Error checking for config.mrj: open " + (d / "config.mrj").string() +
                              ": Too many levels of symbolic links",
                          checking(d / "data"), "Using: " + (d / "data" / "config.mrj").string()));
  EXPECT_EQ(got[8], "data.dir: " + d.string() + "/");
}

}  // namespace
}  // namespace morvane::e2e
