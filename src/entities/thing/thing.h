#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "entities/is/nameable.h"
#include "utils/recordjar/decoder.h"
#include "utils/recordjar/encoder.h"
#include "utils/recordjar/register.h"
#include "utils/uid/uid.h"

namespace morvane::thing {

// The view of any entity of the world: items, mobiles, players and locations.
class Interface : public virtual uid::Interface, public virtual is::Nameable {
 public:
  // A copy of the aliases, upper case, in record order.
  virtual std::vector<std::string> Aliases() const = 0;
  virtual const std::string& Description() const = 0;
  // Whether `alias`, upper-cased, is one of the aliases. Not trimmed or split.
  virtual bool IsAlias(std::string_view alias) const = 0;
};

// What a list of things to omit (a room message's, a list message's) leaves out of a
// walk over things: each entry leaves out at most one thing, compared by identifier, and
// takes no part in the comparisons once it has matched. Null entries match nothing.
// Used by one walk on one thread.
class Omission {
 public:
  explicit Omission(std::span<Interface* const> omit) : left_(omit.begin(), omit.end()) {}
  // Whether `t` is left out; its entry is used up if so.
  bool Omits(const Interface& t) {
    for (auto it = left_.begin(); it != left_.end(); ++it) {
      if (*it != nullptr && t.IsAlso(**it)) {
        left_.erase(it);
        return true;
      }
    }
    return false;
  }

 private:
  std::vector<Interface*> left_;
};

// The common core of every entity: name, description, aliases and identifier. Also the
// loadable kind "thing".
//
// Threading: filled by Unmarshal on the loading thread before any other thread can reach
// it; read-only after that, so every getter is safe from any thread.
class Thing : public virtual Interface, public virtual recordjar::Unmarshaler {
 public:
  // A zero thing: empty texts, no aliases, identifier 0.
  Thing() = default;

  // Fills the thing from the fields name, :data: and aliases, and takes a fresh
  // identifier, even when it already has one.
  void Unmarshal(const recordjar::Decoder& d) override;
  // Does nothing: a bare thing links to nothing.
  void Init(const recordjar::Decoder& d, const recordjar::Refs& refs) override;
  // Writes the fields name and :data:; nothing else.
  void Marshal(recordjar::Encoder& e) const;

  std::vector<std::string> Aliases() const override { return aliases_; }
  const std::string& Description() const override { return description_; }
  bool IsAlias(std::string_view alias) const override;
  bool IsAlso(const uid::Interface& other) const override { return uid_.IsAlso(other); }
  const std::string& Name() const override { return name_; }
  uid::UID UniqueId() const override { return uid_; }

 protected:
  // Whether a record of the kind normally has the free text and aliases.
  enum class Text { kExpected, kOptional };
  // Unmarshal; with kOptional a missing free text or aliases field is left empty
  // without the decoder's not-found line (a player file holds neither).
  void unmarshal(const recordjar::Decoder& d, Text text);

 private:
  std::string name_;
  std::string description_;
  std::vector<std::string> aliases_;
  uid::UID uid_;
};

// Registers the kind "thing". Call once, during program initialisation.
void Register();

}  // namespace morvane::thing
