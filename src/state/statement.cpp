/*
 * Takes one SQLite statement from its text through binding, stepping and column reads to its
 * finalizing. Prepare stores the handle that the other methods act on, and Run combines Step with
 * Reset so a bound statement can be used repeatedly. The handle is owned and moves with the
 * object; the connection is borrowed and never closed here.
 */
#include "state/statement.h"

#include <sqlite3.h>

#include <utility>

namespace morvane::state {

Error SqliteError(sqlite3* db, std::string_view what) {
  std::string text(what);
  text += ": ";
  text += db == nullptr ? "out of memory" : sqlite3_errmsg(db);
  return Error(text);
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement::Statement(Statement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)), db_(std::exchange(other.db_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(stmt_);
    stmt_ = std::exchange(other.stmt_, nullptr);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

Error Statement::Prepare(sqlite3* db, std::string_view sql, std::string_view* rest) {
  sqlite3_finalize(stmt_);
  stmt_ = nullptr;
  db_ = db;
  const char* tail = nullptr;
  // Text of only blanks or comments gives SQLITE_OK and leaves stmt_ null, so success alone does
  // not mean there is something to run.
  const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, &tail);
  if (rest != nullptr) {
    *rest = tail == nullptr ? std::string_view()
                            : sql.substr(static_cast<std::size_t>(tail - sql.data()));
  }
  if (rc != SQLITE_OK) return SqliteError(db, "prepare");
  return Error();
}

void Statement::Bind(int i, std::string_view text) {
  sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

void Statement::Bind(int i, std::int64_t value) { sqlite3_bind_int64(stmt_, i, value); }

void Statement::BindNull(int i) { sqlite3_bind_null(stmt_, i); }

bool Statement::Step(Error& err) {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  // `err` is written only here, so after a false the caller must look at it to tell the end of the
  // rows from a failure.
  if (rc != SQLITE_DONE) err = SqliteError(db_, "step");
  return false;
}

Error Statement::Run() {
  Error err;
  while (Step(err)) {
  }
  Reset();
  return err;
}

void Statement::Reset() {
  // sqlite3_reset keeps the bound values, hence the second call: a parameter not bound again is
  // NULL, not the last run's value.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

std::string Statement::Text(int column) const {
  // The text is fetched before its length because fetching may convert the value, and the length
  // must be that of the converted form.
  const auto* p = sqlite3_column_text(stmt_, column);
  const int n = sqlite3_column_bytes(stmt_, column);
  return p == nullptr ? std::string()
                      : std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
}

std::int64_t Statement::Int(int column) const { return sqlite3_column_int64(stmt_, column); }

bool Statement::IsNull(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

}  // namespace morvane::state
