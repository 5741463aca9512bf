#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "utils/command/verbs.h"
#include "utils/errors/error.h"
#include "utils/sync/mutex.h"
#include "utils/text/format.h"

namespace morvane::thing {
class Interface;
}
namespace morvane::command {
class Command;
}

namespace morvane::player {

class Player;

// The error Add returns for an account that is already listed: "Player already logged
// in: " and the account hash of `player`.
Error DuplicateLoginError(const Player& player);

// The players who are in the world, keyed by their hashed account ID: a player is listed
// from its Start to its QUIT. Answers WHO, delivers messages to every player in the
// world, and counts them for the statistics.
//
// Threading: safe to call from any thread. mutex_ is the last lock of the lock order
// (after the logged-in accounts set and the location locks): it may be taken while
// location locks are held, and nothing takes a location lock or the accounts set while
// holding it. It is not re-entrant: Add, Remove, Length and Broadcast each take it, so
// none of them may be called while it is held.
class List {
 public:
  // Lists `player` under its account, unless that account is listed already: then
  // returns DuplicateLoginError and changes nothing.
  Error Add(Player* player) EXCLUDES(mutex_);
  // Removes `player`; nothing happens when it is not the player listed under its account.
  void Remove(const Player* player) EXCLUDES(mutex_);
  // The number of players in the world.
  std::size_t Length() EXCLUDES(mutex_);

  // Sends one message at once to every listed player except those in `omit` (each entry
  // leaves out at most one player, compared by identifier). The message starts on a line
  // of its own; it is formatted with `args` and its colour markup converted before it is
  // handed to each player's Respond. Writes to the connections while holding the lock.
  // With `from`, players who ignore `from` are left out too.
  void Broadcast(std::span<thing::Interface* const> omit, std::string_view format,
                 std::span<const text::Arg> args, const Player* from = nullptr) EXCLUDES(mutex_);
  template <class... A>
  void Broadcast(std::span<thing::Interface* const> omit, std::string_view format, A&&... args) {
    const text::Arg list[] = {text::Arg(std::forward<A>(args))..., text::Arg("")};
    Broadcast(omit, format, std::span<const text::Arg>(list, sizeof...(A)));
  }

  // Sends one message, as Broadcast does, to every listed player whose name is `name`
  // (letter case ignored), then hands each of them to `then` when it is given, still
  // under the lock (`then` may only call the player's Respond and Hangup). Returns the
  // name of one of them as written, or an empty text when nobody of that name is
  // listed. Writes to the connections while holding the lock.
  std::string Tell(std::string_view name, std::string_view format,
                   std::initializer_list<text::Arg> args,
                   const std::function<void(Player&)>& then = nullptr, const Player* from = nullptr)
      EXCLUDES(mutex_);
  // Hands every listed player whose name is `name` (letter case ignored) to `then`, under
  // the lock, as Tell does, without a message; the name as written, or empty when nobody
  // of that name is listed.
  std::string With(std::string_view name, const std::function<void(Player&)>& then)
      EXCLUDES(mutex_);
  // The names of the players in the world, in name order: for WHO before logging in.
  std::vector<std::string> Names() EXCLUDES(mutex_);

  // Answers WHO; any other verb is left to others (false).
  // Calls `f` for every player in the list except those of `omit`, under the list's lock.
  // `f` must not take a location lock or this list's.
  void Each(std::span<thing::Interface* const> omit, const std::function<void(Player&)>& f)
      EXCLUDES(mutex_);

  bool Process(command::Command& cmd);
  // WHO.
  static const command::Verbs<List>& Verbs();

 private:
  // The listed players not in `omit`, in no particular order.
  std::vector<Player*> nonLockingList(std::span<thing::Interface* const> omit) const
      REQUIRES(mutex_);
  bool who(command::Command& cmd) EXCLUDES(mutex_);

  sync::Mutex mutex_{sync::kWorldPart};
  std::unordered_map<std::string, Player*> players_ GUARDED_BY(mutex_);
};

// The one list of the players in the world, for the whole process.
extern List PlayerList;

}  // namespace morvane::player
