// The state store: its schema and settings on disk, changes written and read back, the
// order of changes, refusals of files it must not use; the writer's batches, its sync
// and its retries; preferences through the cache and the store.

#include "state/store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "state/preferences.h"
#include "state/state.h"
#include "state/writer.h"
#include "support/world_fixture.h"

namespace morvane::state {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A fresh directory for one test. Declare it before any Store or Writer using it, so that they are
// destroyed, and their files closed, before the directory is removed.
class TempDir {
 public:
  TempDir() {
    std::string t = (fs::temp_directory_path() / "morvane-state-XXXXXX").string();
    // mkdtemp replaces the X's in place, which is why it gets the string's own writable buffer.
    dir_ = ::mkdtemp(t.data());
  }
  ~TempDir() { fs::remove_all(dir_); }
  const fs::path& Path() const { return dir_; }
  std::string File(const char* name) const { return (dir_ / name).string(); }

 private:
  fs::path dir_;
};

// One value read straight from the file with the sqlite3 library, as an operator would.
std::string query(const std::string& path, const char* sql) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* s = nullptr;
  // Stays as it is when the statement cannot be prepared, so a failure differs from the empty
  // string of a query without rows.
  std::string out = "(error)";
  if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK) {
    out.clear();
    while (sqlite3_step(s) == SQLITE_ROW) {
      if (!out.empty()) out += ";";
      const auto* t = sqlite3_column_text(s, 0);
      // Only the first column is read, with rows joined by semicolons. An SQL NULL becomes "NULL"
      // to tell it from an empty text.
      out += t == nullptr ? "NULL" : reinterpret_cast<const char*>(t);
    }
  }
  // The statement has to go first, because sqlite3_close refuses a connection that still has one.
  sqlite3_finalize(s);
  sqlite3_close(db);
  return out;
}

// How many logged messages begin with `prefix`.
std::size_t countLog(const test::LogCapture& log, const std::string& prefix) {
  std::size_t n = 0;
  for (const std::string& m : log.Messages()) n += m.starts_with(prefix) ? 1 : 0;
  return n;
}

constexpr const char* kAccount = "0123456789abcdef0123456789abcdef";
constexpr const char* kOther = "fedcba9876543210fedcba9876543210";

