#include "entities/location/basic.h"

#include <array>
#include <string>
#include <unordered_set>

#include "entities/location/roominfo.h"
#include "utils/journal/journal.h"
#include "utils/messaging/messaging.h"
#include "utils/sync/mutex.h"
#include "utils/text/message.h"
#include "utils/text/unicode.h"

namespace morvane::location {

namespace {

// Whether the issuer of `cmd` reads lists one item a line.
bool oneALine(const command::Command& cmd) {
  const auto* r = dynamic_cast<const messaging::Responder*>(cmd.Issuer());
  return r != nullptr && r->ListsOneALine();
}

// The room numbers given out, so that each location gets one of its own. A leaf lock;
// taken only while the world loads.
struct Numbers {
  sync::Mutex mutex;
  std::unordered_set<std::uint32_t> used GUARDED_BY(mutex);
};

Numbers& numbers() {
  static Numbers* n = new Numbers;
  return *n;
}

// FNV-1a of "area/ref" folded into 31 bits; a number taken already yields the next free
// one, so the result depends only on the data and the order it is loaded in.
std::uint32_t roomNumber(std::string_view area, std::string_view ref) {
  std::uint32_t h = 2166136261u;
  auto mix = [&h](std::string_view s) {
    for (const char c : s) {
      h ^= static_cast<unsigned char>(c);
      h *= 16777619u;
    }
  };
  mix(area);
  mix("/");
  mix(ref);
  std::uint32_t n = h & 0x7fffffffu;
  Numbers& ns = numbers();
  sync::MutexLock lock(ns.mutex);
  while (n == 0 || ns.used.contains(n)) n = (n + 1) & 0x7fffffffu;
  ns.used.insert(n);
  return n;
}

}  // namespace

void Basic::Unmarshal(const recordjar::Decoder& d) {
  Thing::Unmarshal(d);
  area_ = recordjar::LoadingJar();
  // Optional: a record without it loads, and logs, as one written before it existed.
  if (d.record().contains("terrain")) terrain_ = text::ToLower(d.String("terrain"));
}

const std::string& Basic::Info(bool extras) const {
  const std::size_t i = extras ? 1 : 0;
  std::call_once(infoOnce_[i], [&] { info_[i] = RoomInfo(*this, extras); });
  return info_[i];
}

void Basic::Init(const recordjar::Decoder& d, const recordjar::Refs& refs) {
  ref_ = d.Keyword("ref");
  // A clash of numbers goes to the location loaded first: a file loading beside others
  // takes its numbers at its turn.
  journal::InOrder([this] {
    if (number_ == 0) number_ = roomNumber(area_, ref_);
  });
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

std::string Basic::Kept(Making make) const {
  mutex_.AssertReaderHeld();
  sync::MutexLock lock(keptMutex_);
  if (keptBy_ != make) {
    kept_ = make(*this);
    keptBy_ = make;
  }
  return kept_;
}

// Inventory::Add may fail for want of memory; pointing the thing here comes after it, so
// that a thing never points where it is not.
void Basic::Add(thing::Interface* thing) {
  mutex_.AssertHeld();
  if (thing == nullptr) return;
  {
    sync::MutexLock lock(keptMutex_);
    keptBy_ = nullptr;
  }
  Inventory::Add(thing);
  if (auto* l = dynamic_cast<Locateable*>(thing)) l->Relocate(this);
}

void Basic::Remove(const thing::Interface* thing) {
  mutex_.AssertHeld();
  if (thing == nullptr) return;
  {
    sync::MutexLock lock(keptMutex_);
    keptBy_ = nullptr;
  }
  if (auto* l = dynamic_cast<Locateable*>(const_cast<thing::Interface*>(thing))) {
    if (l->Locate() == this) l->Relocate(nullptr);
  }
  Inventory::Remove(thing);
}

void Basic::Broadcast(std::span<thing::Interface* const> omit, std::string_view format,
                      std::span<const text::Arg> args) {
  mutex_.AssertReaderHeld();
  // Rendered once for each kind of connection among the listeners.
  sender::Shared finished(text::ForOthers(format, args));
  sync::MutexLock order(deliver_);
  for (thing::Interface* t : List(omit)) {
    if (auto* r = dynamic_cast<messaging::Responder*>(t)) {
      r->RespondShared(finished);
    } else if (auto* b = dynamic_cast<messaging::Broadcaster*>(t)) {
      b->Broadcast(omit, format, args);
    }
  }
}

const command::Verbs<Basic>& Basic::Verbs() {
  static const command::Verbs<Basic> table = [] {
    // One entry per direction, by its command word and short name; every page about
    // walking is the one on MOVE.
    std::vector<command::Verbs<Basic>::Entry> movement;
    for (std::size_t d = 0; d < kDirections; ++d) {
      const auto dir = static_cast<Direction>(d);
      movement.push_back(
          {.words = {std::string(kDirectionCommandWords[d]), std::string(kDirectionShortNames[d])},
           .run = [dir](Basic& b, command::Command& cmd) { return b.move(cmd, dir); },
           .help = "MOVE"});
    }
    return command::Verbs<Basic>({
        movement,
        {
            {.words = {"LOOK", "L"}, .run = &Basic::look, .roomData = true, .reads = true},
            {.words = {"EXITS", "EX"}, .run = &Basic::exits, .reads = true},
        },
    });
  }();
  return table;
}

bool Basic::Process(command::Command& cmd) {
  mutex_.AssertReaderHeld();
  if (Inventory::Process(cmd)) return true;
  if (cmd.Issuer() == nullptr) return false;
  if (auto* l = dynamic_cast<Locateable*>(cmd.Issuer())) {
    location::Interface* at = l->Locate();
    if (at == nullptr || !at->IsAlso(*this)) return false;
  }
  return Verbs().Dispatch(*this, cmd);
}

bool Basic::look(command::Command& cmd) {
  mutex_.AssertReaderHeld();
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
  cmd.Respond("[CYAN]%s\n[WHITE]%s\n%s\n%s", Name(), Description(), exits_.String(oneALine(cmd)),
              contents);
  return true;
}

bool Basic::exits(command::Command& cmd) {
  cmd.Respond("%s", exits_.String(oneALine(cmd)));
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
  // The mover changes places before anybody is told: should telling fail part-way, it
  // stands in its destination, never nowhere and never in both.
  to->Add(who);
  Remove(who);
  // Clients' lists of who is here follow, whether or not the room is crowded.
  RoomData(*this, omit, "Room.RemovePlayer", RemovePlayerJson(who->Name()));
  RoomData(*to, omit, "Room.AddPlayer", AddPlayerJson(who->Name()));
  if (!Crowded()) {
    const text::Arg args[] = {who->Name(), way};
    Broadcast(omit, "[YELLOW]You see %s go %s.", args);
  }
  if (!to->Crowded()) {
    const text::Arg args[] = {who->Name()};
    to->Broadcast(omit, "[YELLOW]You see %s walk in.", args);
  }
  to->look(cmd);
  return true;
}

}  // namespace morvane::location
