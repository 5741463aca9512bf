#pragma once

#include <cstdint>
#include <string>

#include "utils/errors/error.h"

namespace morvane::profile {

// The platform's profilers and heap figures, behind one small interface. The CPU
// profiler and the heap sampler come from gperftools; builds without tcmalloc (the
// sanitizer builds) report the sanitizer allocator's figures and have no heap sampler.
// Every operation is safe to call from any thread.

// The heap sampler's rate until a settings file sets one: on average one allocation
// recorded per 512 KiB allocated. (tcmalloc's own default is 0, sampling off.)
inline constexpr std::int64_t kDefaultHeapSampleRate = 512 * 1024;

// Installs the allocation hooks that count live heap objects and sets the heap sampler's
// rate to kDefaultHeapSampleRate. Call once during program initialisation, before other
// threads start; later calls do nothing.
void Init();

// The profile files: each is created, or emptied when it exists, when a profile is
// started or written; a file that cannot be created is reported as "open PATH: reason".
// The profiling operations are serialised, so a start never empties the file of a
// profile that another thread has just started, and heap profiles are written whole.

// Starts the CPU profiler writing to `path`. A CPU profile already running keeps its
// file, and nothing happens. Fails only when the file cannot be created: a refusal of
// the profiler itself is not reported.
Error StartCpu(const std::string& path);
// Stops the CPU profiler, which completes its profile file; does nothing when none runs.
void StopCpu();
// Whether a CPU profile is being written.
bool CpuRunning();

// Writes the sampled heap profile (HeapProfile) to `path` and closes it.
Error WriteHeapProfile(const std::string& path);

// Sets the heap sampler's rate: on average one allocation recorded per `bytes`
// allocated; 1 records every allocation, 0 turns heap sampling off. Takes effect for
// every thread that starts after the call (each connection runs on a thread of its
// own), without restarting the server.
void SetHeapSampleRate(std::int64_t bytes);
std::int64_t HeapSampleRate();

// The sampled heap profile in the text form that pprof reads.
std::string HeapProfile();

// Hands the calling thread's allocator cache back to the shared pool, so that what the
// thread freed can serve other threads. A hint for a thread about to wait a long time
// (a connection without input); the thread gets a new cache when it next allocates.
void ReleaseThreadCache();

// Hands the allocator's free memory back to the system, as far as whole pages are free:
// after a burst of short-lived allocations (loading the world) the process then keeps
// resident only what it still uses, and what it has to allocate anew comes back.
void ReleaseFreeMemory();

struct HeapFigures {
  std::uint64_t bytesInUse = 0;   // bytes allocated and not freed
  std::uint64_t liveObjects = 0;  // allocations not freed
};
HeapFigures Heap();

}  // namespace morvane::profile
