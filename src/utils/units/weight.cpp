#include "utils/units/weight.h"

namespace morvane::units {

namespace {

// The text rule for a number of ounces. Works on the size as an unsigned number so
// that the most negative weight has a size too.
class ounces {
 public:
  explicit ounces(std::int64_t o) : o_(o) {}

  std::string String() const {
    if (o_ < 0) return "minus " + words(0 - static_cast<std::uint64_t>(o_));
    return words(static_cast<std::uint64_t>(o_));
  }

 private:
  static std::string words(std::uint64_t o) {
    if (o == 0) return "nothing";
    if (o == 8) return "half a pound";
    if (o == 16) return "a pound";
    const std::uint64_t oz = o % 16;
    std::uint64_t lb = (o - oz) / 16;
    // From two pounds up, whole pounds only, to the nearest; exactly 8 ounces go down.
    if (lb >= 2 && oz > 8) ++lb;
    std::string out;
    if (lb != 0) out = std::to_string(lb) + "lb";
    if (oz != 0 && lb < 2) {
      if (lb != 0) out += " and ";
      out += std::to_string(oz) + "oz";
    }
    return out;
  }

  std::int64_t o_;
};

}  // namespace

std::string Weight::String() const { return ounces(ounces_).String(); }

}  // namespace morvane::units
