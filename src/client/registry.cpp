/*
 * Keeps track of the server's connections from admission to end, and turns away those over a cap,
 * banned or arriving during shutdown. Admission adds an entry and raises its address's count, both
 * under mutex_, and hands out a Place that undoes them when it goes. In between, attaching a
 * member lets the broadcasts reach the connection. Refusals are answered with a short send and
 * logged through a separate table under its own lock, so that repeated attempts do not flood the
 * log.
 */
#include "client/registry.h"

#include <sys/socket.h>

#include <utility>

#include "entities/mobile/player/moderation.h"
#include "utils/config/config.h"
#include "utils/log/log.h"
#include "utils/sync/mutex.h"
#include "utils/text/message.h"

namespace morvane::client {

// Emptying the source passes on the duty to free the place: its destructor then finds no registry
// and leaves the entry alone.
Registry::Place::Place(Place&& other) noexcept
    : registry_(std::exchange(other.registry_, nullptr)), id_(other.id_) {}

Registry::Place& Registry::Place::operator=(Place&& other) noexcept {
  if (this != &other) {
    // The place held so far is freed first; overwritten, its entry and its share of the address
    // count would stay for good.
    Leave();
    registry_ = std::exchange(other.registry_, nullptr);
    id_ = other.id_;
  }
  return *this;
}

void Registry::Place::Attach(Member& member) {
  if (registry_) registry_->attach(id_, member);
}

void Registry::Place::Detach() {
  if (registry_) registry_->detach(id_);
}

void Registry::Place::Leave() {
  if (registry_) std::exchange(registry_, nullptr)->leave(id_);
}

Refusal Registry::Admit(std::string_view address, Place& out) {
  sync::MutexLock lock(mutex_);
  // The order decides which reason is reported: ending comes before the caps, and with both caps
  // reached the total one is named.
  if (ended_) return Refusal::kEnding;
  if (caps_.total > 0 && entries_.size() >= caps_.total) return Refusal::kTotal;
  auto at = perAddress_.find(address);
  if (caps_.perAddress > 0 && at != perAddress_.end() && at->second >= caps_.perAddress) {
    return Refusal::kAddress;
  }
  // The counter is created only once both caps have passed, so a refused address leaves no zero
  // entry behind.
  if (at == perAddress_.end()) at = perAddress_.emplace(std::string(address), 0).first;
  ++at->second;
  const std::uint64_t id = nextId_++;
  entries_.emplace(id, Entry{std::string(address), nullptr, false});
  // REQUIRES: `out` holds no place in this registry. The assignment would free it through leave(),
  // which takes mutex_, already held here.
  out = Place(this, id);
  return Refusal::kNone;
}

void Registry::Join(std::string_view address, Place& out) {
  sync::MutexLock lock(mutex_);
  // Counted in the same tables as admitted connections, so a joined one uses up room under the
  // caps for later calls of Admit.
  ++perAddress_.try_emplace(std::string(address), 0).first->second;
  const std::uint64_t id = nextId_++;
  entries_.emplace(id, Entry{std::string(address), nullptr, false});
  out = Place(this, id);
}

std::size_t Registry::Count() const {
  sync::MutexLock lock(mutex_);
  return entries_.size();
}

std::size_t Registry::CountFrom(std::string_view address) const {
  sync::MutexLock lock(mutex_);
  const auto at = perAddress_.find(address);
  return at == perAddress_.end() ? 0 : at->second;
}

void Registry::SendAll(std::string_view message) {
  sync::MutexLock lock(mutex_);
  for (auto& [id, entry] : entries_) {
    if (entry.member) entry.member->notify(message);
  }
}

void Registry::EndAll() {
  {
    sync::MutexLock lock(mutex_);
    ended_ = true;
    for (auto& [id, entry] : entries_) {
      // Set on entries without a member too: attach() reads the flag and ends a member that
      // arrives later.
      entry.ending = true;
      if (entry.member) entry.member->end();
    }
  }
}

std::size_t Registry::HandOverAll() {
  sync::MutexLock lock(mutex_);
  std::size_t asked = 0;
  for (auto& [id, entry] : entries_) {
    // handOver may be empty, and calling an empty std::function throws; such members are passed
    // over and not counted.
    if (entry.member && entry.member->handOver) {
      entry.member->handOver();
      ++asked;
    }
  }
  return asked;
}

void Registry::attach(std::uint64_t id, Member& member) {
  sync::MutexLock lock(mutex_);
  const auto at = entries_.find(id);
  if (at == entries_.end()) return;
  at->second.member = &member;
  // Storing the member and reading the flag under one lock leaves no gap: EndAll either finds the
  // member or has already set `ending`.
  if (at->second.ending) member.end();
}

void Registry::detach(std::uint64_t id) {
  sync::MutexLock lock(mutex_);
  const auto at = entries_.find(id);
  // The broadcasts hold mutex_ while they call members, so once this has the lock no such call is
  // running and the caller may destroy the member.
  if (at != entries_.end()) at->second.member = nullptr;
}

void Registry::leave(std::uint64_t id) {
  sync::MutexLock lock(mutex_);
  const auto at = entries_.find(id);
  if (at == entries_.end()) return;
  const auto count = perAddress_.find(at->second.address);
  // A count that reaches zero is erased, so perAddress_ holds only addresses with a place. The
  // entry goes last, as its address is the key looked up here.
  if (count != perAddress_.end() && --count->second == 0) perAddress_.erase(count);
  entries_.erase(at);
}

bool Registry::ShouldLogRefusal(std::string_view address, std::chrono::steady_clock::time_point now,
                                std::size_t& suppressed,
                                std::chrono::steady_clock::duration every) {
  sync::MutexLock lock(refusalMutex_);
  // Forget addresses not refused for a while, whenever the table has doubled since the
  // last sweep, so that it holds only recent ones at an amortised constant cost.
  if (refusals_.size() >= 2 * refusalsSwept_ + 64) {
    std::erase_if(refusals_, [&](const auto& r) { return now - r.second.logged >= every; });
    refusalsSwept_ = refusals_.size();
  }
  auto [at, added] = refusals_.try_emplace(std::string(address));
  RefusalMark& mark = at->second;
  // Example with `every` at one minute: refusals at 0, 10, 20 and 70 seconds return true, false,
  // false and true, the last with `suppressed` at 2 if the mark is still in the table.
  if (!added && now - mark.logged < every) {
    ++mark.suppressed;
    return false;
  }
  suppressed = added ? 0 : mark.suppressed;
  mark.logged = now;
  mark.suppressed = 0;
  return true;
}

Registry& Connections() {
  // The settings are read once, when the first caller gets here; later changes to them do not
  // alter the caps.
  static Registry registry(Caps{static_cast<std::size_t>(config::ConnectionsPerAddress()),
                                static_cast<std::size_t>(config::ConnectionsMax())});
  return registry;
}

std::string_view RefusalText(Refusal why) {
  switch (why) {
    case Refusal::kAddress:
      return "[RED]Too many connections from your address. Please try again later.";
    case Refusal::kTotal:
      return "[RED]The server is full. Please try again later.";
    case Refusal::kEnding:
      return "[RED]The server is shutting down.";
    case Refusal::kBanned:
      return "[RED]Your address is banned from this server.";
    case Refusal::kNone:
      break;
  }
  return "";
}

namespace {

// The admission's one look at the staff's bans: an address banned is refused at once.
bool addressBanned(const std::string& address) {
  // With moderation off the bans are not consulted at all.
  return config::Moderation() && player::Moderated().AddressBan(address).has_value();
}

}  // namespace

std::string PlainRefusal(Refusal why) {
  // A refused connection has told nothing of its terminal: the width of one unknown.
  constexpr std::size_t kUnknownWidth = 80;
  return text::Render(text::Compose(RefusalText(why), "\n", {}), false, kUnknownWidth);
}

bool Admit(const Socket& conn, std::string_view peer, Registry::Place& place,
           const RefusalBytes& refusal) {
  const std::string address = HostOf(peer);
  // The ban is looked up first, so a banned address never takes a place and is told of the ban
  // even when the server is full or ending.
  const Refusal why =
      addressBanned(address) ? Refusal::kBanned : Connections().Admit(address, place);
  if (why == Refusal::kNone) return true;
  // A few bytes, written only if they fit the socket's empty send buffer at once: a
  // refused connection never holds up the listener.
  if (const std::string bytes = refusal ? refusal(why) : std::string(); !bytes.empty()) {
    // The result is ignored on purpose: the connection is refused whether or not the bytes went
    // out.
    [[maybe_unused]] const ssize_t sent =
        ::send(conn.Fd(), bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  }
  // Refused only because the server is ending: nothing for the operator.
  if (why == Refusal::kEnding) return false;
  std::size_t suppressed = 0;
  // Keyed by the address without its port, so repeated attempts from changing ports share one
  // mark.
  if (Connections().ShouldLogRefusal(address, std::chrono::steady_clock::now(), suppressed)) {
    // kNone and kEnding have returned above, so the last branch can only be kTotal.
    const std::string_view reason = why == Refusal::kAddress
                                        ? "too many connections from the address"
                                    : why == Refusal::kBanned ? "address banned"
                                                              : "server full";
    if (suppressed == 0) {
      MLOG("Connection refused, %s: %s", reason, peer);
    } else {
      MLOG("Connection refused, %s: %s (and %d more from the address since the last line)", reason,
           peer, suppressed);
    }
  }
  return false;
}

}  // namespace morvane::client
