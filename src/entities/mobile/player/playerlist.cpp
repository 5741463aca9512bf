#include "entities/mobile/player/playerlist.h"

#include "entities/mobile/player/player.h"
#include "utils/command/command.h"
#include "utils/config/config.h"
#include "utils/text/colorize.h"
#include "utils/text/unicode.h"

namespace morvane::player {

List PlayerList;

namespace {

// A list message as every receiver gets it: on a line of its own, formatted, colour
// markup converted.
std::string finished(std::string_view format, std::span<const text::Arg> args) {
  std::string message = "\n";
  message += format;
  if (!args.empty()) message = text::Format(message, args);
  return text::Colorize(message);
}

}  // namespace

Error DuplicateLoginError(const Player& player) {
  return Error(Error::Code::kDuplicateLogin, "Player already logged in: " + player.Account());
}

Error List::Add(Player* player) {
  sync::MutexLock lock(mutex_);
  const auto [it, added] = players_.try_emplace(player->Account(), player);
  if (!added) return DuplicateLoginError(*player);
  return Error();
}

void List::Remove(const Player* player) {
  sync::MutexLock lock(mutex_);
  const auto it = players_.find(player->Account());
  if (it != players_.end() && it->second == player) players_.erase(it);
}

std::size_t List::Length() {
  sync::MutexLock lock(mutex_);
  return players_.size();
}

void List::Broadcast(std::span<thing::Interface* const> omit, std::string_view format,
                     std::span<const text::Arg> args) {
  sync::MutexLock lock(mutex_);
  sender::Shared message(finished(format, args));
  for (Player* p : nonLockingList(omit)) p->RespondShared(message);
}

std::string List::Tell(std::string_view name, std::string_view format,
                       std::initializer_list<text::Arg> args,
                       const std::function<void(Player&)>& then) {
  const std::string wanted = text::ToUpper(name);
  sync::MutexLock lock(mutex_);
  std::string told;
  std::string message;
  for (const auto& [account, p] : players_) {
    if (text::ToUpper(p->Name()) != wanted) continue;
    if (told.empty()) {
      told = p->Name();
      message = finished(format, std::span<const text::Arg>(args.begin(), args.size()));
    }
    p->Respond(message, {});
    if (then) then(*p);
  }
  return told;
}

std::vector<Player*> List::nonLockingList(std::span<thing::Interface* const> omit) const {
  // Each omit entry leaves out at most one player: a matched entry drops out of the
  // comparisons for the rest of the walk.
  std::vector<thing::Interface*> pending(omit.begin(), omit.end());
  std::vector<Player*> out;
  out.reserve(players_.size());
  for (const auto& [account, p] : players_) {
    bool omitted = false;
    for (auto it = pending.begin(); it != pending.end(); ++it) {
      if (*it != nullptr && p->IsAlso(**it)) {
        pending.erase(it);
        omitted = true;
        break;
      }
    }
    if (!omitted) out.push_back(p);
  }
  return out;
}

const command::Verbs<List>& List::Verbs() {
  static const command::Verbs<List> table({{
      {.words = {"WHO"}, .run = &List::who, .reads = true},
  }});
  return table;
}

bool List::Process(command::Command& cmd) { return Verbs().Dispatch(*this, cmd); }

bool List::who(command::Command& cmd) {
  thing::Interface* const issuer = cmd.Issuer();
  std::size_t n = 0;
  // The names are taken while the list is locked: a player that leaves the list may be
  // destroyed at once by its connection, so no listed player is touched after unlocking.
  std::vector<std::string> names;
  {
    sync::MutexLock lock(mutex_);
    n = players_.size();
    thing::Interface* const omit[] = {issuer};
    for (const Player* p : nonLockingList(omit)) names.push_back(p->Name());
  }
  if (n < 2) {
    cmd.Respond("You are all alone in this world.");
    return true;
  }
  thing::Interface* const omit[] = {issuer};
  cmd.Broadcast(omit, "You see %s concentrate.", issuer->Name());
  std::string answer;
  if (config::WhoListsSelf()) answer = "  " + issuer->Name() + " (you)\n";
  for (const std::string& name : names) {
    answer += "  ";
    answer += name;
    answer += "\n";
  }
  answer += "\nTOTAL PLAYERS: " + std::to_string(n);
  cmd.Respond(answer);
  return true;
}

}  // namespace morvane::player
