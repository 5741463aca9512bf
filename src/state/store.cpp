/*
 * Keeps the game's lasting state in an SQLite file and changes it in whole transactions. Open
 * configures the connection, migrates or checks the schema, then prepares the write statements
 * that Apply binds and runs; Load and Check prepare their own. Everything hangs on db_: null means
 * closed, and Close brings the object back to that state, so it can be opened again. Upserts of
 * places and holders compare seq, which makes replaying an older change harmless to a newer row.
 */
#include "state/store.h"

#include <sqlite3.h>

#include <array>

namespace morvane::state {

namespace {

// How long a statement waits for a lock another connection holds on the file (an
// operator's sqlite3 taking a backup) before it fails.
constexpr int kBusyTimeoutMs = 5000;

// Migration n brings a file from schema version n to n + 1; the version row is updated
// in the same transaction.
constexpr std::array<std::string_view, Store::kSchemaVersion> kMigrations = {
    // 0 -> 1: players, holders, preferences.
    R"sql(
CREATE TABLE players (
  account  TEXT PRIMARY KEY NOT NULL,
  location TEXT,
  seq      INTEGER NOT NULL DEFAULT 0
) WITHOUT ROWID;
CREATE TABLE holders (
  item     TEXT PRIMARY KEY NOT NULL,
  location TEXT,
  account  TEXT REFERENCES players(account) ON DELETE CASCADE,
  seq      INTEGER NOT NULL,
  CHECK ((location IS NULL) <> (account IS NULL))
) WITHOUT ROWID;
CREATE INDEX holders_by_account ON holders(account);
CREATE TABLE preferences (
  account TEXT NOT NULL REFERENCES players(account) ON DELETE CASCADE,
  name    TEXT NOT NULL,
  value   TEXT NOT NULL,
  PRIMARY KEY (account, name)
) WITHOUT ROWID;
)sql",
};

}  // namespace

Store::~Store() { Close(); }

// The early return lets Open, a failed Open and the destructor all call this without asking
// whether a file is open. Assigning an empty Statement finalizes the handle the member held.
void Store::Close() {
  if (db_ == nullptr) return;
  // Statements first: a connection with live statements does not close.
  begin_ = Statement();
  commit_ = Statement();
  rollback_ = Statement();
  ensurePlayer_ = Statement();
  setPlace_ = Statement();
  setHolder_ = Statement();
  setPreference_ = Statement();
  clearPreference_ = Statement();
  removeItem_ = Statement();
  sqlite3_close(db_);
  db_ = nullptr;
  version_ = 0;
}

// Runs a script one statement at a time, feeding the unparsed rest back into Prepare. It stops at
// the first error, and what ran before stays in effect unless the caller has opened a transaction
// around it.
Error Store::exec(std::string_view sql) {
  while (true) {
    std::string_view rest;
    Statement s;
    if (Error err = s.Prepare(db_, sql, &rest)) return err;
    // A piece holding only a comment prepares to no handle and is passed over.
    if (s.Prepared()) {
      if (Error err = s.Run()) return err;
    }
    if (rest.find_first_not_of(" \t\r\n;") == std::string_view::npos) return Error();
    sql = rest;
  }
}

