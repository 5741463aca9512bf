#pragma once

#include <chrono>

namespace morvane::shutdown {

// The request to end the server cleanly, from a signal or from the SHUTDOWN command.
// The listener waits on WakeFd beside its listening socket and stops accepting once the
// end is requested; the entry point then ends every connection and the process.
//
// Threading: every operation is safe from any thread; Request is also safe inside a
// signal handler.

// Asks the server to end. Idempotent.
void Request();
// Asks the server to end `delay` from now; a request already made, or due sooner, stands.
void RequestAfter(std::chrono::seconds delay);
// Whether the end has been requested.
bool Requested();
// A descriptor that turns readable once the end is requested, and stays so: for poll.
// Never read from.
int WakeFd();

// From now on SIGTERM and SIGINT request the end; a second one ends the process at once,
// as the signal does by default. Call once, from the entry point, before other threads
// start.
void HandleSignals();
// The signal that requested the end; 0 when none did.
int Signal();

}  // namespace morvane::shutdown
