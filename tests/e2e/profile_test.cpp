// The profiling commands of the real server write files that gperftools' pprof reads.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "e2e/dialogue.h"
#include "e2e/harness.h"

namespace morvane::e2e {
namespace {

// Runs pprof's text report over `profile`; its exit status and output.
std::pair<int, std::string> pprof(const std::filesystem::path& profile) {
  // The server's binary goes along so that pprof can turn sampled addresses into function names;
  // stderr joins stdout so that a failed check prints pprof's own complaint.
  const std::string cmd =
      "google-pprof --text " + std::string(MORVANE_BINARY) + " " + profile.string() + " 2>&1";
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return {-1, "popen failed"};
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int status = pclose(p);
  // The exit code has a meaning only after a normal exit; death by a signal gives -1, which fails
  // the test's check for 0.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(ProfileTest, CpuAndHeapProfilesAreReadableByPprof) {
  if (std::system("command -v google-pprof >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "google-pprof is not installed";
  }
  ServerOptions o;
  o.files["world.mrj"] = std::string(kBareHall);
  o.extra.emplace_back("Mem.Profile.Rate", "1");
  Server server(o);
  ASSERT_TRUE(server.Start());
  auto ann = Greeted(server);
  ASSERT_TRUE(CreateAccount(*ann, "ann@example.com", "sesame-open", "Ann"));
  ann->SendLine("1");
  ASSERT_TRUE(ann->ReadReply());

  ASSERT_TRUE(Say(*ann, "CPUSTART", "CPU profile started"));
  // The CPU profiler samples by processor time used, so an idle server would leave few samples or
  // none. Waiting for each reply keeps the work between CPUSTART and CPUSTOP.
  for (int i = 0; i < 2000; ++i) {
    ann->SendLine("LOOK");
    ASSERT_TRUE(ann->ReadReply());
  }
  ASSERT_TRUE(Say(*ann, "CPUSTOP", "CPU profile stopped"));
  ASSERT_TRUE(Say(*ann, "MEMPROF", "Memory profile dumped"));

  const auto cpu = pprof(server.Dir() / "cpuprof");
  EXPECT_EQ(cpu.first, 0) << cpu.second;
  EXPECT_NE(cpu.second.find("Total:"), std::string::npos) << cpu.second;
#ifndef MORVANE_NO_TCMALLOC
  // Without tcmalloc only the reading of the heap profile is left out: MEMPROF must still give its
  // answer above.
  const auto heap = pprof(server.Dir() / "memprof");
  EXPECT_EQ(heap.first, 0) << heap.second;
  EXPECT_NE(heap.second.find("Total:"), std::string::npos) << heap.second;
#endif
}

}  // namespace
}  // namespace morvane::e2e
