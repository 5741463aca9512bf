#pragma once

#include <string>

#include "client/client.h"
#include "client/registry.h"
#include "client/socket.h"
#include "utils/errors/error.h"

namespace morvane::world {

// The listener: accepts connections on one address for the life of the process and
// gives each a thread of its own running client::Spawn. The entry point builds the one
// World from the settings; Genesis runs on the entry point's thread.
// Whether an accept(2) failure with `err` passes: out of descriptors, buffers or memory,
// or a connection that failed before it was accepted. Any other failure ends the
// listener.
bool TransientAcceptError(int err);

// Starts a detached thread serving `conn`, admitted already and holding `place`, with
// client::Serve and `options`. On failure (out of threads or memory) the connection is
// closed and its place freed. Safe from any thread.
Error StartConnection(client::Registry::Place place, client::Socket conn, client::Options options);

class World {
 public:
  // `host` is a host name or an IP literal (empty: every local address); `port` is the
  // port number as decimal text.
  World(std::string host, std::string port);

  // Resolves the address, listens and accepts until listening fails or an accept fails
  // for good, each failure logged. An accept failure that passes (TransientAcceptError)
  // is logged and accepting goes on after a short pause. Also stops accepting, and closes
  // the listening socket, once the server is asked to end (shutdown::Request). Returns
  // only when it ends.
  void Genesis();

 private:
  const std::string host_;
  const std::string port_;
};

}  // namespace morvane::world
