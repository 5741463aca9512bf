#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "utils/errors/error.h"

namespace morvane::restart {

// The request to restart the server in place, from the RESTART command or SIGHUP: the
// running process hands its listening sockets and its connections to a new image of the
// program it was started from (see server/handover.h), which takes them up and carries
// on. This module holds what the lower layers need of it: the request itself, the
// program's path and the listening sockets to hand over or taken over.
//
// Threading: every operation is safe from any thread; the signal handler only sets a
// flag and writes to the wake descriptor.

// Records the path of the running program, for the restart to start the same path
// again (which may hold a new version by then). Call once, from the entry point, before
// other threads start.
void RecordProgram();
// The path recorded; empty when it could not be found.
const std::string& Program();

// Whether a restart may begin now: a state file is set (nothing else carries the
// world's state across), none is in progress, and the program's path holds an
// executable file. The error says why not, in words for staff.
Error Check();
// Asks for a restart on behalf of `by` (a character's name, or the signal): Check, then
// marks the restart in progress and wakes the listener, which carries it out. The
// error, when there is one, says why not; nothing has changed then.
Error Request(std::string_view by);
// Whether a restart is in progress (requested and not yet ended by a failure).
bool InProgress();
// Whether the listener has a requested restart to carry out: true once per request.
bool TakeDue();
// Ends a restart that failed: a new one may be requested.
void Failed();
// A descriptor that turns readable when a restart is requested or SIGHUP arrives, for
// poll beside the listening socket. The listener reads it with TakeDue and
// TakeSignalled.
int WakeFd();

// From now on SIGHUP asks for a restart. Call once, from the entry point.
void HandleSignal();
// Whether SIGHUP arrived since the last call.
bool TakeSignalled();

// The listening sockets of this process, by the address they listen on as ip:port, for
// the hand-over. A listener adds itself once it listens and removes itself before it
// closes.
struct Listening {
  int fd = -1;
  std::string address;
};
void AddListener(int fd, std::string_view address);
void RemoveListener(int fd);
std::vector<Listening> Listeners();

// The listening sockets handed over by the previous process, for the listeners to take
// up instead of binding anew. Set once by the entry point before any listener starts.
void Inherit(std::vector<Listening> inherited);
// The inherited listening socket on `address` (ip:port), now the caller's; -1 when
// there is none.
int TakeInherited(std::string_view address);
// Closes the inherited listening sockets nobody took (the settings moved the listener).
void CloseUntaken();

}  // namespace morvane::restart
