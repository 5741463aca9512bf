// Figures of another process read from /proc: its resident memory, peak resident memory,
// number of threads, open descriptors and the CPU time it has used. Safe from any thread.
#pragma once

#include <cstdint>

namespace loadgen {

struct ProcSample {
  bool ok = false;
  std::int64_t rss_kb = 0;  // VmRSS
  std::int64_t hwm_kb = 0;  // VmHWM, the peak of VmRSS so far
  std::int64_t threads = 0;
  std::int64_t fds = 0;  // open descriptors (entries of /proc/PID/fd)
  double cpu_s = 0;      // user plus system time
};

ProcSample SampleProcess(int pid);

// CPU time used by this process so far, user plus system, in seconds.
double SelfCpuSeconds();

}  // namespace loadgen
