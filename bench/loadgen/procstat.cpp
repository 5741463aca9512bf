/*
 * Takes CPU, memory and descriptor figures on Linux, another process through its /proc files and
 * the calling process through getrusage, keeping no state between calls.
 */
#include "procstat.h"

#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace loadgen {

// A pid of 0 or below, or a status file that cannot be opened, gives the zeroed sample with ok
// false.
ProcSample SampleProcess(int pid) {
  ProcSample s;
  if (pid <= 0) return s;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  if (!status) return s;
  std::string line;
  while (std::getline(status, line)) {
    std::istringstream fields(line);
    std::string key;
    std::int64_t value = 0;
    fields >> key >> value;
    if (key == "VmRSS:") s.rss_kb = value;
    if (key == "VmHWM:") s.hwm_kb = value;
    if (key == "Threads:") s.threads = value;
  }
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The command name in field 2 may hold blanks; the fields after it start past its ')'.
  std::size_t close = text.rfind(')');
  // Skipping the ')' and the blank after it leaves field 3 first, so i in the loop equals the
  // field's number.
  if (close != std::string::npos) {
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    // Fields 3..13 come first; utime and stime are fields 14 and 15.
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i == 14) utime = std::stod(field);
      if (i == 15) stime = std::stod(field);
    }
    // Clock ticks become seconds: 250 user and 50 system ticks at 100 per second make 3.0.
    s.cpu_s = (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  // With an error code the iterator does not throw on an unreadable directory.
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end;
       !ec && it != end; it.increment(ec)) {
    ++s.fds;
  }
  s.ok = true;
  return s;
}

double SelfCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto secs = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return secs(u.ru_utime) + secs(u.ru_stime);
}

}  // namespace loadgen
