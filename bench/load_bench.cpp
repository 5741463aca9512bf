// Loading a world's data directory (LoadDir: reading, parsing, making and linking every
// object) beside simply reading the same files, and the memory the loaded world keeps.
// The log goes to a sink that drops each line, so its formatting is counted but no
// write. The world: regions of 10,000 locations (a grid with exits in eight directions,
// one location in ten a start location), one item per location, one file per region.
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "server/init.h"
#include "utils/log/log.h"
#include "utils/recordjar/loader.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRegions = 5;
constexpr int kSide = 100;  // a region is kSide x kSide locations

std::string region(int r) {
  std::string out = "// Generated for the benchmark.\n%%\n";
  const int base = r * kSide * kSide;
  static constexpr int dx[] = {0, 1, 1, 1, 0, -1, -1, -1};
  static constexpr int dy[] = {-1, -1, 0, 1, 1, 1, 0, -1};
  static constexpr const char* dn[] = {"N", "NE", "E", "SE", "S", "SW", "W", "NW"};
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      const int n = base + y * kSide + x;
      std::string exits;
      for (int d = 0; d < 8; ++d) {
        const int nx = x + dx[d], ny = y + dy[d];
        if (nx < 0 || ny < 0 || nx >= kSide || ny >= kSide) continue;
        if (!exits.empty()) exits += ' ';
        exits += std::string(dn[d]) + ":L" + std::to_string(base + ny * kSide + nx);
      }
      out += "    Ref: L" + std::to_string(n) + "\n   Type: " + (n % 10 == 0 ? "start" : "basic") +
             "\n   Name: Meadow " + std::to_string(x) + "," + std::to_string(y) +
             "\nAliases: MEADOW\n  Exits: " + exits +
             "\n\nYou stand in a wide meadow where the grass grows knee-high. This is "
             "square " +
             std::to_string(x) + "," + std::to_string(y) + ".\n%%\n";
    }
  }
  for (int i = 0; i < kSide * kSide; ++i) {
    const int n = base + i;
    out += "     Ref: I" + std::to_string(n) +
           "\n    Type: item\n    Name: a smooth pebble\n Aliases: PEBBLE\n  Weight: 2\n"
           "Location: L" +
           std::to_string(n) + "\n\nA smooth grey pebble, just right for skimming.\n%%\n";
  }
  return out;
}

// The generated data directory, written once, removed at exit.
const std::string& worldDir() {
  static const std::string dir = [] {
    const fs::path d = fs::temp_directory_path() / ("load_bench." + std::to_string(::getpid()));
    fs::create_directories(d);
    for (int r = 0; r < kRegions; ++r) {
      std::ofstream(d / ("region-" + std::to_string(r) + ".mrj"), std::ios::binary) << region(r);
    }
    std::atexit([] { fs::remove_all(worldDir()); });
    return d.string();
  }();
  return dir;
}

std::int64_t dirBytes(const std::string& dir) {
  std::int64_t n = 0;
  for (const auto& e : fs::directory_iterator(dir)) n += static_cast<std::int64_t>(e.file_size());
  return n;
}

// Resident memory of this process in KiB.
long rssKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

// Every iteration loads the whole directory again: a new copy of the world, kept for
// the rest of the process as the server keeps its world. The argument is the number of
// workers: 1 loads one file after another, 0 takes the default (one per core, at most
// one per file).
void BM_LoadDir(benchmark::State& state) {
  morvane::log::SetSink([](std::string_view) {});
  morvane::server::Initialise();
  const std::string& dir = worldDir();
  const auto workers = static_cast<unsigned>(state.range(0));
  const long before = rssKiB();
  for (auto _ : state) {
    if (workers == 0) {
      morvane::recordjar::LoadDir(dir);
    } else {
      morvane::recordjar::LoadDir(dir, workers);
    }
  }
  const long after = rssKiB();
  const double locations = static_cast<double>(state.iterations()) * kRegions * kSide * kSide;
  state.SetBytesProcessed(state.iterations() * dirBytes(dir));
  state.counters["locations_per_s"] = benchmark::Counter(locations, benchmark::Counter::kIsRate);
  // Each location comes with one item: the figure is per location and its item.
  state.counters["rss_bytes_per_location"] =
      static_cast<double>(after - before) * 1024.0 / locations;
}
BENCHMARK(BM_LoadDir)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The floor: each file of the directory read whole, in 64 KiB reads.
void BM_ReadFiles(benchmark::State& state) {
  const std::string& dir = worldDir();
  for (auto _ : state) {
    for (const auto& e : fs::directory_iterator(dir)) {
      const int fd = ::open(e.path().c_str(), O_RDONLY | O_CLOEXEC);
      std::string data;
      char buf[64 * 1024];
      for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
        data.append(buf, static_cast<std::size_t>(n));
      ::close(fd);
      benchmark::DoNotOptimize(data.data());
    }
  }
  state.SetBytesProcessed(state.iterations() * dirBytes(dir));
}
BENCHMARK(BM_ReadFiles)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
