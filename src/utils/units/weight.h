#pragma once

#include <cstdint>
#include <string>

namespace morvane::units {

// A weight in ounces; 16 ounces make a pound. A plain value, safe from any thread.
class Weight {
 public:
  constexpr Weight() = default;
  constexpr explicit Weight(std::int64_t ounces) : ounces_(ounces) {}

  // The number of ounces.
  constexpr std::int64_t Int() const { return ounces_; }
  // The weight in plain words: "nothing", "9oz", "half a pound", "a pound",
  // "1lb and 1oz", then whole pounds to the nearest pound from two pounds up ("7lb").
  // A negative weight reads as "minus " and the words of its size ("minus 1lb and 1oz").
  std::string String() const;

 private:
  std::int64_t ounces_ = 0;
};

}  // namespace morvane::units
