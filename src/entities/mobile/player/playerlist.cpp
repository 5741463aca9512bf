/*
 * Keeps the world's players in a map from account hash to a Player pointer that the list does not
 * own, and uses it to send messages, look players up by name and answer WHO. The public methods
 * that touch the map take mutex_ first and call into the players while still holding it, so a
 * player must be removed before it is destroyed. Broadcast, Each and who walk a filtered copy made
 * by nonLockingList, while With and Tell scan the map because they match on the name, not the key.
 * WHO arrives through Process, whose verb table leads to who.
 */
#include "entities/mobile/player/playerlist.h"

#include <algorithm>

#include "entities/mobile/player/player.h"
#include "utils/command/command.h"
#include "utils/config/config.h"
#include "utils/text/message.h"
#include "utils/text/unicode.h"

namespace morvane::player {

List PlayerList;

Error DuplicateLoginError(const Player& player) {
  return Error(Error::Code::kDuplicateLogin, "Player already logged in: " + player.Account());
}

Error List::Add(Player* player) {
  sync::MutexLock lock(mutex_);
  // try_emplace leaves an existing entry as it is, so the player listed first keeps its place and
  // the newcomer is refused.
  const auto [it, added] = players_.try_emplace(player->Account(), player);
  if (!added) return DuplicateLoginError(*player);
  return Error();
}

void List::Remove(const Player* player) {
  sync::MutexLock lock(mutex_);
  const auto it = players_.find(player->Account());
  // A player that Add refused shares its account with the listed one. Without the pointer
  // comparison, removing the refused player would unlist the other.
  if (it != players_.end() && it->second == player) players_.erase(it);
}

std::size_t List::Length() {
  sync::MutexLock lock(mutex_);
  return players_.size();
}

void List::Broadcast(std::span<thing::Interface* const> omit, std::string_view format,
                     std::span<const text::Arg> args, const Player* from) {
  sync::MutexLock lock(mutex_);
  sender::Shared message(text::ForOthers(format, args));
  for (Player* p : nonLockingList(omit)) {
    // Ignores takes the player's talkMutex_ while mutex_ is held, so code holding a talkMutex_
    // must not call into this list.
    if (from == nullptr || !p->Ignores(*from)) p->RespondShared(message);
  }
}

std::vector<std::string> List::Names() {
  std::vector<std::string> names;
  {
    sync::MutexLock lock(mutex_);
    for (const auto& [account, p] : players_) names.push_back(p->Name());
  }
  // These are copies, so sorting needs no lock.
  std::sort(names.begin(), names.end());
  return names;
}

std::string List::With(std::string_view name, const std::function<void(Player&)>& then) {
  const std::string wanted = text::ToUpper(name);
  sync::MutexLock lock(mutex_);
  std::string found;
  for (const auto& [account, p] : players_) {
    // Names are not the key, so the scan goes on after a match: with "Bob" and "BOB" both listed,
    // `then` gets both and the name visited last is returned.
    if (text::ToUpper(p->Name()) != wanted) continue;
    found = p->Name();
    then(*p);
  }
  return found;
}

void List::Each(std::span<thing::Interface* const> omit, const std::function<void(Player&)>& f) {
  sync::MutexLock lock(mutex_);
  for (Player* p : nonLockingList(omit)) f(*p);
}

std::string List::Tell(std::string_view name, std::string_view format,
                       std::initializer_list<text::Arg> args,
                       const std::function<void(Player&)>& then, const Player* from) {
  const std::string wanted = text::ToUpper(name);
  sync::MutexLock lock(mutex_);
  std::string told;
  std::string message;
  for (const auto& [account, p] : players_) {
    if (text::ToUpper(p->Name()) != wanted) continue;
    if (told.empty()) {
      // Set before the ignore check, so the caller gets the same answer whether or not the player
      // hears the message. The text is formatted at the first match only.
      told = p->Name();
      message = text::ForOthers(format, std::span<const text::Arg>(args.begin(), args.size()));
    }
    // A player who ignores the teller hears nothing, and the teller is not told so.
    if (from != nullptr) {
      // This skips `then` as well as the message.
      if (p->Ignores(*from)) continue;
      // Makes the teller the target of the hearer's next REPLY; without `from` the earlier target
      // stays.
      p->HeardFrom(from->Name());
    }
    p->Respond(message, {});
    if (then) then(*p);
  }
  return told;
}

std::vector<Player*> List::nonLockingList(std::span<thing::Interface* const> omit) const {
  thing::Omission omission(omit);
  std::vector<Player*> out;
  out.reserve(players_.size());
  for (const auto& [account, p] : players_) {
    if (!omission.Omits(*p)) out.push_back(p);
  }
  return out;
}

const command::Verbs<List>& List::Verbs() {
  static const command::Verbs<List> table({{
      {.words = {"WHO"}, .run = &List::who, .reads = true},
  }});
  return table;
}

namespace {

// "45s", "12m", "2h05m".
std::string compact(std::chrono::seconds t) {
  // A negative duration counts as 0 and shows as "0s".
  const std::int64_t s = std::max<std::int64_t>(t.count(), 0);
  if (s < 60) return std::to_string(s) + "s";
  if (s < 3600) return std::to_string(s / 60) + "m";
  // For 7500 seconds, 125 minutes leave 5 after the whole hours, padded to give "2h05m". Hours
  // never roll over into days: 90000 seconds give "25h00m".
  const std::int64_t m = (s / 60) % 60;
  return std::to_string(s / 3600) + "h" + (m < 10 ? "0" : "") + std::to_string(m) + "m";
}

// One player's line of WHO: the name, and with the community commands its time on,
// idle time and WHO line; for the staff with moderation also its address.
std::string whoLine(const Player& p, std::string_view mark, bool staffView) {
  std::string line = "  " + p.Name() + std::string(mark);
  if (config::Community()) {
    line += "  [on " + compact(p.TimeOn()) + ", idle " + compact(p.Idle()) + "]";
    if (staffView) line += " from " + p.Address();
    if (const std::string doing = p.Doing(); !doing.empty()) line += "  " + doing;
  } else if (staffView) {
    line += " from " + p.Address();
  }
  return line + "\n";
}

}  // namespace

bool List::Process(command::Command& cmd) { return Verbs().Dispatch(*this, cmd); }

bool List::who(command::Command& cmd) {
  thing::Interface* const issuer = cmd.Issuer();
  // Null when the issuer is not a Player; it then gets no staff view, and its own line holds just
  // the name.
  const auto* asker = dynamic_cast<const Player*>(issuer);
  const bool staffView = config::Moderation() && asker != nullptr && asker->IsStaff();
  std::size_t n = 0;
  // The lines are made while the list is locked: a player that leaves the list may be
  // destroyed at once by its connection, so no listed player is touched after unlocking.
  std::vector<std::string> lines;
  std::string self;
  {
    sync::MutexLock lock(mutex_);
    // Counts the issuer too if it is listed, although `lines` leaves it out: with three players
    // listed, one of them asking, there are two lines and a total of 3.
    n = players_.size();
    thing::Interface* const omit[] = {issuer};
    for (const Player* p : nonLockingList(omit)) lines.push_back(whoLine(*p, "", staffView));
    if (config::WhoListsSelf()) {
      self = asker != nullptr ? whoLine(*asker, " (you)", staffView)
                              : "  " + issuer->Name() + " (you)\n";
    }
  }
  if (n < 2) {
    cmd.Respond("You are all alone in this world.");
    return true;
  }
  thing::Interface* const omit[] = {issuer};
  cmd.Broadcast(omit, "You see %s concentrate.", issuer->Name());
  // Empty when the setting leaves the asker out. The other lines follow in the map's order,
  // unsorted.
  std::string answer = self;
  for (const std::string& line : lines) answer += line;
  answer += "\nTOTAL PLAYERS: " + std::to_string(n);
  cmd.Respond(answer);
  return true;
}

}  // namespace morvane::player
