/*
 * Writes small settings files into a temporary directory, points the search paths at them, calls
 * Read and compares the resulting values and log lines with exact expectations. Settings and
 * search paths belong to the whole process, so the fixture saves the paths and resets the defaults
 * around each test. The paths and the log capture must be in place before Read, because the search
 * and its logging happen during that call. A key can end up with the file's value, a typed zero or
 * a built-in default, and much of the checking is about which of the three applies.
 */
#include "utils/config/config.h"

#include <stdlib.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "utils/profile/profile.h"
#include "utils/recordjar/log_capture.h"
#include "utils/recordjar/paths.h"

namespace morvane::config {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Gives an empty string when getcwd fails, for instance when the path does not fit the buffer.
std::string cwd() {
  char buf[4096];
  return ::getcwd(buf, sizeof buf) ? buf : "";
}

class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = ::testing::TempDir() + "/config_test.XXXXXX";
    // mkdtemp overwrites the six X characters in place, so it needs the string's own writable
    // buffer; afterwards tmpl holds the real path.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    // The temporary directory's name may end in a slash, which would leave a double one in the
    // path. Expected values are built from dir_ by plain joining, so it has to be clean already.
    dir_ = recordjar::CleanPath(tmpl);
    // The paths are saved before a test replaces them, so that TearDown can put back what the
    // process had.
    saved_ = SearchPaths();
    ResetDefaults();
  }
  void TearDown() override {
    SetSearchPaths(saved_);
    ResetDefaults();
    fs::remove_all(dir_);
  }
  // A subdirectory of the test directory, created.
  std::string sub(const std::string& name) {
    fs::create_directories(dir_ + "/" + name);
    return dir_ + "/" + name;
  }
  // Replaces earlier content, which lets a loop rewrite the same file. The temporary stream closes
  // at the end of the statement, so the content is on file before Read opens it.
  static void write(const std::string& path, std::string_view content) {
    std::ofstream(path, std::ios::binary) << content;
  }

  std::string dir_;
  std::vector<std::string> saved_;
};

TEST_F(ConfigTest, SearchPathsFollowTheWorkingAndProgramDirectories) {
  const std::string here = cwd();
  Init("morvane");  // a bare name stands for the working directory
  // The program directory equals the working directory here, so "/data" appears twice: duplicates
  // are kept, not merged.
  EXPECT_THAT(SearchPaths(), ElementsAre(here, here + "/data", here + "/data", here + "/../data",
                                         here + "/../src/morvane/data"));
  // The program's directory is made absolute and cleaned, "./build/../bin" becoming "/bin" under
  // the working directory. The ".." in the suffixes added to it afterwards stays as written.
  Init("./build/../bin/morvane");
  EXPECT_THAT(SearchPaths(), ElementsAre(here, here + "/data", here + "/bin", here + "/bin/data",
                                         here + "/bin/../data", here + "/bin/../src/morvane/data"));
  Init("/opt/mud/bin/morvane");
  EXPECT_THAT(SearchPaths(),
              ElementsAre(here, here + "/data", "/opt/mud/bin", "/opt/mud/bin/data",
                          "/opt/mud/bin/../data", "/opt/mud/bin/../src/morvane/data"));
  // The data directory ends in one slash. When the working directory is the root, its clean path
  // is already that slash and adding another would make the expectation wrong.
  EXPECT_EQ(DataDir(), recordjar::CleanPath(here) + (here == "/" ? "" : "/"));
}

