/*
 * Exercises the heap figures, heap sampling, the release of a thread's cache, and the CPU and heap
 * profile files. The sample rate and the CPU profiler are state of the whole process, so a test
 * that changes them puts them back before it ends. Checks that depend on tcmalloc's own counts
 * drop out when MORVANE_NO_TCMALLOC is defined.
 */
#include "utils/profile/profile.h"

#include <gtest/gtest.h>
#include <unistd.h>
#ifndef MORVANE_NO_TCMALLOC
#include <gperftools/malloc_extension.h>
#endif

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace morvane::profile {
namespace {

TEST(ProfileTest, HeapFiguresFollowAllocations) {
  Init();
  const HeapFigures before = Heap();
  std::vector<std::unique_ptr<char[]>> blocks;
  for (int i = 0; i < 1000; ++i) blocks.emplace_back(new char[4096]);
  const HeapFigures during = Heap();
  // The blocks alone come to 1000 * 4096 = 4096000 bytes. This is a lower bound because the vector
  // of pointers takes memory as well.
  EXPECT_GE(during.bytesInUse, before.bytesInUse + 1000 * 4096);
#ifndef MORVANE_NO_TCMALLOC
  EXPECT_GE(during.liveObjects, before.liveObjects + 1000);
  // clear() frees the 1000 blocks but keeps the vector's own buffer.
  blocks.clear();
  EXPECT_LE(Heap().liveObjects, during.liveObjects - 1000);
#endif
}

// Without a settings file the heap used to go unsampled (tcmalloc's own default), and
// MEMPROF wrote an empty profile.
TEST(ProfileTest, HeapIsSampledByDefault) {
  Init();
  ASSERT_EQ(HeapSampleRate(), kDefaultHeapSampleRate);
#ifndef MORVANE_NO_TCMALLOC
  std::vector<std::unique_ptr<char[]>> kept;
  // 64 blocks of 1 MiB make 64 MiB. They are kept past the end of the thread because the profile
  // shows memory still in use.
  std::thread([&] {
    for (int i = 0; i < 64; ++i) kept.emplace_back(new char[1 << 20]);
  }).join();
  const std::string profile = HeapProfile();
  EXPECT_EQ(profile.find("heap profile:    0:"), std::string::npos) << profile.substr(0, 200);
#endif
}

TEST(ProfileTest, SampleRateReachesNewThreads) {
  Init();
  SetHeapSampleRate(1);
  EXPECT_EQ(HeapSampleRate(), 1);
  std::vector<std::unique_ptr<char[]>> kept;
  std::thread([&] {
    for (int i = 0; i < 100; ++i) kept.emplace_back(new char[1 << 16]);
  }).join();
  const std::string profile = HeapProfile();
  // rfind from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(profile.rfind("heap profile:", 0), 0u) << profile.substr(0, 200);
#ifndef MORVANE_NO_TCMALLOC
  // Every allocation of the new thread is recorded: the profile shows a non-empty heap.
  EXPECT_EQ(profile.find("heap profile:    0:"), std::string::npos) << profile.substr(0, 200);
#endif
  SetHeapSampleRate(0);
  EXPECT_EQ(HeapSampleRate(), 0);
  // The rate outlives the test, so the default is set again for whatever runs later in the
  // process.
  SetHeapSampleRate(kDefaultHeapSampleRate);
}

#ifndef MORVANE_NO_TCMALLOC
// What a thread frees stays in its allocator cache until it hands the cache back.
TEST(ProfileTest, ReleasedThreadCacheHoldsNothing) {
  auto cached = [] {
    size_t bytes = 0;
    MallocExtension::instance()->GetNumericProperty("tcmalloc.thread_cache_free_bytes", &bytes);
    return bytes;
  };
  std::size_t held = 0;
  std::size_t released = 0;
  // The frees and the release share one thread, since a thread hands back only its own cache.
  std::thread([&] {
    std::vector<std::unique_ptr<char[]>> blocks;
    for (int i = 0; i < 200; ++i) blocks.emplace_back(new char[1024]);
    blocks.clear();
    held = cached();
    ReleaseThreadCache();
    released = cached();
  }).join();
  EXPECT_GT(held, released + 4096) << "held " << held << ", released " << released;
}
#endif

TEST(ProfileTest, CpuProfilerStartsOnceAndStops) {
  char dir[] = "/tmp/morvane-profile-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/cpuprof";
  StopCpu();  // stopping with nothing running is harmless
  const std::string elsewhere = std::string(dir) + "/elsewhere";
  // A directory cannot be opened for writing, so the start reports the path with the system's
  // reason and nothing runs.
  EXPECT_EQ(StartCpu(dir).String(), "open " + std::string(dir) + ": Is a directory");
  EXPECT_FALSE(CpuRunning());
  ASSERT_TRUE(StartCpu(path).ok());
  EXPECT_TRUE(CpuRunning());
  // One profile at a time: a second start leaves the running one and its file alone.
  EXPECT_TRUE(StartCpu(elsewhere).ok());
  // A non-zero result means that the file does not exist: the second start must not even create
  // it.
  EXPECT_NE(access(elsewhere.c_str(), F_OK), 0);
  StopCpu();
  EXPECT_FALSE(CpuRunning());
  EXPECT_EQ(access(path.c_str(), R_OK), 0);
  unlink(path.c_str());
  rmdir(dir);
}

TEST(ProfileTest, HeapProfileIsWrittenToItsFile) {
  char dir[] = "/tmp/morvane-profile-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/memprof";
  // If the file were written over without being emptied, the tail of this 1 MiB filler would
  // remain and the search for xxxx would find it.
  std::ofstream(path) << std::string(1 << 20, 'x');  // emptied first
  ASSERT_TRUE(WriteHeapProfile(path).ok());
  std::ifstream in(path);
  const std::string written((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(written.rfind("heap profile:", 0), 0u) << written.substr(0, 100);
  EXPECT_EQ(written.find("xxxx"), std::string::npos);
  EXPECT_EQ(WriteHeapProfile(dir).String(), "open " + std::string(dir) + ": Is a directory");
  unlink(path.c_str());
  rmdir(dir);
}

}  // namespace
}  // namespace morvane::profile
