#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>

#include "client/socket.h"
#include "driver/throttle.h"
#include "utils/sync/mutex.h"

namespace morvane::client {

// What the registry asks of a live connection. Both calls are safe from any thread,
// return without waiting for the network, and take no lock but the connection's own.
// Plain calls rather than an interface: the registry reaches a connection without a
// virtual call, which sanitizer builds check through a descriptor of their own, and those
// may have run out exactly when the registry is needed.
struct Member {
  // Sends one message in colour markup, as a message sent without arguments.
  std::function<void(std::string_view message)> notify;
  // Asks the connection to end as soon as it can, as if its user had left: the account is
  // released and the goodbye sent. Returns at once.
  std::function<void()> end;
  // Asks the connection to stop taking input and hand itself over to a new process
  // image (see client/handover.h). Returns at once. Empty: the connection cannot.
  std::function<void()> handOver{};
};

// Why a connection was not admitted.
enum class Refusal {
  kNone,     // admitted
  kAddress,  // the cap on connections from one address is reached
  kTotal,    // the cap on connections in total is reached
  kEnding,   // the server is ending (EndAll ran)
  kBanned,   // the staff banned the address
};

// The most connections admitted; 0 means no cap.
struct Caps {
  std::size_t perAddress = 0;
  std::size_t total = 0;
};

// The live connections of the server: each holds a place from its admission until it
// ends. Admission counts places per address and in total against the caps; a connection
// attached to its place can be reached by SendAll and EndAll.
//
// Threading: every operation is safe from any thread. mutex_ comes after every lock of
// the world (accounts, locations, the player list) and before the per-client locks:
// SendAll and EndAll call members while holding it, so a member's Notify and End take
// nothing but the connection's own leaf locks.
class Registry {
 public:
  // A connection's place in the registry. Move-only; destroying it (or Leave) frees it.
  class Place {
   public:
    Place() = default;
    ~Place() { Leave(); }
    Place(Place&& other) noexcept;
    Place& operator=(Place&& other) noexcept;
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;

    // Whether this is a place held in a registry.
    explicit operator bool() const { return registry_ != nullptr; }
    // From now on SendAll and EndAll reach `member`. When EndAll ran since the admission,
    // member.end() is called at once. REQUIRES: `member` stays valid until Detach or
    // Leave; only the connection's own thread calls these.
    void Attach(Member& member);
    // SendAll and EndAll no longer reach the member; returns once no call to it is in
    // progress. The place stays taken.
    void Detach();
    // Frees the place (detaching first). Safe to call more than once.
    void Leave();

   private:
    friend class Registry;
    Place(Registry* registry, std::uint64_t id) : registry_(registry), id_(id) {}

    Registry* registry_ = nullptr;
    std::uint64_t id_ = 0;
  };

  explicit Registry(Caps caps = {}) : caps_(caps) {}
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // Takes a place for a connection from `address` (an IP address without its port) into
  // `out`, unless a cap is reached or EndAll has run: then `out` is left empty and the
  // refusal returned.
  Refusal Admit(std::string_view address, Place& out);

  // Takes a place for a connection from `address` into `out` whatever the caps: for
  // connections that were admitted by other means.
  void Join(std::string_view address, Place& out);

  // Connections holding a place, in total and from one address.
  std::size_t Count() const;
  std::size_t CountFrom(std::string_view address) const;

  // Sends `message` (colour markup, no arguments) to every attached connection.
  void SendAll(std::string_view message);
  // Asks every connection to end: those attached now at once, the others as soon as they
  // attach (also a connection that hands its place on from one member to the next, such
  // as a TLS handshake to its client). From now on Admit refuses (Join still takes a
  // place, unasked): the server is ending.
  void EndAll();
  // Asks every attached connection that can to hand itself over; returns how many were
  // asked.
  std::size_t HandOverAll();

  // Whether a refusal for `address` should be logged now: true at most once per address
  // per `every`; `suppressed` gets the number of refusals not logged since the last one
  // logged for it. Keeps state only for addresses refused within the last `every`.
  bool ShouldLogRefusal(std::string_view address, std::chrono::steady_clock::time_point now,
                        std::size_t& suppressed,
                        std::chrono::steady_clock::duration every = std::chrono::minutes(1));

 private:
  struct Entry {
    std::string address;
    Member* member = nullptr;
    bool ending = false;  // EndAll ran since its admission
  };
  struct RefusalMark {
    std::chrono::steady_clock::time_point logged;
    std::size_t suppressed = 0;
  };

  void attach(std::uint64_t id, Member& member);
  void detach(std::uint64_t id);
  void leave(std::uint64_t id);

  const Caps caps_;

  mutable sync::Mutex mutex_;
  std::uint64_t nextId_ GUARDED_BY(mutex_) = 1;
  bool ended_ GUARDED_BY(mutex_) = false;  // EndAll ran
  std::map<std::uint64_t, Entry> entries_ GUARDED_BY(mutex_);
  std::map<std::string, std::size_t, std::less<>> perAddress_ GUARDED_BY(mutex_);

  sync::Mutex refusalMutex_;  // a leaf lock
  std::unordered_map<std::string, RefusalMark> refusals_ GUARDED_BY(refusalMutex_);
  std::size_t refusalsSwept_ GUARDED_BY(refusalMutex_) = 0;
};

// The registry of the server's connections, with the caps of the settings. Built on
// first use, which must come after the settings are read.
Registry& Connections();

// The line a refused connection receives, in colour markup.
std::string_view RefusalText(Refusal why);

// The bytes a refused connection is sent, in its listener's protocol; empty: nothing.
using RefusalBytes = std::function<std::string(Refusal why)>;
// The plain listener's: the refusal line as a message without a prompt (white, the
// colour codes, CR LF).
std::string PlainRefusal(Refusal why);

// Admits a new connection from `peer` (its ip:port) into Connections(). Refused, it
// writes `refusal`'s bytes to `conn` only if they fit at once, logs why (at most once per
// address per minute) and returns false; the caller then closes `conn`.
bool Admit(const Socket& conn, std::string_view peer, Registry::Place& place,
           const RefusalBytes& refusal = PlainRefusal);

// The address part of a peer text "ip:port" or "[ip]:port": "ip".
using driver::HostOf;

}  // namespace morvane::client