TEST_F(ConfigTest, FullSettingsFileSetsAndLogsEveryValue) {
  const std::string d = sub("etc");
  // Only the first record with fields is used: the port stays 4100 although a later record says 9.
  // "../world" is taken from the directory of the settings file, so it leads out of etc to a
  // sibling.
  write(d + "/config.mrj",
        "// settings\n%%\nListen.Address: ::1\nListen.Port: 4100\nData.Dir: ../world\n"
        "Stats.Rate: 1h\nMem.Profile.Rate: 4096\nAccount.Id.Min: 3\n"
        "Account.Password.Min: 12\n%%\nListen.Port: 9\n");
  // The first directory has no file and costs one log line. The second has one, which ends the
  // search, so the third is never checked.
  SetSearchPaths({dir_ + "/none", d, dir_});
  testing::LogCapture log;
  Read();
  // Values are logged in a fixed order, not that of the file: Stats.Rate is written before
  // Mem.Profile.Rate but logged after it. Durations are spelled out, so 1h appears as 1h0m0s.
  EXPECT_THAT(log.Lines(),
              ElementsAre("Checking for config.mrj in: " + dir_ + "/none",
                          "Checking for config.mrj in: " + d, "Using: " + d + "/config.mrj",
                          "listen.address: ::1", "listen.port: 4100", "mem.profile.rate: 4096",
                          "stats.rate: 1h0m0s", "data.dir: " + dir_ + "/world/",
                          "account.id.min: 3", "account.password.min: 12"));
  EXPECT_EQ(ListenAddress(), "::1");
  EXPECT_EQ(ListenPort(), "4100");
  EXPECT_EQ(DataDir(), dir_ + "/world/");
  EXPECT_EQ(StatsRate(), 1h);
  EXPECT_EQ(MemProfileRate(), 4096);
  EXPECT_EQ(profile::HeapSampleRate(), 4096) << "the rate is applied at once";
  EXPECT_EQ(AccountIdMin(), 3);
  EXPECT_EQ(AccountPasswordMin(), 12);
}

// One setting in the file is enough to drop the built-in defaults of these keys: the stats rate
// becomes 0 instead of five minutes, and the account minimums 0 instead of 10.
TEST_F(ConfigTest, MissingKeysTakeTheirTypedZeroValue) {
  write(dir_ + "/config.mrj", "Listen.Port: 4002\n");
  SetSearchPaths({dir_});
  testing::LogCapture log;
  Read();
  EXPECT_EQ(ListenAddress(), "");
  EXPECT_EQ(ListenPort(), "4002");
  EXPECT_EQ(StatsRate(), 0ns);
  // Zero is different from no value at all: with no setting read, the rate is nullopt and heap
  // sampling keeps its own default rate.
  EXPECT_EQ(MemProfileRate(), 0) << "set, and off";
  EXPECT_EQ(profile::HeapSampleRate(), 0);
  EXPECT_EQ(AccountIdMin(), 0);
  EXPECT_EQ(AccountPasswordMin(), 0);
  EXPECT_EQ(DataDir(), dir_ + "/");
  // The lines about missing keys all come before the values. The data directory has no such line,
  // since without a setting it is the directory of the file.
  EXPECT_THAT(
      log.Lines(),
      ElementsAre("Checking for config.mrj in: " + dir_, "Using: " + dir_ + "/config.mrj",
                  "Property \"listen.address\" not found. Defaulting to empty string",
                  "Property \"mem.profile.rate\" not found. Defaulting to zero",
                  "Property \"stats.rate\" not found. Defaulting to zero",
                  "Property \"account.id.min\" not found. Defaulting to zero",
                  "Property \"account.password.min\" not found. Defaulting to zero",
                  "listen.address: ", "listen.port: 4002", "mem.profile.rate: 0", "stats.rate: 0",
                  "data.dir: " + dir_ + "/", "account.id.min: 0", "account.password.min: 0"));
}

TEST_F(ConfigTest, GameKeysAreReadAndLoggedOnlyWhenPresent) {
  write(dir_ + "/config.mrj",
        "Listen.Port: 1\nGame.Staff: ann  Bob\nGame.StaffOnlyProfiling: Yes\n"
        "Game.WhoListsSelf: maybe\n");
  SetSearchPaths({dir_});
  testing::LogCapture log;
  Read();
  EXPECT_THAT(Staff(), ElementsAre("ANN", "BOB"));
  EXPECT_TRUE(StaffOnlyProfiling());
  EXPECT_FALSE(WhoListsSelf());
  const std::vector<std::string>& lines = log.Lines();
  // Taking the last four lines of a shorter log would step before its beginning, so the test has
  // to stop here if lines are missing.
  ASSERT_GE(lines.size(), 4u);
  // A value that cannot be read as a yes or no is reported, and the line with the value actually
  // in force still follows.
  EXPECT_THAT(std::vector<std::string>(lines.end() - 4, lines.end()),
              ElementsAre("game.staff: ANN BOB", "game.staffonlyprofiling: true",
                          "Ignoring invalid value for game.wholistsself: \"maybe\"",
                          "game.wholistsself: false"));

  // Without the keys (and before any file) nobody is staff and WHO is as it always was.
  ResetDefaults();
  EXPECT_TRUE(Staff().empty());
  EXPECT_FALSE(StaffOnlyProfiling());
  EXPECT_FALSE(WhoListsSelf());
}

