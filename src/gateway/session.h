#pragma once

#include <chrono>
#include <string>

#include "gateway/origin.h"
#include "gateway/site.h"
#include "gateway/wire.h"

namespace morvane::gateway {

// One HTTP connection of the web listener, on the connection's own thread: the page's
// files for as many requests as the browser keeps it alive for, until it closes, breaks a
// request, stays idle past its deadline, or asks for the game's WebSocket.
struct WebSession {
  const Site& site;
  const Origins& origins;
  const std::string& peer;   // ip:port, for the log
  const std::string& local;  // the address it reached, for the origin check
  // The deadline of the first request (the handshake's); later ones wait at most
  // min(first, kKeepAliveIdle).
  std::chrono::nanoseconds first;

  // Serves requests on `wire`. True once the WebSocket is accepted: `answer` then holds
  // its "101 Switching Protocols", still to be sent, and `early` the bytes that came behind
  // the upgrade request. The connection's client sends the answer as its first bytes, so
  // that an end of the server that comes between the two is told to the browser. False
  // when the session has ended and the connection is to be closed.
  bool Serve(Wire& wire, std::string& answer, std::string& early) const;
};

// The longest an HTTP keep-alive session waits for its next request.
inline constexpr auto kKeepAliveIdle = std::chrono::seconds(5);

}  // namespace morvane::gateway