TEST(StoreTest, NewFileHasTheSchemaInWalModeWithForeignKeys) {
  TempDir dir;
  const std::string path = dir.File("state.db");
  {
    // The inner scope closes the store, so the queries below see what is left on disk.
    Store store;
    ASSERT_TRUE(store.Open(path).ok());
    EXPECT_EQ(store.Version(), Store::kSchemaVersion);
    EXPECT_TRUE(store.Check().ok());
  }
  EXPECT_EQ(query(path, "SELECT version FROM schema_version"), "1");
  // WAL mode is recorded in the database file itself, so a separate connection can observe it.
  EXPECT_EQ(query(path, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(query(path, "SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY name"),
            "holders;players;preferences;schema_version");
  // Opening again migrates nothing and keeps one version row.
  Store again;
  ASSERT_TRUE(again.Open(path).ok());
  EXPECT_EQ(query(path, "SELECT count(*) FROM schema_version"), "1");
}

TEST(StoreTest, ChangesReadBackAndAnOlderChangeNeverOverwritesANewerOne) {
  TempDir dir;
  const std::string path = dir.File("state.db");
  {
    Store store;
    ASSERT_TRUE(store.Open(path).ok());
    // A Holder change names an item, then its location or the account carrying it, with the other
    // left empty. The last number is the seq that decides which change is newer.
    const Change first[] = {
        Change::Holder("hall/LAMP/0", "", kAccount, 5),
        Change::Holder("hall/BALL/1", "hall/YARD", "", 6),
        Change::Place(kAccount, "hall/YARD", 7),
        Change::Preference(kAccount, "access.colour", "off", 8),
        Change::Preference(kOther, "ignore.bob", "", 9),
    };
    ASSERT_TRUE(store.Apply(first).ok());
    // For the lamp, seq 10 beats the late 4, and for the account's place the stored 7 beats the
    // late 3, although the older ones are applied last. The nullopt removes the preference,
    // whereas the empty string stored before was a value.
    const Change later[] = {
        // The lamp is dropped (seq 10), then a change from before it arrives late.
        Change::Holder("hall/LAMP/0", "hall/HALL", "", 10),
        Change::Holder("hall/LAMP/0", "", kOther, 4),
        Change::Place(kAccount, "hall/HALL", 3),
        Change::Preference(kOther, "ignore.bob", std::nullopt, 11),
    };
    ASSERT_TRUE(store.Apply(later).ok());
  }
  Store store;
  ASSERT_TRUE(store.Open(path).ok());
  Store::Snapshot snap;
  ASSERT_TRUE(store.Load(snap).ok());
  ASSERT_EQ(snap.holders.size(), 2u);
  // The indexes rely on Load giving holders in the order of their item keys, as the lamp was
  // applied before the ball.
  EXPECT_EQ(snap.holders[0].item, "hall/BALL/1");
  EXPECT_EQ(snap.holders[0].location, "hall/YARD");
  EXPECT_EQ(snap.holders[1].item, "hall/LAMP/0");
  EXPECT_EQ(snap.holders[1].location, "hall/HALL");
  EXPECT_EQ(snap.holders[1].account, "");
  // This is the seq of the lamp's drop. The 11 of the removed preference does not count here, and
  // its row is gone.
  EXPECT_EQ(snap.lastSeq, 10u);
  bool placed = false;
  // The account is searched for, so the test does not depend on which other players are listed or
  // in what order.
  for (const auto& p : snap.places) {
    if (p.account == kAccount) {
      placed = true;
      EXPECT_EQ(p.location, "hall/YARD");
    }
  }
  EXPECT_TRUE(placed);
  ASSERT_EQ(snap.preferences.size(), 1u);
  EXPECT_EQ(snap.preferences[0].name, "access.colour");
  EXPECT_EQ(snap.preferences[0].value, "off");
}

TEST(StoreTest, ForeignKeysHoldAnItemToAKnownPlayer) {
  TempDir dir;
  const std::string path = dir.File("state.db");
  Store store;
  ASSERT_TRUE(store.Open(path).ok());
  // No Place change introduces the account first, so Apply itself has to see to the players row
  // that the foreign keys demand.
  const Change carried[] = {Change::Holder("hall/LAMP/0", "", kAccount, 1),
                            Change::Preference(kAccount, "a", "b", 2)};
  ASSERT_TRUE(store.Apply(carried).ok());
  // Deleting the account takes its belongings and preferences with it.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  // SQLite enforces foreign keys per connection, so this second connection must switch them on for
  // the delete to cascade.
  sqlite3_exec(db, "PRAGMA foreign_keys=ON; DELETE FROM players", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  Store::Snapshot snap;
  ASSERT_TRUE(store.Load(snap).ok());
  EXPECT_TRUE(snap.holders.empty());
  EXPECT_TRUE(snap.preferences.empty());
}

TEST(StoreTest, RefusesFilesItCannotUse) {
  TempDir dir;
  {
    // The temporary stream closes at the end of the statement, so the text is on disk before Open
    // reads it.
    std::ofstream(dir.File("junk.db")) << "this is not a database, only text long enough......";
    fs::create_directory(dir.Path() / "dir.db");
    Store newer;
    ASSERT_TRUE(newer.Open(dir.File("newer.db")).ok());
    newer.Close();
    sqlite3* db = nullptr;
    sqlite3_open(dir.File("newer.db").c_str(), &db);
    // Version 99 stands for a file written by a later schema than this code knows.
    sqlite3_exec(db, "UPDATE schema_version SET version = 99", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  // Every refusal must leave the store closed and name the file in its error. The last path fails
  // because its directories do not exist.
  for (const char* name : {"junk.db", "dir.db", "newer.db", "no/such/dir/state.db"}) {
    Store store;
    const Error err = store.Open(dir.File(name));
    EXPECT_TRUE(err) << name;
    EXPECT_FALSE(store.IsOpen()) << name;
    EXPECT_NE(err.String().find(name), std::string::npos) << err.String();
  }
  // A refused file is left as it was, neither migrated nor set back to the known version.
  EXPECT_EQ(query(dir.File("newer.db"), "SELECT version FROM schema_version"), "99");
}

TEST(WriterTest, BatchesKeepTheLatestChangeAndSyncCommitsAtOnce) {
  TempDir dir;
  const std::string path = dir.File("state.db");
  Store store;
  ASSERT_TRUE(store.Open(path).ok());
  // An interval far longer than the test: only Sync can commit.
  Writer writer(store, path, 1h);
  writer.Start();
  writer.Push(Change::Holder("hall/LAMP/0", "", kAccount, 1));
  // Within one push the newer change comes first, so the batch has to go by seq, not by arrival: 3
  // wins over 2 and over the earlier 1.
  writer.Push({Change::Holder("hall/LAMP/0", "hall/YARD", "", 3),
               Change::Holder("hall/LAMP/0", "hall/HALL", "", 2)});
  // Nothing has been committed yet; the changes are only queued in the writer.
  EXPECT_EQ(query(path, "SELECT count(*) FROM holders"), "0");
  ASSERT_TRUE(writer.Sync().ok());
  EXPECT_EQ(query(path, "SELECT location FROM holders"), "hall/YARD");
  const Writer::Figures f = writer.Counts();
  // The three changes concern the same item and shrink to a single one before they are written.
  EXPECT_EQ(f.changes, 1u);
  EXPECT_EQ(f.batches, 1u);
  writer.Push(Change::Place(kAccount, "hall/HALL", 4));
  // With the interval at an hour, this last change reaches the file only because Stop commits what
  // is queued.
  ASSERT_TRUE(writer.Stop().ok());
  EXPECT_EQ(query(path, "SELECT location FROM players"), "hall/HALL");
}

TEST(WriterTest, CommitsWithinTheIntervalWithoutASync) {
  TempDir dir;
  const std::string path = dir.File("state.db");
  Store store;
  ASSERT_TRUE(store.Open(path).ok());
  Writer writer(store, path, 20ms);
  writer.Start();
  // A writer asleep with nothing to do wakes for the first change.
  std::this_thread::sleep_for(50ms);
  writer.Push(Change::Place(kAccount, "hall/HALL", 1));
  // The deadline is a generous upper bound for a slow machine; the loop ends as soon as the row is
  // visible to another connection.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (query(path, "SELECT count(*) FROM players") != "1" &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(query(path, "SELECT location FROM players"), "hall/HALL");
}

TEST(WriterTest, AFailingStoreIsLoggedOnceKeepsItsChangesAndRecovers) {
  TempDir dir;
  const fs::path sub = dir.Path() / "gone";
  const std::string path = (sub / "state.db").string();
  test::LogCapture log;
  Store store;  // not open: the directory is missing, as on a disk that went away
  Writer writer(store, path, 1ms);
  writer.Start();
  writer.Push(Change::Holder("hall/LAMP/0", "hall/HALL", "", 1));
  // An Error is true when something failed, so this expects the sync to report the failure to its
  // caller.
  EXPECT_TRUE(writer.Sync());
  EXPECT_TRUE(writer.Sync());  // still failing: the change stays queued
  // Both syncs failed, but the message may appear only once for the whole outage.
  EXPECT_EQ(countLog(log, "State store: cannot write 1 changes to " + path), 1u);
  fs::create_directory(sub);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // Nothing opens the store here: once the directory exists, the writer has to open it by its path
  // and write the change it kept.
  while (!writer.Sync().ok() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(query(path, "SELECT location FROM holders"), "hall/HALL");
  EXPECT_EQ(countLog(log, "State store: writing to " + path + " again"), 1u);
  // A lower bound, because the writer's own retries may add failures to those of the two syncs.
  EXPECT_GE(writer.Counts().failures, 2u);
}

TEST(WriterTest, AFailedSyncLeavesTheRetriesToTheirPace) {
  TempDir dir;
  const std::string path = (dir.Path() / "gone" / "state.db").string();
  test::LogCapture log;
  Store store;
  Writer writer(store, path, 1ms);
  writer.Start();
  writer.Push(Change::Holder("hall/LAMP/0", "hall/HALL", "", 1));
  EXPECT_TRUE(writer.Sync());
  // Read after Sync has returned, so the failure it caused is already in the figure and only later
  // retries can raise it.
  const std::uint64_t after = writer.Counts().failures;
  // A writer that kept the failed sync's urgency would retry without pause: thousands of
  // rounds in this time instead of at most one.
  std::this_thread::sleep_for(300ms);
  EXPECT_LE(writer.Counts().failures, after + 1);
}

TEST(PreferencesTest, CacheWithoutAStoreAndStoreAcrossAReopen) {
  // The cache is shared by the whole process, so it is emptied here and again at the end to keep
  // tests apart.
  ClearPreferences();
  SetPreference(kAccount, "access.reader", "on");
  SetPreference(kAccount, "access.colour", "off");
  SetPreference(kAccount, "access.colour", std::nullopt);
  EXPECT_EQ(Preference(kAccount, "access.reader"), "on");
  // A removed preference reads as nullopt, just like one never set, and not as an empty string.
  EXPECT_EQ(Preference(kAccount, "access.colour"), std::nullopt);
  EXPECT_EQ(Preference(kOther, "access.reader"), std::nullopt);

  TempDir dir;
  const std::string path = dir.File("state.db");
  ASSERT_TRUE(Open(path, 1h).ok());
  ASSERT_TRUE(Enabled());
  SetPreference(kOther, "ignore.bob", "");
  SetPreference(kOther, "title", "the Brave");
  ASSERT_TRUE(Sync().ok());
  Close();
  EXPECT_FALSE(Enabled());
  // Emptying the cache while the store is closed means that the values found after the reopen can
  // only come from the file.
  ClearPreferences();
  ASSERT_TRUE(Open(path, 1h).ok());
  // The empty value of ignore.bob must survive the round trip as a set preference.
  const std::map<std::string, std::string> want = {{"ignore.bob", ""}, {"title", "the Brave"}};
  EXPECT_EQ(Preferences(kOther), want);
  Close();
  ClearPreferences();
}

}  // namespace
}  // namespace morvane::state
