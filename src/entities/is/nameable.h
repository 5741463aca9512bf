#pragma once

#include <string>

namespace morvane::is {

// Something with a name; the loader names objects by it in the log.
class Nameable {
 public:
  virtual ~Nameable() = default;
  virtual const std::string& Name() const = 0;
};

}  // namespace morvane::is