// A number outside what a key accepts is refused with a line naming the key, the text
// and the range, and the key keeps its built-in default.
TEST_F(ConfigTest, ValuesOutsideTheirRangeAreLoggedAndKeepTheDefault) {
  write(dir_ + "/config.mrj",
        "Listen.Port: 1\nConnections.Max: -3\nLogin.Delay: -1s\nState.Flush.Interval: 48h\n"
        "Login.Timeout: 2m\n");
  SetSearchPaths({dir_});
  testing::LogCapture log;
  Read();
  EXPECT_EQ(ConnectionsMax(), 0);
  EXPECT_EQ(LoginDelay(), 0s);
  // The one second tells the default apart from zero: 48h is over the limit of 24h, and the key
  // falls back to 1s. The two refused keys above have a default of zero, so they could not show
  // the difference.
  EXPECT_EQ(StateFlushInterval(), 1s);
  EXPECT_EQ(LoginTimeout(), 2min) << "a value in range is taken";
  const std::vector<std::string>& lines = log.Lines();
  for (const char* want :
       {"Ignoring invalid value for connections.max: \"-3\" (0 to 1000000)", "connections.max: 0",
        "Ignoring invalid value for login.delay: \"-1s\" (0 to 24h0m0s)", "login.delay: 0",
        "Ignoring invalid value for state.flush.interval: \"48h\" (0 to 24h0m0s)",
        "state.flush.interval: 1s", "login.timeout: 2m0s"}) {
    EXPECT_THAT(lines, ::testing::Contains(std::string(want)));
  }
}

TEST_F(ConfigTest, TelnetKeysAreReadAndLoggedOnlyWhenPresent) {
  write(dir_ + "/config.mrj",
        "Listen.Port: 1\nTelnet.Negotiate: on\nMssp.Contact:  admin@example.com \n"
        "Mssp.Crawl.Delay: -1\n");
  SetSearchPaths({dir_});
  testing::LogCapture log;
  Read();
  EXPECT_TRUE(TelnetNegotiate());
  using Field = std::pair<std::string, std::string>;
  // The field name is the key without its prefix, upper-cased and with dots turned into spaces:
  // Crawl.Delay becomes "CRAWL DELAY". Values stay text, with the blanks around them trimmed, so
  // -1 is not checked as a number.
  EXPECT_THAT(MsspFields(),
              ElementsAre(Field{"CONTACT", "admin@example.com"}, Field{"CRAWL DELAY", "-1"}));
  const std::vector<std::string>& lines = log.Lines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_THAT(std::vector<std::string>(lines.end() - 3, lines.end()),
              ElementsAre("telnet.negotiate: true", "mssp.contact: admin@example.com",
                          "mssp.crawl.delay: -1"));
  // Missing, negotiation is off: the plain byte stream.
  ResetDefaults();
  EXPECT_FALSE(TelnetNegotiate());
  EXPECT_TRUE(MsspFields().empty());
}

// A leading slash does not make the path absolute: "/srv/world//" still lands under the directory
// of the settings file. An empty value and a missing line both give that directory itself, and
// each result ends in exactly one slash.
TEST_F(ConfigTest, DataDirIsRelativeToTheSettingsFile) {
  const struct {
    const char* field;  // the Data.Dir line, or null for none
    std::string want;
  } cases[] = {
      {"Data.Dir: data", dir_ + "/data/"},
      {"Data.Dir: .", dir_ + "/"},
      {"Data.Dir:", dir_ + "/"},
      {nullptr, dir_ + "/"},
      {"Data.Dir: /srv/world//", dir_ + "/srv/world/"},
      {"Data.Dir: a/./b/../c", dir_ + "/a/c/"},
  };
  for (const auto& c : cases) {
    write(dir_ + "/config.mrj", std::string("Listen.Port: 1\n") + (c.field ? c.field : ""));
    SetSearchPaths({dir_});
    testing::LogCapture log;
    Read();
    EXPECT_EQ(DataDir(), c.want) << (c.field ? c.field : "(none)");
    EXPECT_THAT(log.Lines(), ::testing::Contains("data.dir: " + c.want));
  }
}

