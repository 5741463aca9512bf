#include "entities/location/basic.h"

#include <array>
#include <string>

#include "utils/text/colorize.h"

namespace morvane::location {

namespace {

// Verbs a location answers itself, besides the ten directions' short names and
// command words.
constexpr std::string_view kLook = "LOOK";
constexpr std::string_view kLookShort = "L";
constexpr std::string_view kExits = "EXITS";
constexpr std::string_view kExitsShort = "EX";

std::optional<Direction> movementVerb(std::string_view verb) {
  for (std::size_t d = 0; d < kDirections; ++d) {
    if (verb == kDirectionShortNames[d] || verb == kDirectionCommandWords[d]) {
      return static_cast<Direction>(d);
    }
  }
  return std::nullopt;
}

}  // namespace

void Basic::Unmarshal(const recordjar::Decoder& d) { Thing::Unmarshal(d); }

void Basic::Init(const recordjar::Decoder& d, const recordjar::Refs& refs) {
  for (const auto& [dir, ref] : d.PairList("exits")) {
    auto found = refs.find(ref);
    if (found == refs.end()) continue;
    auto* to = dynamic_cast<location::Interface*>(found->second);
    if (to == nullptr) continue;
    const std::optional<Direction> direction = DirectionByShortName(dir);
    if (!direction) continue;
    LinkExit(*direction, to);
  }
}

void Basic::Add(thing::Interface* thing) {
  if (thing == nullptr) return;
  if (auto* l = dynamic_cast<Locateable*>(thing)) l->Relocate(this);
  Inventory::Add(thing);
}

void Basic::Remove(const thing::Interface* thing) {
  if (thing == nullptr) return;
  if (auto* l = dynamic_cast<Locateable*>(const_cast<thing::Interface*>(thing))) {
    l->Relocate(nullptr);
  }
  Inventory::Remove(thing);
}

void Basic::Broadcast(std::span<thing::Interface* const> omit, std::string_view format,
                      std::span<const text::Arg> args) {
  std::string prefixed = "\n";
  prefixed += format;
  const std::string finished =
      text::Colorize(args.empty() ? prefixed : text::Format(prefixed, args));
  for (thing::Interface* t : List(omit)) {
    if (auto* r = dynamic_cast<messaging::Responder*>(t)) {
      r->Respond(finished, {});
    } else if (auto* b = dynamic_cast<messaging::Broadcaster*>(t)) {
      b->Broadcast(omit, format, args);
    }
  }
}

bool Basic::Process(command::Command& cmd) {
  if (Inventory::Process(cmd)) return true;
  if (cmd.Issuer() == nullptr) return false;
  if (auto* l = dynamic_cast<Locateable*>(cmd.Issuer())) {
    location::Interface* at = l->Locate();
    if (at == nullptr || !at->IsAlso(*this)) return false;
  }
  const std::string& verb = cmd.Verb();
  if (const std::optional<Direction> d = movementVerb(verb)) return move(cmd, *d);
  if (verb == kLook || verb == kLookShort) return look(cmd);
  if (verb == kExits || verb == kExitsShort) return exits(cmd);
  return false;
}

bool Basic::look(command::Command& cmd) {
  std::string contents;
  if (Crowded()) {
    contents = "[GREEN]You can see a crowd here.\n";
  } else {
    thing::Interface* omit[] = {cmd.Issuer()};
    std::string lines;
    for (thing::Interface* t : List(omit)) {
      if (!lines.empty()) lines += "\n";
      lines += "You can see " + t->Name() + " here.";
    }
    if (!lines.empty()) contents = "[GREEN]" + lines + "\n";
  }
  cmd.Respond("[CYAN]%s\n[WHITE]%s\n%s\n%s", Name(), Description(), exits_.String(), contents);
  return true;
}

bool Basic::exits(command::Command& cmd) {
  cmd.Respond("%s", exits_.String());
  return true;
}

bool Basic::move(command::Command& cmd, Direction d) {
  location::Interface* to = exits_.Get(d);
  const std::string_view way = LongName(d);
  if (to == nullptr) {
    cmd.Respond("[RED]You can't go %s from here!", way);
    return true;
  }
  // The destination must be locked before anything changes: ask for it and let the
  // runner repeat the command with both locations held.
  if (!cmd.CanLock(*to)) {
    cmd.AddLock(to);
    return true;
  }
  thing::Interface* who = cmd.Issuer();
  thing::Interface* omit[] = {who};
  Remove(who);
  if (!Crowded()) {
    const text::Arg args[] = {who->Name(), way};
    Broadcast(omit, "[YELLOW]You see %s go %s.", args);
  }
  to->Add(who);
  if (!to->Crowded()) {
    const text::Arg args[] = {who->Name()};
    to->Broadcast(omit, "[YELLOW]You see %s walk in.", args);
  }
  to->look(cmd);
  return true;
}

}  // namespace morvane::location
