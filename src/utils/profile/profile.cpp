#include "utils/profile/profile.h"

#include <gperftools/profiler.h>
#include <pthread.h>

#include <array>
#include <atomic>
#include <mutex>

#include "utils/sync/mutex.h"

#ifdef MORVANE_NO_TCMALLOC
#include <cstddef>
// The sanitizer runtimes of both gcc and clang export this; gcc ships no header for it.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <gperftools/malloc_extension.h>
#include <gperftools/malloc_hook_c.h>

// tcmalloc's sampling period, read by each thread's sampler when the thread starts
// sampling. gperftools exports it but declares it only inside its own sources.
namespace FLAG__namespace_do_not_use_directly_use_DECLARE_int64_instead {
extern std::int64_t FLAGS_tcmalloc_sample_parameter;
}  // namespace FLAG__namespace_do_not_use_directly_use_DECLARE_int64_instead
#endif

#if defined(__SANITIZE_THREAD__)
// The CPU profiler's library is not built for ThreadSanitizer: it hands its sample
// buffer between the SIGPROF handler and ProfilerStop under spin locks and blocked
// signals of its own, which the checker cannot see, and so reports the write of the
// profile to its file as a data race. Reports from inside that library are not ours.
extern "C" const char* __tsan_default_suppressions() { return "race:libprofiler.so\n"; }
#endif

namespace morvane::profile {

namespace {

// Guards the CPU profiler's start and stop, so that a check and a start do not race.
sync::Mutex cpuMutex;

std::atomic<std::int64_t> sampleRate{-1};

#ifndef MORVANE_NO_TCMALLOC
// Live objects are counted in the allocator's hooks. Counters are spread over padded
// shards chosen by thread, so that threads allocating at once do not share a line.
struct alignas(64) Shard {
  std::atomic<std::int64_t> live{0};
};
std::array<Shard, 64> shards;

Shard& shard() {
  const auto id = reinterpret_cast<std::uintptr_t>(pthread_self());
  return shards[(id >> 12) % shards.size()];
}

void onNew(const void* ptr, size_t) {
  if (ptr) shard().live.fetch_add(1, std::memory_order_relaxed);
}

void onDelete(const void* ptr) {
  if (ptr) shard().live.fetch_sub(1, std::memory_order_relaxed);
}
#endif

}  // namespace

void Init() {
  static std::once_flag once;
  std::call_once(once, [] {
#ifndef MORVANE_NO_TCMALLOC
    MallocHook_AddNewHook(&onNew);
    MallocHook_AddDeleteHook(&onDelete);
#endif
    SetHeapSampleRate(kDefaultHeapSampleRate);
  });
}

Error StartCpu(const std::string& path) {
  sync::MutexLock lock(cpuMutex);
  if (!ProfilerStart(path.c_str())) return Error("the CPU profiler did not start");
  return Error();
}

void StopCpu() {
  sync::MutexLock lock(cpuMutex);
  ProfilerState state{};
  ProfilerGetCurrentState(&state);
  if (!state.enabled) return;
  ProfilerFlush();
  ProfilerStop();
}

bool CpuRunning() {
  sync::MutexLock lock(cpuMutex);
  ProfilerState state{};
  ProfilerGetCurrentState(&state);
  return state.enabled != 0;
}

void SetHeapSampleRate(std::int64_t bytes) {
  if (bytes < 0) bytes = 0;
  sampleRate.store(bytes);
#ifndef MORVANE_NO_TCMALLOC
  FLAG__namespace_do_not_use_directly_use_DECLARE_int64_instead::FLAGS_tcmalloc_sample_parameter =
      bytes;
#endif
}

std::int64_t HeapSampleRate() { return sampleRate.load(); }

std::string HeapProfile() {
#ifdef MORVANE_NO_TCMALLOC
  return "heap profile: 0: 0 [0: 0] @ heap\n"
         "%warn heap sampling is not available in this build (no tcmalloc)\n";
#else
  std::string out;
  MallocExtension::instance()->GetHeapSample(&out);
  return out;
#endif
}

void ReleaseThreadCache() {
#ifndef MORVANE_NO_TCMALLOC
  MallocExtension::instance()->MarkThreadIdle();
#endif
}

void ReleaseFreeMemory() {
#ifndef MORVANE_NO_TCMALLOC
  MallocExtension::instance()->ReleaseFreeMemory();
#endif
}

HeapFigures Heap() {
  HeapFigures f;
#ifdef MORVANE_NO_TCMALLOC
  f.bytesInUse = __sanitizer_get_current_allocated_bytes();
#else
  size_t bytes = 0;
  MallocExtension::instance()->GetNumericProperty("generic.current_allocated_bytes", &bytes);
  f.bytesInUse = bytes;
  std::int64_t live = 0;
  for (const auto& s : shards) live += s.live.load(std::memory_order_relaxed);
  f.liveObjects = live > 0 ? static_cast<std::uint64_t>(live) : 0;
#endif
  return f;
}

}  // namespace morvane::profile
