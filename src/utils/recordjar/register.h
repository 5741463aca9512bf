#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "utils/errors/error.h"
#include "utils/recordjar/decoder.h"
#include "utils/recordjar/recordjar.h"

namespace morvane::recordjar {

class Unmarshaler;

// The objects made from one record jar, by upper-case ref name. Pointers do not own.
using Refs = std::map<std::string, Unmarshaler*, std::less<>>;

// Every loadable kind implements this.
class Unmarshaler {
 public:
  virtual ~Unmarshaler() = default;
  // Second pass: resolve fields that name other records of the same jar and link into
  // the world. Runs after every object of the jar exists, in record order.
  virtual void Init(const Decoder& d, const Refs& refs) = 0;
  // First pass: fill a fresh, zero-valued object from its record.
  virtual void Unmarshal(const Decoder& d) = 0;
};

// Makes a fresh zero-valued object of one kind.
using Factory = std::function<std::unique_ptr<Unmarshaler>()>;

// Registers a kind under `name` upper-cased; `kindName` is the class name shown in the
// log line "Unmarshaler registered: %T (%s)". A name registered twice stops the program
// with "Tried to register duplicate unmarshaler: NAME". Call only during initialisation.
void RegisterUnmarshaler(std::string_view name, std::string kindName, Factory factory);

template <class T>
void RegisterUnmarshaler(std::string_view name, std::string kindName) {
  RegisterUnmarshaler(name, std::move(kindName), [] { return std::make_unique<T>(); });
}

// What loading one jar made: every object (owning, in record order) and the ref table.
struct Loaded {
  Refs refs;
  std::vector<std::unique_ptr<Unmarshaler>> objects;
};

}  // namespace morvane::recordjar
