// Player logins load record jars on connection threads, several at once: the registry
// is only read, and the store of kept objects is shared.
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "support/threads.h"
#include "utils/log/log.h"
#include "utils/recordjar/loader.h"
#include "utils/recordjar/recordjar.h"

namespace morvane::recordjar {
namespace {

std::atomic<int> live{0};
std::atomic<int> inits{0};

class Token : public Unmarshaler {
 public:
  Token() { ++live; }
  ~Token() override { --live; }
  void Unmarshal(const Decoder& d) override { owner_ = d.String("owner"); }
  void Init(const Decoder&, const Refs& refs) override {
    if (refs.contains("PLAYER")) ++inits;
  }

 private:
  std::string owner_;
};

TEST(LoaderStress, ConcurrentJarsAndKeep) {
  std::mutex logMutex;
  std::size_t logLines = 0;
  log::SetSink([&](std::string_view) {
    std::lock_guard<std::mutex> lock(logMutex);
    ++logLines;
  });
  RegisterUnmarshaler<Token>("token", "recordjar::Token");

  const std::string path =
      ::testing::TempDir() + "/loader_stress_test." + std::to_string(::getpid()) + ".mrj";
  std::ofstream(path) << "Type: token\nRef: player\nOwner: file\n%%\nType: token\n";

  constexpr int kThreads = 8;
  constexpr int kRounds = 200;
  std::atomic<int> wrong{0};
  test::RunThreads("loader stress", kThreads, std::chrono::seconds(120), [&](int t) {
    for (int i = 0; i < kRounds; ++i) {
      ReadResult read = ReadString("Type: token\nRef: player\nOwner: t" + std::to_string(t) +
                                   "\n%%\nType: TOKEN\n%%\nType: nosuch\n");
      Loaded loaded = UnmarshalJar(read.jar);
      if (loaded.objects.size() != 2 || loaded.refs.size() != 2) ++wrong;
      std::unique_ptr<Unmarshaler> player = loaded.Take("PLAYER");
      if (player == nullptr) ++wrong;
      Keep(std::move(loaded.objects));
      if (i % 20 == 0) LoadFile(path);
    }
  });
  log::SetSink(nullptr);
  std::filesystem::remove(path);

  EXPECT_EQ(wrong.load(), 0);
  // Each jar initialises both of its objects; each file load does the same.
  const int files = kThreads * (kRounds / 20);
  EXPECT_EQ(inits.load(), 2 * (kThreads * kRounds + files));
  // Taken players were destroyed; the other objects are kept.
  EXPECT_EQ(live.load(), kThreads * kRounds + 2 * files);
  EXPECT_GT(logLines, 0u);
}

}  // namespace
}  // namespace morvane::recordjar
