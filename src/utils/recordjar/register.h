#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "utils/errors/error.h"
#include "utils/recordjar/decoder.h"
#include "utils/recordjar/recordjar.h"

namespace morvane::recordjar {

class Unmarshaler;

// Hashes a ref name of any text type, so that a ref table is searched without a copy.
struct RefHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view ref) const noexcept {
    return std::hash<std::string_view>{}(ref);
  }
};

// The objects made from one record jar, by upper-case ref name. Pointers do not own.
// A world file holds tens of thousands of refs, each looked up by every exit and item
// that names it: hashed, not ordered.
using Refs = std::unordered_map<std::string, Unmarshaler*, RefHash, std::equal_to<>>;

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
// An object whose ref a later record took over stays in `objects`, unreferenced: it may
// have linked itself into the world in its Unmarshal.
struct Loaded {
  Refs refs;
  std::vector<std::unique_ptr<Unmarshaler>> objects;

  // Moves the object held under `ref` out of `objects` and returns it, or null when
  // there is none. Its entry in `refs` stays, so the caller must keep the object alive
  // as long as it uses `refs`.
  std::unique_ptr<Unmarshaler> Take(std::string_view ref);
};

// The result of UnmarshalRecord: exactly one of the two is set.
struct Unmarshaled {
  std::unique_ptr<Unmarshaler> object;
  Error err;
};

// Hides the texts of the named fields in every listing below: fields that must never
// reach the log. Call during program initialisation.
void HideInListings(std::span<const std::string_view> fields);
// The debug listing of a record, recordjar::Record{"name":"text", ...}, or of a jar of
// them, recordjar::RecordJar{...}; a hidden field's text shows as (hidden).
std::string Listing(const Record& r);
std::string Listing(const RecordJar& rj);

// The error for a record without a type: "No type specified: " and the record's listing.
Error NoTypeError(const Record& r);
// The error for a type that is not registered: "Unknow type, unmarshaler not
// registered: " and the upper-case type name.
Error UnknownTypeError(std::string_view type);

// Makes and fills one object from `r`, which may be changed by the kind's Unmarshal.
// Safe from any thread once initialisation has ended (the registry is only read).
Unmarshaled UnmarshalRecord(Record& r);

// Loads every record of `rj` in two passes: first each record becomes an object
// (Unmarshal), then each object is initialised with the whole ref table (Init). A
// record without ref gets the ref REC<position> written into it. `source` names where
// the jar came from (a data file's name without directory and ending); the kinds can
// read it through LoadingJar while they load. Safe from any thread once initialisation
// has ended; what the kinds touch is theirs to guard.
Loaded UnmarshalJar(RecordJar& rj, std::string_view source = {});

// The source of the jar UnmarshalJar is loading on the calling thread; empty outside.
std::string_view LoadingJar();

// Whether a kind is registered under `name` (any letter case). For tests and checks.
bool IsRegistered(std::string_view name);

}  // namespace morvane::recordjar
