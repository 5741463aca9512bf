#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "state/change.h"
#include "state/statement.h"
#include "utils/errors/error.h"

struct sqlite3;

namespace morvane::state {

// The state store: one SQLite file holding where every moved item is, where each player
// stands and each account's preferences, keyed by stable keys (keys.h) and by the hashed
// account ID. WAL journal, foreign keys on, a busy timeout; one schema with its version
// in schema_version, brought up to date by numbered migrations when opened. Every
// statement is prepared once, when the store opens; values are bound, never written
// into SQL.
//
// Tables (schema version 1):
//   players(account PRIMARY KEY, location, seq): a player's place; one row for every
//     account that holds something in the store
//   holders(item PRIMARY KEY, location, account REFERENCES players ON DELETE CASCADE,
//     seq): one row per item that has moved since the data placed it, naming exactly
//     one of a location and a carrier. A change moves an item by replacing its row, so
//     a transaction can never copy or lose one.
//   preferences(account REFERENCES players ON DELETE CASCADE, name, value,
//     PRIMARY KEY (account, name))
//   schema_version(version): one row
// A row's seq is the sequence number of the change that wrote it (change.h): a change
// older than the row is ignored.
//
// Threading: one thread at a time (the writer's, or start-up's before it runs). No
// other lock is held around its calls: never a world lock.
class Store {
 public:
  // The schema version this program writes.
  static constexpr int kSchemaVersion = 1;

  struct HolderRow {
    std::string item;
    std::string location;  // empty when carried
    std::string account;   // empty when lying in a location
    std::uint64_t seq = 0;
  };
  struct PlaceRow {
    std::string account;
    std::string location;  // empty when never recorded
  };
  struct PreferenceRow {
    std::string account;
    std::string name;
    std::string value;
  };
  // Everything the store holds; holders in the order of their changes.
  struct Snapshot {
    std::vector<HolderRow> holders;
    std::vector<PlaceRow> places;
    std::vector<PreferenceRow> preferences;
    std::uint64_t lastSeq = 0;
  };

  Store() = default;
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Opens the file at `path`, creating it with the current schema when it does not
  // exist, and migrates an older schema. Fails, leaving the store closed, when the file
  // cannot be opened, is no SQLite file, or has a newer schema than this program knows.
  // `readOnly` opens an existing file without changing it (no creation, no migration).
  Error Open(const std::string& path, bool readOnly = false);
  bool IsOpen() const { return db_ != nullptr; }
  void Close();
  // The schema version of the open file.
  int Version() const { return version_; }

  // Reads every row.
  Error Load(Snapshot& out);
  // Writes `changes` in one transaction: all of them or, on failure, none.
  Error Apply(std::span<const Change> changes);
  // Runs PRAGMA integrity_check; an error names the first problem.
  Error Check();

 private:
  Error configure(bool readOnly);
  Error migrate();
  Error prepare();
  Error exec(std::string_view sql);

  sqlite3* db_ = nullptr;
  int version_ = 0;
  Statement begin_, commit_, rollback_;
  Statement ensurePlayer_, setPlace_, setHolder_, setPreference_, clearPreference_;
  Statement removeItem_;
};

}  // namespace morvane::state
