#pragma once

#include <span>
#include <string_view>

#include "utils/sender/sender.h"
#include "utils/text/format.h"

namespace morvane::thing {
class Interface;
}

namespace morvane::messaging {

// Something that takes messages for itself: players.
class Responder {
 public:
  virtual ~Responder() = default;
  // Sends one message to this thing now. `format` is printf-style and is formatted only
  // when `args` is not empty; it may hold colour markup. Called from any thread (room
  // messages come from other players' commands): implementations must be thread-safe.
  virtual void Respond(std::string_view format, std::span<const text::Arg> args) = 0;
  // Whether lists for this thing read better one item a line (a screen reader's).
  virtual bool ListsOneALine() const { return false; }
  // The same message for many (see sender::Shared): as Respond(message.Text(), {}).
  virtual void RespondShared(sender::Shared& message) { Respond(message.Text(), {}); }
  // Sends one out-of-band message ("Room.AddPlayer" and its JSON body) to this thing's
  // client, when it takes the message's package; nothing otherwise. Safe from any thread.
  virtual void Data([[maybe_unused]] std::string_view message,
                    [[maybe_unused]] std::string_view json) {}
};

// Something that passes messages on to the things around it: players (to their location)
// and locations (to their contents).
class Broadcaster {
 public:
  virtual ~Broadcaster() = default;
  // Sends one message now to the things around this one, except those in `omit`
  // (compared by identifier). `format` and `args` as for Respond. The caller holds the
  // lock of the location whose contents are reached.
  virtual void Broadcast(std::span<thing::Interface* const> omit, std::string_view format,
                         std::span<const text::Arg> args) = 0;
};

}  // namespace morvane::messaging
