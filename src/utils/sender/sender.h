#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/text/format.h"

namespace morvane::sender {

// How one player wants its output rendered: chosen with the OPTIONS command, or from what
// the player's client announced (a screen reader).
struct Preferences {
  bool colour = true;         // false: no colour codes, no escape byte at all
  bool prompt = true;         // false: each message ends at a line end, without ">"
  bool screenReader = false;  // no colour, lists one item a line, prompts marked
  unsigned width = 0;         // the width to wrap to; 0: the window's (NAWS), else 80
  bool operator==(const Preferences&) const = default;
};

// One message, already formatted, on its way to many connections (a room message, a
// message to every player): each kind of connection renders it once, and the others of
// that kind take the same bytes. Used by the one thread that delivers it.
class Shared {
 public:
  explicit Shared(std::string text) : text_(std::move(text)) {}
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;

  // The message as Send takes it, without arguments.
  const std::string& Text() const { return text_; }
  // What connections keyed `key` make of the message (the key holds everything their
  // rendering depends on): `render`'s result, made the first time the key is asked for.
  const std::string& Rendered(std::string_view key, const std::function<std::string()>& render) {
    for (const auto& [k, bytes] : rendered_) {
      if (k == key) return bytes;
    }
    return rendered_.emplace_back(std::string(key), render()).second;
  }

 private:
  std::string text_;
  std::vector<std::pair<std::string, std::string>> rendered_;
};

// The output side of one connection, as the driver and players see it.
class Interface {
 public:
  virtual ~Interface() = default;
  // Replaces the prompt sent after every message; returns the previous one.
  virtual std::string Prompt(std::string newPrompt) = 0;
  // Sends one message, written whole. Formatted printf-style only when `args` is not
  // empty. Safe to call from any thread.
  virtual void Send(std::string_view format, std::span<const text::Arg> args) = 0;
  // Asks the connection to end as soon as it can, as if its user had left: the account is
  // released (a player in the world quits) and the goodbye sent. Returns at once. Safe to
  // call from any thread.
  virtual void End() = 0;

  void Send(std::string_view format) { Send(format, {}); }
  // Sends `message` as Send(message.Text()) would, taking its rendering from `message`
  // when a connection like this one has rendered it already. Same threads as Send.
  virtual void SendShared(Shared& message) { Send(message.Text(), {}); }

  // The connection's output preferences, and their change, which applies from the next
  // message. A connection without any renders as the defaults. Safe from any thread.
  virtual Preferences GetPreferences() const { return {}; }
  virtual void SetPreferences([[maybe_unused]] const Preferences& p) {}

  // What a connection can do beyond text when its peer's program asks for it. A
  // connection that cannot does nothing, so callers never need to know which kind
  // they hold. Echo only from the connection's own thread; TakesData and SendData from
  // any thread (others' arrivals, talk).

  // Whether the peer shows what is typed: false just before a question whose answer
  // must stay hidden (a password), true once that answer has come.
  virtual void Echo([[maybe_unused]] bool on) {}
  // Whether the peer takes out-of-band data of `package` ("Room", "Char"), so that
  // building a message of it is worth it.
  virtual bool TakesData([[maybe_unused]] std::string_view package) const { return false; }
  // Sends one out-of-band message: its name ("Room.Info") and its JSON body.
  virtual void SendData([[maybe_unused]] std::string_view message,
                        [[maybe_unused]] std::string_view json) {}
};

}  // namespace morvane::sender
