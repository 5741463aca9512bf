#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/text/format.h"
#include "utils/uid/uid.h"

namespace morvane::thing {
class Interface;
}

namespace morvane::command {

class Command;

// Everything that handles commands: players, mobiles, items and locations.
class Interface {
 public:
  virtual ~Interface() = default;
  // Offers the command to this handler. Returns true (handled) when the handler dealt
  // with it, answers included; false lets the next handler try. REQUIRES: the locks of
  // the command's lock set are held by the calling thread.
  virtual bool Process(Command& cmd) = 0;
};

// A handler that answers a command issued by somebody else only for a few verbs, the same
// for every handler of its kind (a player, standing among others, answers only WHO): an
// inventory passes it over, without offering it, any other command it did not issue.
class Bystander {
 public:
  virtual ~Bystander() = default;
  // The verbs, upper case, that this handler may answer in a command it did not issue.
  // The list lives as long as the program and never changes.
  virtual const std::vector<std::string>& BystanderVerbs() const = 0;
};

// One line of a player's input on its way through the world: the issuer, the words, the
// lock set to hold while it runs and the messages its handling produced, which are kept
// until Flush.
//
// Threading: created, handled and flushed by one thread (the issuer's connection thread)
// and never shared; no operation takes a lock. The lockers and omitted things are world
// objects the command does not own.
class Command {
 public:
  // A command from `issuer` for the line `input`, with an empty lock set and no
  // messages pending.
  Command(thing::Interface* issuer, std::string_view input);
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  // Replaces the words with those of `input`; the issuer, the lock set and the pending
  // messages stay. Lets a handler issue another line on a running command.
  void New(std::string_view input);

  thing::Interface* Issuer() const { return issuer_; }
  // The words as typed, split at runs of white space, letter case kept.
  const std::vector<std::string>& Input() const { return input_; }
  // The first word in upper case; empty for a line without words.
  const std::string& Verb() const { return verb_; }
  // The words after the first, in upper case.
  const std::vector<std::string>& Nouns() const { return nouns_; }
  // The first noun; empty when the line has fewer than two words.
  const std::string& Target() const { return target_; }
  // The lock set, strictly descending by identifier.
  const std::vector<uid::UIDLocker*>& Locks() const { return locks_; }

  // Buffers a response for the issuer; does nothing when the issuer is not a
  // messaging::Responder. `format` must use exactly the arguments given with it, since
  // Flush joins every buffered text into one format.
  template <class... A>
  void Respond(std::string_view format, A&&... args) {
    text::Arg list[] = {text::Arg(std::forward<A>(args))..., text::Arg("")};
    respond(format, std::span<text::Arg>(list, sizeof...(A)));
  }
  void RespondArgs(std::string_view format, std::span<const text::Arg> args);

  // Buffers a message for the things around the issuer, and merges `omit` into the
  // command's omit list: a thing omitted from one broadcast receives none of the
  // command's broadcasts. Does nothing when the issuer is not a messaging::Broadcaster.
  template <class... A>
  void Broadcast(std::span<thing::Interface* const> omit, std::string_view format, A&&... args) {
    text::Arg list[] = {text::Arg(std::forward<A>(args))..., text::Arg("")};
    broadcast(omit, format, std::span<text::Arg>(list, sizeof...(A)));
  }
  void BroadcastArgs(std::span<thing::Interface* const> omit, std::string_view format,
                     std::span<const text::Arg> args);

  // Delivers the pending responses to the issuer as one message (texts joined with
  // "[WHITE]\n") and the pending broadcasts through the issuer's Broadcast as one
  // message, then empties both buffers. Sends nothing when nothing is pending.
  // REQUIRES: the lock set is held, so the issuer's location is locked while its
  // contents are read.
  void Flush();

  // Whether the lock set holds a locker with the identifier of `locker`.
  bool CanLock(const uid::UIDLocker& locker) const;
  // Adds `locker` to the lock set, keeping it in descending identifier order, and marks
  // the set modified. Does nothing for a null locker or one already in the set.
  void AddLock(uid::UIDLocker* locker);
  // Whether the lock set changed since the last call; clears the mark.
  bool LocksModified();

 private:
  // RespondArgs and BroadcastArgs for arguments of the caller's own, taken over.
  void respond(std::string_view format, std::span<text::Arg> args);
  void broadcast(std::span<thing::Interface* const> omit, std::string_view format,
                 std::span<text::Arg> args);
  // Adds the things of `omit` not yet in the omit list.
  void mergeOmit(std::span<thing::Interface* const> omit);

  // Messages with their printf-style arguments, one after the other.
  struct ResponseBuffer {
    std::vector<std::string> format;
    std::vector<text::Arg> any;
    void reset();
  };
  struct BroadcastBuffer : ResponseBuffer {
    std::vector<thing::Interface*> omit;
    void reset();
  };

  thing::Interface* issuer_;
  std::vector<std::string> input_;
  std::string verb_;
  std::vector<std::string> nouns_;
  std::string target_;
  std::vector<uid::UIDLocker*> locks_;
  bool locksModified_ = false;
  ResponseBuffer response_;
  BroadcastBuffer broadcast_;
};

// How a command holds its lock set: wholly, or on the locks' shared side, for a command
// that changes nothing where it runs and so may run beside others that only read.
enum class Access { kExclusive, kShared };

// Locks every locker of a lock set in the set's order (highest identifier first) and
// unlocks them in the reverse order when it goes out of scope, whichever way the scope
// ends. Keeps its own copy of the set, so handlers may add lockers meanwhile.
class LockGuard {
 public:
  explicit LockGuard(std::span<uid::UIDLocker* const> locks, Access access = Access::kExclusive);
  ~LockGuard();
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;

 private:
  void unlock(uid::UIDLocker* l) const;

  std::vector<uid::UIDLocker*> held_;
  Access access_;
};

// Where a command's issuer stands now: its location's locker, or null when it stands
// nowhere. Called with the lock set held, and once before the first pass.
using Whereabouts = std::function<uid::UIDLocker*()>;

// Runs `cmd` to its end under the lock protocol: the lock set starts with where the
// issuer stands; each pass locks the whole set highest identifier first, offers the
// command to `handler`, and runs again while a handler has added a lock; a command
// nobody handled is answered "[RED]Eh?"; the last pass flushes while its locks are
// held. An issuer found standing where the set does not reach gets its place added and
// another pass; one found standing nowhere runs nothing more. Returns the number of
// passes that offered the command (0 when the issuer stands nowhere at the start).
// With Access::kShared the first pass holds the set's shared side: for a command that
// changes nothing (the caller knows its verb: Catalogue::AccessOf); should a handler still ask for
// another lock, the passes after it hold the set wholly. REQUIRES: no location lock held by the
// calling thread; only this thread moves the issuer.
int Run(Command& cmd, const Whereabouts& where, Interface& handler,
        Access access = Access::kExclusive);

}  // namespace morvane::command
