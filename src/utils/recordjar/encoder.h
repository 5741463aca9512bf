#pragma once

#include <chrono>
#include <string_view>

#include "utils/recordjar/recordjar.h"

namespace morvane::recordjar {

// A write view of one Record: each operation sets one field, replacing its text.
// Cannot fail. Used on one thread at a time.
class Encoder {
 public:
  explicit Encoder(Record& record) : record_(&record) {}

  // The value trimmed of white space at both ends.
  void String(std::string_view property, std::string_view value);
  // The value trimmed, then upper-cased.
  void Keyword(std::string_view property, std::string_view value);
  // The value in UTC in the RFC 1123 layout, to the second.
  void Time(std::string_view property, std::chrono::system_clock::time_point value);

  Record& record() const { return *record_; }

 private:
  Record* record_;
};

}  // namespace morvane::recordjar
