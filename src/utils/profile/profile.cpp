#include "utils/profile/profile.h"

#include <fcntl.h>
#include <gperftools/profiler.h>
#include <pthread.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <mutex>
#include <string_view>

#include "utils/sync/mutex.h"
#include "utils/sync/worldlock.h"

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

// Serialises the profiling operations: the CPU profiler's start and stop, so that a
// check and a start do not race, and the writing of the profile files. A leaf lock:
// taken while location locks are held, and nothing is locked while it is held.
sync::Mutex profileMutex;

// Creates `path` for writing, or empties it when it exists.
Error createProfileFile(const std::string& path, int& fd) REQUIRES(profileMutex) {
  fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return Error::FromErrno(errno, "open " + path);
  return Error();
}

bool cpuRunning() REQUIRES(profileMutex) {
  ProfilerState state{};
  ProfilerGetCurrentState(&state);
  return state.enabled != 0;
}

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

// Checked in the sanitizer and debug builds: each of these creates or writes a file, which
// must not hold up everybody waiting for a lock of the world.
Error StartCpu(const std::string& path) {
  assert(sync::WorldLock::Held() == 0);
  sync::MutexLock lock(profileMutex);
  // Creating the file again would empty it under the running profiler.
  if (cpuRunning()) return Error();
  int fd = -1;
  if (Error err = createProfileFile(path, fd)) return err;
  ::close(fd);
  ProfilerStart(path.c_str());
  return Error();
}

void StopCpu() {
  assert(sync::WorldLock::Held() == 0);
  sync::MutexLock lock(profileMutex);
  if (!cpuRunning()) return;
  ProfilerFlush();
  ProfilerStop();
}

bool CpuRunning() {
  sync::MutexLock lock(profileMutex);
  return cpuRunning();
}

Error WriteHeapProfile(const std::string& path) {
  assert(sync::WorldLock::Held() == 0);
  sync::MutexLock lock(profileMutex);
  int fd = -1;
  if (Error err = createProfileFile(path, fd)) return err;
  const std::string profile = HeapProfile();
  Error err;
  for (std::string_view rest = profile; !rest.empty() && !err;) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n >= 0) {
      rest.remove_prefix(static_cast<std::size_t>(n));
    } else if (errno != EINTR) {
      err = Error::FromErrno(errno, "write " + path);
    }
  }
  if (::close(fd) != 0 && !err) err = Error::FromErrno(errno, "close " + path);
  return err;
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
