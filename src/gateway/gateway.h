#pragma once

#include <chrono>

namespace morvane::gateway {

// The TLS and web listeners beside the plain one. A TLS connection, or a WebSocket opened
// by the browser client's page, is served like a plain connection, on a thread of its
// own, by the same client, driver and game: its thread runs the TLS handshake, or the HTTP
// session that serves the page's files and upgrades to the WebSocket, and then the client
// on the same socket, the bytes passing through the connection's link (client/link.h): a
// TLS client sees exactly the bytes inside the TLS stream; each message the client writes
// leaves as one WebSocket message, and each message from the browser arrives as input
// bytes.
//
// Each listener has its accept loop on a thread of its own, the plain listener's loop
// (world::AcceptLoop): connections are admitted at accept, before any handshake or
// request, and keep their place until they close; the end of the server reaches them
// in every stage.

// Starts the listeners the settings ask for (listen.tls.port, listen.web.port) and
// returns at once. A listener that cannot start, or whose certificate or key cannot be
// loaded, is logged and stays off; the plain listener is never affected. Call once, on the
// entry point's thread, after the settings are read and the world is loaded.
void Start();

// Waits for both listeners to stop accepting, which they do once the server is asked to
// end (shutdown::Request), and closes them. Does nothing when Start started nothing, or
// after the first call. Call only once the end is requested, from any thread.
void StopAccepting();

}  // namespace morvane::gateway
