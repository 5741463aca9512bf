#pragma once

#include <chrono>
#include <functional>

namespace morvane::shutdown {

// The request to end the server cleanly, from a signal or from the SHUTDOWN command.
// The listener waits on WakeFd beside its listening socket and stops accepting once the
// end is requested; the entry point then ends every connection and the process.
//
// Threading: every operation is safe from any thread; Request is also safe inside a
// signal handler.

// Asks the server to end. Idempotent.
void Request();
// Called with the time left at each step of a countdown, on the timer's thread.
using Warning = std::function<void(std::chrono::seconds left)>;
// The steps of a countdown at which `warn` is called: each one shorter than the delay.
inline constexpr std::chrono::seconds kWarningSteps[] = {
    std::chrono::minutes(5), std::chrono::minutes(1), std::chrono::seconds(30),
    std::chrono::seconds(10)};

// Asks the server to end `delay` from now; a request already made, or due sooner, stands.
// One timer thread serves every delayed request: it calls `warn` (when given) at each of
// kWarningSteps shorter than `delay`, then requests the end. A later request that is due
// sooner replaces the earlier one with its own countdown. `warn` runs on the timer's
// thread, holding no lock of this module.
void RequestAfter(std::chrono::seconds delay, Warning warn = {});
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
