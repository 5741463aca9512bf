#pragma once

#include <cstddef>
#include <ostream>
#include <string>

namespace morvane::check {

// What a check of a data directory found.
struct Result {
  std::size_t files = 0;     // data files loaded
  std::size_t records = 0;   // records read from them
  std::size_t problems = 0;  // records, files and exits that did not load as written
  std::size_t notes = 0;     // fields left to their defaults, and other lines worth a look
};

// Loads the data directory `dir` exactly as the server does at start-up, writing every
// line the loading logs to `out`, then one line per exit the data names that the world
// did not get (and why), and a summary. A problem is a record or file that failed to
// load, an item that found no place, a ref written twice, an exit dropped, or a world
// without a start location; a missing optional field is only a note. Uses the process's
// log; call it once per process, after the program's initialisation.
//
// With `stateFile`, also reads that state store file without changing it and reports,
// each as a problem, every item, item location and player place it names that the data
// no longer has (what the server would forget or put back at its next start), and a
// file that cannot be read or fails SQLite's integrity check.
Result CheckDir(const std::string& dir, std::ostream& out, const std::string& stateFile = "");

}  // namespace morvane::check
