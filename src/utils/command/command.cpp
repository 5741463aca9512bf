/*
 * Parses a player's input, gathers the output it causes and runs its handler under a set of locks.
 * Run starts with the lock of the issuer's whereabouts and makes passes: each locks the whole set,
 * calls the handler, and either flushes the buffered output or, when the handler has added a lock,
 * releases everything and starts over. Locks are thus never added while others are held, which
 * keeps the locking order the same for all threads.
 */
#include "utils/command/command.h"

#include <iterator>

#include "entities/thing/thing.h"
#include "utils/messaging/messaging.h"
#include "utils/text/message.h"
#include "utils/text/unicode.h"

namespace morvane::command {

void Command::ResponseBuffer::reset() {
  format = {};
  any = {};
}

void Command::BroadcastBuffer::reset() {
  ResponseBuffer::reset();
  omit = {};
}

Command::Command(thing::Interface* issuer, std::string_view input) : issuer_(issuer) { New(input); }

// Replaces only the parsed words; buffered output and the lock set stay, so a handler can rewrite
// its command midway. For "get ball" the verb is GET and both the first noun and the target are
// BALL, while input_ keeps the words as typed.
void Command::New(std::string_view input) {
  input_ = text::Fields(input);
  nouns_.clear();
  verb_.clear();
  target_.clear();
  if (input_.empty()) return;
  std::vector<std::string> upper = text::Fields(text::ToUpper(input));
  verb_ = upper.front();
  nouns_.assign(upper.begin() + 1, upper.end());
  if (input_.size() >= 2 && !nouns_.empty()) target_ = nouns_.front();
}

void Command::RespondArgs(std::string_view format, std::span<const text::Arg> args) {
  if (dynamic_cast<messaging::Responder*>(issuer_) == nullptr) return;
  response_.format.emplace_back(format);
  // The arguments of all lines form one flat list with nothing marking where a line's share ends,
  // so each call must pass exactly what its format uses.
  response_.any.insert(response_.any.end(), args.begin(), args.end());
}

// Same as RespondArgs, but moves the arguments out of the caller's span.
void Command::respond(std::string_view format, std::span<text::Arg> args) {
  if (dynamic_cast<messaging::Responder*>(issuer_) == nullptr) return;
  response_.format.emplace_back(format);
  response_.any.insert(response_.any.end(), std::make_move_iterator(args.begin()),
                       std::make_move_iterator(args.end()));
}

void Command::BroadcastArgs(std::span<thing::Interface* const> omit, std::string_view format,
                            std::span<const text::Arg> args) {
  if (dynamic_cast<messaging::Broadcaster*>(issuer_) == nullptr) return;
  // One omit list serves the whole broadcast: whoever is omitted for one line misses every line
  // sent in the same Flush.
  mergeOmit(omit);
  broadcast_.format.emplace_back(format);
  broadcast_.any.insert(broadcast_.any.end(), args.begin(), args.end());
}

void Command::broadcast(std::span<thing::Interface* const> omit, std::string_view format,
                        std::span<text::Arg> args) {
  if (dynamic_cast<messaging::Broadcaster*>(issuer_) == nullptr) return;
  mergeOmit(omit);
  broadcast_.format.emplace_back(format);
  broadcast_.any.insert(broadcast_.any.end(), std::make_move_iterator(args.begin()),
                        std::make_move_iterator(args.end()));
}

void Command::mergeOmit(std::span<thing::Interface* const> omit) {
  for (thing::Interface* o : omit) {
    if (o == nullptr) continue;
    bool seen = false;
    for (thing::Interface* e : broadcast_.omit) {
      if (o->IsAlso(*e)) {
        seen = true;
        break;
      }
    }
    if (!seen) broadcast_.omit.push_back(o);
  }
}

void Command::Flush() {
  if (!response_.format.empty()) {
    if (auto* r = dynamic_cast<messaging::Responder*>(issuer_)) {
      r->Respond(text::JoinLines(response_.format), response_.any);
    }
    response_.reset();
  }
  if (!broadcast_.format.empty()) {
    if (auto* b = dynamic_cast<messaging::Broadcaster*>(issuer_)) {
      b->Broadcast(broadcast_.omit, text::JoinLines(broadcast_.format), broadcast_.any);
    }
    broadcast_.reset();
  }
}

bool Command::CanLock(const uid::UIDLocker& locker) const {
  for (uid::UIDLocker* l : locks_) {
    if (locker.IsAlso(*l)) return true;
  }
  return false;
}

void Command::AddLock(uid::UIDLocker* locker) {
  // Null and locks already in the set return before the flag is raised, so asking again for a
  // known lock causes no further pass.
  if (locker == nullptr || CanLock(*locker)) return;
  locksModified_ = true;
  // Insert before the first entry with a smaller identifier: the set stays strictly
  // descending, which is the order every thread locks in.
  const uid::UID u = locker->UniqueId();
  // With identifiers 9, 5, 2 in the set, 7 passes 9, stops at 5 and gives 9, 7, 5, 2.
  auto at = locks_.begin();
  while (at != locks_.end() && !((*at)->UniqueId() < u)) ++at;
  locks_.insert(at, locker);
}

// Reading clears the flag, so each request is reported once.
bool Command::LocksModified() {
  const bool modified = locksModified_;
  locksModified_ = false;
  return modified;
}

LockGuard::LockGuard(std::span<uid::UIDLocker* const> locks, Access access) : access_(access) {
  // Reserved up front so that push_back cannot throw between taking a lock and recording it, which
  // would leave it locked for good.
  held_.reserve(locks.size());
  try {
    for (uid::UIDLocker* l : locks) {
      if (access_ == Access::kShared) {
        l->LockShared();
      } else {
        l->Lock();
      }
      held_.push_back(l);
    }
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the locks taken so
    // far are released here.
    for (auto it = held_.rbegin(); it != held_.rend(); ++it) unlock(*it);
    throw;
  }
}

LockGuard::~LockGuard() {
  for (auto it = held_.rbegin(); it != held_.rend(); ++it) unlock(*it);
}

void LockGuard::unlock(uid::UIDLocker* l) const {
  if (access_ == Access::kShared) {
    l->UnlockShared();
  } else {
    l->Unlock();
  }
}

namespace {

enum class Pass { kDone, kAgain, kNowhere };

// One pass of the lock protocol.
Pass pass(Command& cmd, const Whereabouts& where, Interface& handler, Access access,
          bool& offered) {
  {
    // Released in the reverse order of locking whichever way the block is left.
    LockGuard guard(cmd.Locks(), access);
    // Asked again now that the locks are held; the answer Run got came before them.
    uid::UIDLocker* here = where();
    if (here != nullptr && cmd.CanLock(*here)) {
      offered = true;
      const bool handled = handler.Process(cmd);
      // A retry calls the handler from the start, and the output buffered so far is neither sent
      // nor cleared. A handler must therefore ask for its locks before it responds or changes
      // anything.
      const bool retry = cmd.LocksModified();
      if (!handled && !retry) cmd.Respond("[RED]Eh?");
      // Sent while the guard still holds the locks.
      if (!retry) cmd.Flush();
      return retry ? Pass::kAgain : Pass::kDone;
    }
  }
  // The issuer stands where the lock set does not reach. Only the issuer's own thread
  // moves it, so this does not happen; should it, the set is brought up to date so that
  // the next pass can run, and an issuer who stands nowhere runs nothing.
  uid::UIDLocker* here = where();
  if (here == nullptr) return Pass::kNowhere;
  cmd.AddLock(here);
  cmd.LocksModified();
  return Pass::kAgain;
}

}  // namespace

int Run(Command& cmd, const Whereabouts& where, Interface& handler, Access access) {
  uid::UIDLocker* here = where();
  if (here == nullptr) return 0;
  cmd.AddLock(here);
  // Clears the flag raised by the line above; otherwise the first pass would take it for the
  // handler's request and run the command twice.
  cmd.LocksModified();
  int passes = 0;
  for (;;) {
    bool offered = false;
    const Pass p = pass(cmd, where, handler, access, offered);
    // Counts only passes that reached the handler: 1 for a plain command, 2 when it asked once for
    // more locks, 0 for an issuer who stands nowhere.
    if (offered) ++passes;
    if (p != Pass::kAgain) return passes;
    // A command that asked for more than it was thought to need holds its set wholly.
    access = Access::kExclusive;
  }
}

}  // namespace morvane::command
