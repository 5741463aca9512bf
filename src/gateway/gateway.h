#pragma once

#include <chrono>

namespace morvane::gateway {

// The TLS and web listeners beside the plain one. A TLS connection, or a WebSocket opened
// by the browser client's page, is terminated here and handed to the same client, driver
// and game as a plain connection through a socket pair: a stream pair for TLS, whose
// client sees exactly the bytes inside the TLS stream, and a packet pair for a WebSocket,
// so that each message the client writes leaves as one WebSocket message and each
// message from the browser arrives as input bytes. The web listener also serves the
// page's static files.
//
// Each listener has its accept loop on a thread of its own, the plain listener's loop
// (world::AcceptLoop): connections are admitted at accept, before any handshake or
// request, and keep their place until they close. Every bridged connection runs on one
// I/O thread; a connection's client runs on its own thread like any other.

// Starts the listeners the settings ask for (listen.tls.port, listen.web.port) and
// returns at once. A listener that cannot start, or whose certificate or key cannot be
// loaded, is logged and stays off; the plain listener is never affected. Call once, on the
// entry point's thread, after the settings are read and the world is loaded.
void Start();

// Waits for both listeners to stop accepting, which they do once the server is asked to
// end (shutdown::Request), and closes them; the bridged connections go on. Does nothing
// when Start started nothing. Call only once the end is requested, from any thread.
void StopAccepting();

// Stops both listeners as StopAccepting, gives the bridged connections up to `grace` to end by
// themselves (each ends once its client has closed its end and the last bytes are out),
// then ends the I/O thread. Does nothing when Start started nothing or Stop ran already.
// Safe from any thread but the I/O thread.
void Stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

// Waits, at most `grace`, until no bridged connection is left: for a restart, once the
// clients have closed their ends. Returns at once when Start started nothing. Safe from
// any thread but the I/O thread.
void WaitIdle(std::chrono::milliseconds grace);

}  // namespace morvane::gateway
