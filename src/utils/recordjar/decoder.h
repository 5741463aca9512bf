#pragma once

#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/recordjar/recordjar.h"

namespace morvane::recordjar {

using Pair = std::pair<std::string, std::string>;

// A read view of one Record: turns field texts into typed values and never fails. A
// missing or malformed field is logged and replaced by a fixed default. Copies nothing;
// changes to the record are seen at once. Used on one thread at a time.
class Decoder {
 public:
  explicit Decoder(Record& record) : record_(&record) {}

  // The field text trimmed of white space at both ends.
  std::string String(std::string_view property) const;
  // String, then upper-cased.
  std::string Keyword(std::string_view property) const;
  // The text upper-cased and split into words at runs of white space.
  std::vector<std::string> KeywordList(std::string_view property) const;
  // Words cut at their first character that is neither a letter nor a digit.
  std::vector<Pair> PairList(std::string_view property) const;
  // A signed decimal integer in the 64-bit range.
  std::int64_t Int(std::string_view property) const;
  // A duration such as 300ms, 1h30m or 2.5s.
  std::chrono::nanoseconds Duration(std::string_view property) const;
  // A point in time in the RFC 1123 layout, converted to UTC.
  std::chrono::system_clock::time_point Time(std::string_view property) const;

  Record& record() const { return *record_; }

 private:
  Record* record_;
};

// The fields that Decoders read, for the data checker: while one is alive, every Decoder
// operation on the thread that made it records which field of which record it looked
// up, found or not. A field of a record that nothing read is one no kind knows: most
// likely a misspelt name. Threading: used on the thread that made it only; one at a time
// per thread.
class FieldReads {
 public:
  FieldReads();
  ~FieldReads();
  FieldReads(const FieldReads&) = delete;
  FieldReads& operator=(const FieldReads&) = delete;

  // Whether a Decoder looked up `property` of `record` since this was made.
  bool Read(const Record& record, std::string_view property) const;
  // Called by the Decoder for each lookup.
  void Note(const Record& record, std::string_view property);

 private:
  std::set<std::pair<const Record*, std::string>, std::less<>> reads_;
};

}  // namespace morvane::recordjar
