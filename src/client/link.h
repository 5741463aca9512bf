#pragma once

#include <deque>
#include <string>
#include <string_view>

#include "utils/errors/error.h"

namespace morvane::client {

// What lies between a connection's Telnet stream and its socket when it is not plain TCP:
// TLS, WebSocket framing, or WebSocket framing inside TLS. The connection's own thread
// reads and writes the socket itself and passes the bytes through its link on the way, so
// a TLS or WebSocket connection costs no thread, descriptor or copy beyond a plain one.
//
// Threading: only the connection's own thread (the one that reads and writes its socket)
// calls a link.
class Link {
 public:
  virtual ~Link() = default;

  // Takes bytes read from the socket and appends the stream's bytes they carry to `out`.
  // `ended` is set once the peer has closed the stream in the link's own protocol (TLS
  // close_notify, a WebSocket close): nothing more comes. An error for a broken stream.
  // What the link must answer (a WebSocket pong, a close) it owes from then on.
  [[nodiscard]] virtual Error Feed(std::string_view wire, std::string& out, bool& ended) = 0;
  // Turns the stream's pieces, in order, into the bytes for the socket, appended to
  // `wire`: each piece is one whole message or command (one WebSocket message), and
  // whatever the link owes goes first. Leaves `pieces` in an unspecified state.
  virtual void Seal(std::deque<std::string>& pieces, std::string& wire) = 0;
  // Whether the link owes bytes of its own to the socket (see Seal).
  virtual bool Owes() const = 0;
  // Ends the stream in the link's protocol: its goodbye (a WebSocket close, whose code
  // says whether the server restarts, then TLS close_notify) is owed from now on.
  virtual void Close(bool restarting) = 0;
  // Whether, its goodbye sent, the link's protocol has the peer close the connection (a
  // WebSocket peer answers a close and then closes TCP): the connection then waits for
  // that before it resets.
  virtual bool Lingers() const { return false; }
};

}  // namespace morvane::client
