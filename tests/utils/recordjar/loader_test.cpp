/*
 * Runs LoadDir and LoadFile on files written to a temporary directory, and checks what they log,
 * keep and leave out. A record's Type picks the registered class to create, Unmarshal fills the
 * object, and Init follows. Loaded objects stay alive after the load, so the tests compare
 * liveThings with a reading taken beforehand and do not expect a fixed count.
 */
#include "utils/recordjar/loader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "entities/is/nameable.h"
#include "utils/journal/journal.h"
#include "utils/recordjar/log_capture.h"
#include "utils/recordjar/paths.h"

namespace morvane::recordjar {
namespace {

namespace fs = std::filesystem;
using namespace std::string_view_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

// Counts live objects, so a test can see that loaded objects are kept. Files load on
// several threads at once.
std::atomic<int> liveThings = 0;

// The constructor and destructor keep the count, so it tells how many objects somebody still owns.
class Thing : public virtual Unmarshaler, public virtual is::Nameable {
 public:
  Thing() { ++liveThings; }
  ~Thing() override { --liveThings; }
  void Unmarshal(const Decoder& d) override { name_ = d.String("name"); }
  void Init(const Decoder&, const Refs&) override {}
  const std::string& Name() const override { return name_; }

 private:
  std::string name_;
};

// A kind that enters a list shared beyond its file, in load order, as start locations
// do; and one that fails as an allocation can.
std::vector<std::string> listed;

class Listed : public Thing {
 public:
  void Unmarshal(const Decoder& d) override {
    Thing::Unmarshal(d);
    // With a journal open, the push waits for the replay, so it can still be discarded if the file
    // fails later. The name is captured by value so that the effect does not depend on this object
    // when it runs.
    journal::InOrder([name = Name()] { listed.push_back(name); });
  }
};

class Failing : public Thing {
 public:
  // Throws in the middle of a file, when records before this one may already have handed over
  // their effects.
  void Unmarshal(const Decoder&) override { throw std::bad_alloc(); }
};

class LoaderTest : public ::testing::Test {
 protected:
  // Registered once for the suite, as the types stay registered from one test to the next.
  static void SetUpTestSuite() {
    testing::LogCapture quiet;
    RegisterUnmarshaler<Thing>("thing", "loader_test::Thing");
    RegisterUnmarshaler<Listed>("listed", "loader_test::Listed");
    RegisterUnmarshaler<Failing>("failing", "loader_test::Failing");
  }
  void SetUp() override {
    std::string tmpl = ::testing::TempDir() + "/loader_test.XXXXXX";
    // mkdtemp writes the final name over the X's, so it needs the string's own writable buffer.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = CleanPath(tmpl);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Binary mode and the view's own length let zero bytes and line ends reach the file unchanged.
  void write(const std::string& name, std::string_view content) {
    std::ofstream(dir_ + "/" + name, std::ios::binary) << content;
  }

  std::string dir_;
};

TEST_F(LoaderTest, LoadsDataFilesInNameOrderAndSkipsTheSettingsFile) {
  write("config.mrj", "Listen.Port: 4001\n%%\n");
  write("b.mrj", "Type: thing\nRef: lamp\nName: a lamp\n%%\n");
  write("a.mrj", "Type: thing\nRef: hall\nName: a hall\n%%\nType: door\n%%\n");
  // None of the next three files is loaded: the suffix must be .mrj in lower case, and
  // subdirectories are not entered.
  write("c.MRJ", "Type: thing\nName: not loaded\n");
  write("notes.txt", "Type: thing\n");
  fs::create_directory(dir_ + "/sub");
  std::ofstream(dir_ + "/sub/deep.mrj") << "Type: thing\nName: not loaded\n";

  const int before = liveThings;
  testing::LogCapture log;
  LoadDir(dir_ + "//./");
  // The three found are a.mrj, b.mrj and config.mrj: the settings file is counted, then passed
  // over in its turn. Init runs once the records of a file have been read, so the error for DOOR
  // comes before the hall's Init. That error costs only its own record.
  EXPECT_THAT(log.Lines(),
              ElementsAre("Processing data files: 3 found", "Loading data file: a.mrj",
                          "Loaded: THING (HALL)",
                          "Error unmarshaling: Unknow type, unmarshaler not registered: DOOR",
                          "Init: a hall (THING, HALL)",
                          "Property \"ref\" not found. Defaulting to empty string",
                          "Loading data file: b.mrj", "Loaded: THING (LAMP)",
                          "Init: a lamp (THING, LAMP)", "Ignoring configuration file: config.mrj"));
  EXPECT_EQ(liveThings, before + 2) << "loaded objects live on";
}

TEST_F(LoaderTest, DirectoryWithoutDataFilesOrMissing) {
  testing::LogCapture log;
  LoadDir(dir_);
  LoadDir(dir_ + "/no/such/dir");
  write("plain-file", "");
  LoadDir(dir_ + "/plain-file");
  // An empty directory, a missing one and a path that is a plain file all count as zero files, not
  // as failures.
  EXPECT_THAT(log.Lines(),
              ElementsAre("Processing data files: 0 found", "Processing data files: 0 found",
                          "Processing data files: 0 found"));
}

TEST_F(LoaderTest, UnlistableDirectoryIsLogged) {
  // Permission bits do not stop root, so use a failure that holds for everyone: a
  // name too long for the platform.
  const std::string tooLong = dir_ + "/" + std::string(300, 'x');
  testing::LogCapture log;
  LoadDir(tooLong);
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_EQ(log.Lines()[0], "Failed to find data files: open " + tooLong + ": File name too long");
}

TEST_F(LoaderTest, BadFilesAreLoggedAndLoadingGoesOn) {
  // The bad files are named to sort before e-good.mrj, so loading that one shows that the loader
  // got past them all.
  fs::create_directory(dir_ + "/a-directory.mrj");
  fs::create_symlink("b-loop.mrj", dir_ + "/b-loop.mrj");  // opening it fails, even for root
  write("c-empty.mrj", "");
  // The sv suffix keeps the literal's full length; as a plain C string it would end at the first
  // zero byte.
  std::string garbage("\xFF\xFE garbage without colon\n\0\0: \xC3\n%%\n%%%%\n::::\n//x\n%%\n"sv);
  garbage += "Type: thing\nName: big\nBlob: " + std::string(1 << 20, '\0') + "\n%%\n";
  write("d-garbage.mrj", garbage);
  write("e-good.mrj", "Type: thing\nName: survivor\nRef: s\n");

  testing::LogCapture log;
  LoadDir(dir_);
  const std::vector<std::string>& lines = log.Lines();
  // Stops the test here if lines are missing, since the indexes below would run past the end.
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines[0], "Processing data files: 5 found");
  EXPECT_EQ(lines[1], "Loading data file: a-directory.mrj");
  // A directory can be opened but not read, so its loading line comes first. The looping link
  // below already fails to open and gets no such line.
  EXPECT_EQ(lines[2],
            "Failed to load data file: read " + dir_ + "/a-directory.mrj: Is a directory");
  EXPECT_EQ(lines[3], "Failed to open data file: open " + dir_ +
                          "/b-loop.mrj: Too many levels of symbolic links");
  EXPECT_EQ(lines[4], "Loading data file: c-empty.mrj");
  EXPECT_EQ(lines[5], "Loading data file: d-garbage.mrj");
  EXPECT_THAT(lines, Contains(::testing::StartsWith("Error unmarshaling: No type specified: ")));
  EXPECT_THAT(lines, Contains("Loading data file: e-good.mrj"));
  EXPECT_EQ(lines.back(), "Init: survivor (THING, S)");
}

// A data file that throws part-way loses its objects, and with them every effect it had
// on shared state: nothing may keep referring to what is gone, on one worker or more.
TEST_F(LoaderTest, AFileThatThrowsLeavesNoEffects) {
  // The record first is unmarshaled before the failing one throws, so its effect is already
  // waiting and has to be dropped.
  write("a.mrj", "Type: listed\nName: first\n%%\nType: failing\nName: bad\n%%\n");
  write("b.mrj", "Type: listed\nName: second\n%%\n");
  for (const unsigned workers : {1u, 2u}) {
    listed.clear();
    testing::LogCapture quiet;
    EXPECT_THROW(LoadDir(dir_, workers), std::bad_alloc) << workers;
    // Even second, from the file that has no fault, must not be listed once the load has thrown.
    EXPECT_THAT(listed, IsEmpty()) << workers << " workers";
  }
  listed.clear();
}

TEST_F(LoaderTest, MissingFileIsLogged) {
  testing::LogCapture log;
  LoadFile(dir_ + "/gone.mrj");
  EXPECT_THAT(log.Lines(), ElementsAre("Failed to open data file: open " + dir_ +
                                       "/gone.mrj: No such file or directory"));
}

TEST(Keep, OwnsObjectsForTheWholeRun) {
  const int before = liveThings;
  std::vector<std::unique_ptr<Unmarshaler>> objects;
  objects.push_back(std::make_unique<Thing>());
  // A null entry is accepted and adds nothing, so two entries give one live object.
  objects.push_back(nullptr);
  Keep(std::move(objects));
  EXPECT_THAT(objects, IsEmpty());
  // The count stays one up although the vector is empty: the object now belongs to the store, not
  // to this test.
  EXPECT_EQ(liveThings, before + 1);
}

}  // namespace
}  // namespace morvane::recordjar