TEST_F(ConfigTest, FileWithoutSettingsKeepsTheBuiltInDefaults) {
  const std::string empty = sub("empty");
  const std::string comments = sub("comments");
  const std::string directory = sub("directory");
  write(empty + "/config.mrj", "");
  write(comments + "/config.mrj", "// nothing\n%%\n%%\n");
  // A directory can be opened but not read, so "Using" is logged before the error appears.
  fs::create_directory(directory + "/config.mrj");
  const struct {
    std::string path;
    std::string line;
  } cases[] = {
      {empty, "No settings found in " + empty + "/config.mrj. Using built-in defaults"},
      {comments, "No settings found in " + comments + "/config.mrj. Using built-in defaults"},
      {directory, "Error reading settings: read " + directory +
                      "/config.mrj: Is a directory. Using built-in defaults"},
  };
  for (const auto& c : cases) {
    // The second path holds a usable file with port 1. The port staying 4001 shows that a file
    // once opened ends the search, even if nothing could be read from it.
    SetSearchPaths({c.path, dir_});
    write(dir_ + "/config.mrj", "Listen.Port: 1\n");  // never reached
    testing::LogCapture log;
    Read();
    // The match is exact: after the third line no values are logged.
    EXPECT_THAT(log.Lines(), ElementsAre("Checking for config.mrj in: " + c.path,
                                         "Using: " + c.path + "/config.mrj", c.line));
    EXPECT_EQ(ListenAddress(), "127.0.0.1");
    EXPECT_EQ(ListenPort(), "4001");
    EXPECT_EQ(StatsRate(), 5min);
    EXPECT_EQ(MemProfileRate(), std::nullopt);
    EXPECT_EQ(AccountIdMin(), 10);
    EXPECT_EQ(AccountPasswordMin(), 10);
  }
}

TEST_F(ConfigTest, UnopenableFileIsLoggedAndTheSearchGoesOn) {
  // Permission bits do not stop root; a symbolic link loop fails to open for everyone.
  const std::string loop = sub("loop");
  // The target is relative and names the link itself, so following it never ends and the open
  // fails.
  fs::create_symlink("config.mrj", loop + "/config.mrj");
  const std::string good = sub("good");
  write(good + "/config.mrj", "Listen.Port: 4444\n");
  SetSearchPaths({loop, good});
  testing::LogCapture log;
  Read();
  ASSERT_GE(log.Lines().size(), 4u);
  // Only the first four lines are compared, because the values read from the good file are logged
  // after them.
  EXPECT_THAT(std::vector<std::string>(log.Lines().begin(), log.Lines().begin() + 4),
              ElementsAre("Checking for config.mrj in: " + loop,
                          "Error checking for config.mrj: open " + loop +
                              "/config.mrj: Too many levels of symbolic links",
                          "Checking for config.mrj in: " + good, "Using: " + good + "/config.mrj"));
  EXPECT_EQ(ListenPort(), "4444");
}

TEST_F(ConfigTest, NoFileAnywhereLogsOnlyTheChecks) {
  // The same directory is given twice and checked twice, so the search does not skip repeats.
  SetSearchPaths({dir_ + "/a", dir_ + "/b", dir_ + "/a"});
  testing::LogCapture log;
  Read();
  EXPECT_THAT(log.Lines(), ElementsAreArray({"Checking for config.mrj in: " + dir_ + "/a",
                                             "Checking for config.mrj in: " + dir_ + "/b",
                                             "Checking for config.mrj in: " + dir_ + "/a"}));
  EXPECT_EQ(ListenPort(), "4001");
  EXPECT_EQ(DataDir(), recordjar::CleanPath(cwd()) + "/");
  EXPECT_EQ(MemProfileRate(), std::nullopt);
  EXPECT_EQ(profile::HeapSampleRate(), profile::kDefaultHeapSampleRate);
}

}  // namespace
}  // namespace morvane::config
