#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace morvane::thing {
class Interface;
}
namespace morvane::command {
class Bystander;
class Command;
class Interface;
}  // namespace morvane::command

namespace morvane::inventory {

// Something that holds things: locations, mobiles and players.
class Interface {
 public:
  virtual ~Interface() = default;
  // Appends `thing` unless a thing with its identifier is already held.
  virtual void Add(thing::Interface* thing) = 0;
  // Whether a thing with the identifier of `thing` is held.
  virtual bool Contains(const thing::Interface* thing) const = 0;
  // The things held, in the order they were added, without those in `omit`: each entry
  // of `omit` leaves out at most one thing.
  virtual std::vector<thing::Interface*> List(std::span<thing::Interface* const> omit) const = 0;
  // Removes the thing with the identifier of `thing`, if held; the others keep their
  // order.
  virtual void Remove(const thing::Interface* thing) = 0;
};

// An ordered set of things, compared by identifier, that does not own them.
//
// Threading: no lock of its own. REQUIRES: the lock of the location that owns it, or in
// which its owner stands, is held by the calling thread.
class Inventory : public virtual Interface {
 public:
  void Add(thing::Interface* thing) override;
  bool Contains(const thing::Interface* thing) const override;
  std::vector<thing::Interface*> List(std::span<thing::Interface* const> omit) const override;
  void Remove(const thing::Interface* thing) override;

  // List with nothing omitted.
  std::vector<thing::Interface*> List() const { return List({}); }
  std::size_t Length() const { return contents_.size(); }

  // Offers `cmd` to each held thing that handles commands, in order, the issuer
  // excepted, until one handles it. A handler may change this inventory; the walk ends
  // as soon as one returns true.
  bool Process(command::Command& cmd);

 private:
  // A thing held, with its command handler found once as it entered (null for a thing
  // that handles no commands), so that offering a command costs a pointer per thing; and,
  // for a handler that answers only a few of the commands it did not issue, those verbs
  // (see command::Bystander), so that a crowd is passed over without touching each one.
  struct Entry {
    thing::Interface* thing;
    command::Interface* handler;
    const std::vector<std::string>* bystanderVerbs;
  };

  // The place of `thing` in contents_, or -1.
  std::ptrdiff_t find(const thing::Interface& thing) const;

  std::vector<Entry> contents_;
};

}  // namespace morvane::inventory
