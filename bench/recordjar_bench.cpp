// Throughput of reading record jars: Read over a generated jar of 100,000 records, beside
// simply reading the same file into memory.
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "utils/recordjar/recordjar.h"

namespace {

namespace fs = std::filesystem;
using morvane::recordjar::InputFile;

constexpr int kRecords = 100'000;

// A world-like jar: locations with exits and descriptions, items with aliases, comments.
std::string generate() {
  std::string out = "// Generated for the benchmark.\n%%\n";
  for (int i = 0; i < kRecords; ++i) {
    const std::string n = std::to_string(i);
    if (i % 2 == 0) {
      out += "   Ref: L" + n + "\n  Type: basic\n  Name: Room number " + n + "\n Exits: N:L" +
             std::to_string(i + 2) + " S:L" + std::to_string(i > 1 ? i - 2 : 0) + " E:L" +
             std::to_string(i + 4) + "\n\nYou stand in room " + n +
             ". The walls are grey\nand the floor is worn smooth by many feet.\n\n"
             "A draught comes from somewhere.\n%%\n";
    } else {
      out += "     Ref: I" + n + "\n    Type: item\n    Name: a thing " + n +
             "\n Aliases: thing\n Aliases: object\n  Weight: " + std::to_string(i % 97) +
             "\nLocation: L" + std::to_string(i - 1) + "\n// a comment\n%%\n";
    }
  }
  return out;
}

// The generated jar in a temporary file, written once and removed at exit.
struct JarFile {
  JarFile()
      : path(
            (fs::temp_directory_path() / ("recordjar_bench." + std::to_string(::getpid()) + ".mrj"))
                .string()) {
    std::ofstream(path, std::ios::binary) << generate();
  }
  ~JarFile() { std::remove(path.c_str()); }
  std::string path;
};

const std::string& jarPath() {
  static const JarFile file;
  return file.path;
}

void BM_ReadJar(benchmark::State& state) {
  const std::string& path = jarPath();
  const auto size = static_cast<std::int64_t>(fs::file_size(path));
  std::size_t records = 0;
  for (auto _ : state) {
    InputFile f;
    if (f.Open(path)) state.SkipWithError("open failed");
    morvane::recordjar::ReadResult r = morvane::recordjar::Read(f);
    records = r.jar.size();
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(state.iterations() * size);
  state.counters["records"] = static_cast<double>(records);
}
BENCHMARK(BM_ReadJar)->Unit(benchmark::kMillisecond);

// The floor: the same file read into one string, in 64 KiB reads.
void BM_ReadFileIntoMemory(benchmark::State& state) {
  const std::string& path = jarPath();
  const auto size = static_cast<std::int64_t>(fs::file_size(path));
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::string data;
    char buf[64 * 1024];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
      data.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    benchmark::DoNotOptimize(data);
  }
  state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(BM_ReadFileIntoMemory)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
