#pragma once

namespace morvane::server {

// The restart in place: the running process hands its listening sockets and its plain
// connections to a new image of its own program through exec(), with a record of each
// connection (its socket, the account logged in, where its dialogue stood, what its
// Telnet peer agreed) in an anonymous memory file named by descriptor on the new
// image's command line: nothing reaches the disk, and a crash in between leaves
// nothing a later start could misread.
//
// Threading: RestartIfDue runs on the listener's thread, between two accepts; TakeOver
// and Resume on the entry point's thread during start-up.

// Carries out a restart that was asked for (restart::Request, SIGHUP): stops every
// connection, ends what cannot be handed over (TLS and WebSocket connections are told
// and closed), and replaces the process image. Returns only when there was nothing to
// do or the restart failed, which is logged and told to the staff in the game; the
// parked connections then go on as before.
void RestartIfDue();

// Reads the hand-over record the command line names, if any: the listening sockets are
// kept for the listeners to take up, the connections for Resume. Call at start-up,
// before the listeners start.
void TakeOver(int argc, char** argv);

// Takes back every connection of the record, once settings and world are loaded: each
// is served again where it stood. When the world has no start location, nobody could
// play: each is told so and closed.
void Resume();

}  // namespace morvane::server
