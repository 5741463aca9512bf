#pragma once

#include <functional>
#include <string>
#include <utility>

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
// Starts a detached thread of a connection's size running `body`, for a connection that
// has more to do before client::Serve (a TLS handshake, an HTTP session). On failure
// `body` is not run and is destroyed here. Safe from any thread.
Error StartThread(std::function<void()> body);

// Which step of Listen failed.
enum class ListenStep {
  kResolve,  // the address or port: not found, or not a port that exists
  kListen,   // the socket: address in use, no permission, no such local address
};

// The one way the server listens: resolves host:port as a TCP address (IPv4 preferred
// when the host has both; an empty host: every local address), checks the port (a
// number must be plain decimal digits up to 65535; a service name is resolved), and
// listens there into `out`, non-blocking. On failure `failed` says which step.
Error Listen(const std::string& host, const std::string& port, client::Socket& out,
             ListenStep& failed);

// What an accept loop does with a connection it has admitted: `conn`, from `peer`
// (ip:port), holding `place` among the server's connections.
using Admitted = std::function<void(client::Socket conn, const std::string& peer,
                                    client::Registry::Place place)>;

// The one accept loop of every listener: waits on `listener` (as Listen made it) until the
// server is asked to end, accepting each connection and admitting it at once (the caps
// per address and in total), before anything is read from it. A refused connection gets
// `refusal` (rendered by client::Admit; null: nothing) and is closed here, costing no
// thread; an admitted one goes to `admitted` on this thread. An accept failure that passes
// (TransientAcceptError) is logged and this listener rests a moment; any other is logged
// and ends the loop. Returns when it ends.
// The loop given `restart` also carries out a restart asked for (see utils/restart),
// between two accepts; while one is in progress every loop accepts nothing.
void AcceptLoop(const client::Socket& listener, const client::RefusalBytes& refusal,
                const Admitted& admitted, const std::function<void()>& restart = nullptr);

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

  // What Genesis runs, between two accepts, when a restart is asked for (see
  // utils/restart). Call before Genesis.
  void OnRestart(std::function<void()> restart) { restart_ = std::move(restart); }

 private:
  const std::string host_;
  const std::string port_;
  std::function<void()> restart_;
};

}  // namespace morvane::world
