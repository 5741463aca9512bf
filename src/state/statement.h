#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "utils/errors/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace morvane::state {

// One prepared SQLite statement: the only way the store runs SQL. Values go in through
// Bind, never into the text of the statement.
//
// Threading: used by one thread at a time, as its connection is.
class Statement {
 public:
  Statement() = default;
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;

  // Prepares the first statement of `sql` on `db`; `rest`, when given, receives the text
  // after it.
  Error Prepare(sqlite3* db, std::string_view sql, std::string_view* rest = nullptr);
  bool Prepared() const { return stmt_ != nullptr; }

  // Binds parameter `i` (from 1). A text is copied.
  void Bind(int i, std::string_view text);
  void Bind(int i, std::int64_t value);
  void BindNull(int i);

  // Runs one step: true while a row is ready, false once done. An error of the step is
  // returned through `err`.
  bool Step(Error& err);
  // Runs the statement to its end, rows ignored, then resets it.
  Error Run();
  // Makes the statement ready to run again and clears its parameters.
  void Reset();

  // The columns of the current row, from 0.
  std::string Text(int column) const;
  std::int64_t Int(int column) const;
  bool IsNull(int column) const;

 private:
  sqlite3_stmt* stmt_ = nullptr;
  sqlite3* db_ = nullptr;
};

// An error of the connection `db`, with `what` before the library's message.
Error SqliteError(sqlite3* db, std::string_view what);

}  // namespace morvane::state
