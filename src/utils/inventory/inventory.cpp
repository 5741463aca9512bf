#include "utils/inventory/inventory.h"

#include <algorithm>

#include "entities/thing/thing.h"
#include "utils/command/command.h"

namespace morvane::inventory {

std::ptrdiff_t Inventory::find(const thing::Interface& thing) const {
  for (std::size_t i = 0; i < contents_.size(); ++i) {
    if (contents_[i].thing->IsAlso(thing)) return static_cast<std::ptrdiff_t>(i);
  }
  return -1;
}

void Inventory::Add(thing::Interface* thing) {
  if (thing == nullptr || find(*thing) != -1) return;
  const auto* bystander = dynamic_cast<const command::Bystander*>(thing);
  contents_.push_back(Entry{thing, dynamic_cast<command::Interface*>(thing),
                            bystander != nullptr ? &bystander->BystanderVerbs() : nullptr});
}

bool Inventory::Contains(const thing::Interface* thing) const {
  return thing != nullptr && find(*thing) != -1;
}

void Inventory::Remove(const thing::Interface* thing) {
  if (thing == nullptr) return;
  const std::ptrdiff_t i = find(*thing);
  if (i == -1) return;
  contents_.erase(contents_.begin() + i);
  if (contents_.empty()) contents_ = {};
}

std::vector<thing::Interface*> Inventory::List(std::span<thing::Interface* const> omit) const {
  thing::Omission omission(omit);
  std::vector<thing::Interface*> out;
  out.reserve(contents_.size());
  for (const Entry& e : contents_) {
    if (!omission.Omits(*e.thing)) out.push_back(e.thing);
  }
  return out;
}

bool Inventory::Process(command::Command& cmd) {
  // By index, not iterator: a handler may add to or remove from this inventory (a GET
  // does) without invalidating the walk.
  // Whether the verb is among the last bystander list met: the things of one kind share
  // their list, so a crowd of players costs one look at it.
  const std::vector<std::string>* seen = nullptr;
  bool seenAnswers = false;
  for (std::size_t i = 0; i < contents_.size(); ++i) {
    const Entry e = contents_[i];
    if (e.handler == nullptr) continue;
    if (e.bystanderVerbs != nullptr) {
      if (e.bystanderVerbs != seen) {
        seen = e.bystanderVerbs;
        seenAnswers = std::find(seen->begin(), seen->end(), cmd.Verb()) != seen->end();
      }
      // Every thing but the issuer is a bystander to the command; the issuer is passed
      // over anyway.
      if (!seenAnswers) continue;
    }
    if (cmd.Issuer() != nullptr && e.thing->IsAlso(*cmd.Issuer())) continue;
    if (e.handler->Process(cmd)) return true;
    // A handler may have changed the command on its way.
    seen = nullptr;
  }
  return false;
}

}  // namespace morvane::inventory