Error Store::Open(const std::string& path, bool readOnly) {
  Close();
  const int flags = readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  // NOMUTEX drops SQLite's own lock on the connection, which is why only one thread at a time may
  // use the store.
  if (sqlite3_open_v2(path.c_str(), &db_, flags | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    // A failed open usually still yields a handle that carries the message, so the error is read
    // before the handle is closed.
    Error err = SqliteError(db_, "open " + path);
    sqlite3_close(db_);
    db_ = nullptr;
    return err;
  }
  Error err = configure(readOnly);
  if (!err && !readOnly) err = migrate();
  if (!err && readOnly) {
    Statement v;
    err = v.Prepare(db_, "SELECT version FROM schema_version");
    // Without a row version_ stays at the 0 Close left, and the comparison below refuses the file.
    if (!err && v.Step(err)) version_ = static_cast<int>(v.Int(0));
    if (!err && version_ != kSchemaVersion) {
      err = Error("schema version " + std::to_string(version_) + ", this program reads " +
                  std::to_string(kSchemaVersion));
    }
  }
  // Comes after the migration because preparing a statement fails while the tables it names do not
  // exist.
  if (!err) err = prepare();
  if (err) {
    Error opened(path + ": " + err.String());
    Close();
    return opened;
  }
  return Error();
}

Error Store::configure(bool readOnly) {
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  sqlite3_extended_result_codes(db_, 1);
  // WAL: readers (an online backup) never block the writer, and a commit is one append.
  // synchronous NORMAL: a commit survives the process being killed; a power cut may take
  // the last commits back, never the file's consistency.
  if (!readOnly) {
    // Skipped for a read-only store, since switching the journal mode writes to the file.
    for (std::string_view pragma : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL"}) {
      if (Error err = exec(pragma)) return err;
    }
  }
  // SQLite keeps this setting per connection, so every Open must make it again; ON DELETE CASCADE
  // and REFERENCES depend on it.
  if (Error err = exec("PRAGMA foreign_keys=ON")) return err;
  Statement check;
  if (Error err = check.Prepare(db_, "PRAGMA foreign_keys")) return err;
  Error err;
  // The setting is read back because SQLite reports no error when it cannot apply it; a library
  // built without foreign keys returns no row at all.
  if (!check.Step(err) || check.Int(0) != 1) {
    return err ? err : Error("foreign keys cannot be turned on");
  }
  return Error();
}

Error Store::migrate() {
  if (Error err = exec("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)")) {
    return err;
  }
  {
    Statement v;
    if (Error err = v.Prepare(db_, "SELECT version FROM schema_version")) return err;
    Error err;
    // A table just created has no row, which counts as version 0, so every migration runs.
    version_ = v.Step(err) ? static_cast<int>(v.Int(0)) : 0;
    if (err) return err;
  }
  if (version_ > kSchemaVersion) {
    return Error("schema version " + std::to_string(version_) + " is newer than this program's " +
                 std::to_string(kSchemaVersion));
  }
  while (version_ < kSchemaVersion) {
    // Takes the write lock at once, so waiting for another connection happens here and not halfway
    // through the migration.
    if (Error err = exec("BEGIN IMMEDIATE")) return err;
    Error err = exec(kMigrations[static_cast<std::size_t>(version_)]);
    if (!err) {
      Statement set;
      // At version 0 there is no row to update. Going from 0 to 1 inserts the row with 1; a later
      // step would update that same row.
      err = set.Prepare(db_, version_ == 0 ? "INSERT INTO schema_version (version) VALUES (?1)"
                                           : "UPDATE schema_version SET version = ?1");
      if (!err) {
        set.Bind(1, static_cast<std::int64_t>(version_ + 1));
        err = set.Run();
      }
    }
    if (!err) err = exec("COMMIT");
    // The result of the rollback is dropped, as SQLite may already have rolled back by itself; the
    // first error is the one reported.
    if (err) {
      (void)exec("ROLLBACK");
      return Error("migration to schema version " + std::to_string(version_ + 1) + ": " +
                   err.String());
    }
    // Raised only after the commit, so version_ never runs ahead of the file.
    ++version_;
  }
  return Error();
}

Error Store::prepare() {
  struct Entry {
    Statement& s;
    std::string_view sql;
  };
  // The seq conditions make an upsert of an older or equal change succeed without effect: with a
  // row at seq 7, a change with seq 5 or 7 leaves it alone and one with seq 8 replaces it. A row
  // made by ensurePlayer_ starts at seq 0, so the first place with a higher seq fills it in.
  const Entry entries[] = {
      {begin_, "BEGIN IMMEDIATE"},
      {commit_, "COMMIT"},
      {rollback_, "ROLLBACK"},
      {ensurePlayer_, "INSERT INTO players (account) VALUES (?1) ON CONFLICT (account) DO NOTHING"},
      {setPlace_,
       "INSERT INTO players (account, location, seq) VALUES (?1, ?2, ?3) "
       "ON CONFLICT (account) DO UPDATE SET location = excluded.location, seq = excluded.seq "
       "WHERE excluded.seq > players.seq"},
      {setHolder_,
       "INSERT INTO holders (item, location, account, seq) VALUES (?1, ?2, ?3, ?4) "
       "ON CONFLICT (item) DO UPDATE SET location = excluded.location, "
       "account = excluded.account, seq = excluded.seq WHERE excluded.seq > holders.seq"},
      {setPreference_,
       "INSERT INTO preferences (account, name, value) VALUES (?1, ?2, ?3) "
       "ON CONFLICT (account, name) DO UPDATE SET value = excluded.value"},
      {clearPreference_, "DELETE FROM preferences WHERE account = ?1 AND name = ?2"},
      {removeItem_, "DELETE FROM holders WHERE item = ?1"},
  };
  for (const Entry& e : entries) {
    // A read-only store prepares only what reads need: nothing here.
    if (sqlite3_db_readonly(db_, "main") == 1) break;
    if (Error err = e.s.Prepare(db_, e.sql)) return err;
  }
  return Error();
}

Error Store::Load(Snapshot& out) {
  // On an error `out` keeps the rows read up to then, so it is usable only when Load succeeds.
  out = Snapshot();
  Error err;
  {
    Statement s;
    if ((err = s.Prepare(db_, "SELECT item, location, account, seq FROM holders ORDER BY seq"))) {
      return err;
    }
    while (s.Step(err)) {
      HolderRow r{s.Text(0), s.Text(1), s.Text(2), static_cast<std::uint64_t>(s.Int(3))};
      // lastSeq is the highest seq of holders and players together: holders at 4 and 9 with a
      // player at 12 give 12. Preferences carry no seq and do not count.
      if (r.seq > out.lastSeq) out.lastSeq = r.seq;
      out.holders.push_back(std::move(r));
    }
    if (err) return err;
  }
  {
    Statement s;
    if ((err = s.Prepare(db_, "SELECT account, location, seq FROM players"))) return err;
    while (s.Step(err)) {
      const auto seq = static_cast<std::uint64_t>(s.Int(2));
      if (seq > out.lastSeq) out.lastSeq = seq;
      out.places.push_back(PlaceRow{s.Text(0), s.Text(1)});
    }
    if (err) return err;
  }
  {
    Statement s;
    if ((err = s.Prepare(db_, "SELECT account, name, value FROM preferences"))) return err;
    while (s.Step(err)) out.preferences.push_back(PreferenceRow{s.Text(0), s.Text(1), s.Text(2)});
    if (err) return err;
  }
  return Error();
}

Error Store::Apply(std::span<const Change> changes) {
  if (db_ == nullptr) return Error("the state store is not open");
  // If the transaction cannot begin there is nothing to roll back, hence the direct return.
  if (Error err = begin_.Run()) return err;
  Error err;
  for (const Change& c : changes) {
    // The player's row must exist before a holder or preference refers to it, or the foreign key
    // fails. An existing row keeps its location and seq.
    if (!c.account.empty()) {
      ensurePlayer_.Bind(1, c.account);
      if ((err = ensurePlayer_.Run())) break;
    }
    switch (c.kind) {
      case Change::Kind::kHolder:
        setHolder_.Bind(1, c.item);
        // An empty account means the item lies in a location. The other column is bound to NULL,
        // not to empty text, because the table's CHECK wants exactly one of the two to be NULL.
        if (c.account.empty()) {
          setHolder_.Bind(2, c.location);
          setHolder_.BindNull(3);
        } else {
          setHolder_.BindNull(2);
          setHolder_.Bind(3, c.account);
        }
        setHolder_.Bind(4, static_cast<std::int64_t>(c.seq));
        err = setHolder_.Run();
        break;
      case Change::Kind::kPlace:
        setPlace_.Bind(1, c.account);
        setPlace_.Bind(2, c.location);
        setPlace_.Bind(3, static_cast<std::int64_t>(c.seq));
        err = setPlace_.Run();
        break;
      case Change::Kind::kForget:
        // No seq is compared here, so the order of `changes` decides: kForget after kHolder for
        // the same item removes the row, before it leaves one.
        removeItem_.Bind(1, c.item);
        err = removeItem_.Run();
        break;
      case Change::Kind::kPreference:
        if (c.value) {
          setPreference_.Bind(1, c.account);
          setPreference_.Bind(2, c.name);
          setPreference_.Bind(3, *c.value);
          err = setPreference_.Run();
        } else {
          clearPreference_.Bind(1, c.account);
          clearPreference_.Bind(2, c.name);
          err = clearPreference_.Run();
        }
        break;
    }
    // The breaks above leave only the switch; this one ends the batch at the first failure.
    if (err) break;
  }
  if (!err) err = commit_.Run();
  // Covers a failed COMMIT too, which can leave the transaction open and would make the next BEGIN
  // fail. The rollback's own result is dropped so that `err` keeps the cause.
  if (err) (void)rollback_.Run();
  return err;
}

Error Store::Check() {
  Statement s;
  if (Error err = s.Prepare(db_, "PRAGMA integrity_check")) return err;
  Error err;
  // A sound file gives the single row "ok"; otherwise each row describes a problem and only the
  // first is read.
  if (s.Step(err) && s.Text(0) != "ok") return Error("integrity check: " + s.Text(0));
  return err;
}

}  // namespace morvane::state
