// Whole commands in process, from Player::Parse to the bytes a connection would write:
// LOOK alone and in a crowded room, a walk there and back, and SAY heard by a room full
// of players. The sender does all the text work of a client's Send (format, colour
// codes, word wrap, CR LF) and only leaves out the socket.
#include <benchmark/benchmark.h>
#include <gperftools/malloc_hook.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "entities/mobile/player/player.h"
#include "entities/mobile/player/playerfile.h"
#include "server/init.h"
#include "utils/log/log.h"
#include "utils/recordjar/decoder.h"
#include "utils/recordjar/loader.h"
#include "utils/recordjar/register.h"
#include "utils/text/format.h"
#include "utils/text/message.h"

namespace {

namespace text = morvane::text;
using morvane::player::Player;

// A connection without its socket: builds every message's bytes as the client does and
// counts them.
class WireSender : public morvane::sender::Interface {
 public:
  std::string Prompt(std::string newPrompt) override {
    std::lock_guard lock(mutex_);
    std::swap(prompt_, newPrompt);
    return newPrompt;
  }

  // A benchmark's connection never ends.
  void End() override {}

  // The client's own rendering: white, the message, the prompt, formatted, colour codes,
  // word wrap, CR LF.
  void Send(std::string_view format, std::span<const text::Arg> args) override {
    std::string prompt;
    {
      std::lock_guard lock(mutex_);
      prompt = prompt_;
    }
    const std::string wire = text::Render(text::Compose(format, prompt, args), false, 80);
    benchmark::DoNotOptimize(wire.data());
    bytes_.fetch_add(wire.size(), std::memory_order_relaxed);
    messages_.fetch_add(1, std::memory_order_relaxed);
  }

  std::size_t Bytes() const { return bytes_.load(); }
  std::size_t Messages() const { return messages_.load(); }

 private:
  std::mutex mutex_;
  std::string prompt_ = "\x1b[35m\n>";
  std::atomic<std::size_t> bytes_{0};
  std::atomic<std::size_t> messages_{0};
};

// The world: the start location HALL with two items and an exit east to YARD, which
// holds twelve items (a crowd).
void loadWorld() {
  static const bool loaded = [] {
    morvane::log::SetSink([](std::string_view) {});
    morvane::server::Initialise();
    morvane::recordjar::RecordJar jar{
        {{"type", "start"},
         {"ref", "HALL"},
         {"name", "The Market Square"},
         {":data:",
          "You stand in the middle of the market square. Stalls line every side, their "
          "awnings flapping in the wind that comes up from the river. A fountain splashes "
          "in the centre, and pigeons strut between the cobbles looking for crumbs."},
         {"exits", "E:YARD N:YARD U:YARD"}},
        {{"type", "basic"},
         {"ref", "YARD"},
         {"name", "The Yard"},
         {":data:", "A muddy yard behind the stables, full of things nobody wants."},
         {"exits", "W:HALL"}},
        {{"type", "item"},
         {"ref", "BALL"},
         {"name", "a red ball"},
         {"aliases", "BALL RED"},
         {"location", "HALL"}},
        {{"type", "item"},
         {"ref", "LAMP"},
         {"name", "a lamp"},
         {"aliases", "LAMP"},
         {"location", "HALL"}},
    };
    for (int i = 0; i < 12; ++i) {
      jar.push_back({{"type", "item"},
                     {"ref", "JUNK" + std::to_string(i)},
                     {"name", "a piece of junk"},
                     {"aliases", "JUNK"},
                     {"location", "YARD"}});
    }
    morvane::recordjar::Keep(morvane::recordjar::UnmarshalJar(jar).objects);
    return true;
  }();
  (void)loaded;
}

// One player with its connection, in the world until destroyed.
class Session {
 public:
  explicit Session(const std::string& name) : player_(std::make_unique<Player>()) {
    loadWorld();
    morvane::recordjar::Record r{
        {"type", "player"}, {"account", morvane::player::HashAccount(name)},
        {"name", name},     {"password", "hash"},
        {"salt", "salt"},   {"created", "Tue, 03 Jun 2014 18:04:05 UTC"}};
    player_->Unmarshal(morvane::recordjar::Decoder(r));
    ok_ = player_->Start(&out_).ok();
  }
  ~Session() {
    if (player_->Locate() != nullptr) player_->Parse("QUIT");
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  bool Ok() const { return ok_; }
  Player& P() { return *player_; }
  WireSender& Out() { return out_; }

 private:
  WireSender out_;
  std::unique_ptr<Player> player_;
  bool ok_ = false;
};

// A name of letters only, as the load generator makes them.
std::string nameFor(int n) {
  std::string s = "Lg";
  do {
    s += static_cast<char>('a' + n % 26);
    n /= 26;
  } while (n > 0);
  return s;
}

// Every allocation of the process, counted by the allocator's hook: the benchmarks that
// report it run on one thread.
std::atomic<std::uint64_t> allocations{0};
void countAllocation(const void* ptr, std::size_t) {
  if (ptr != nullptr) allocations.fetch_add(1, std::memory_order_relaxed);
}
const bool counting = MallocHook_AddNewHook(&countAllocation) != 0;

double perCommand(benchmark::State& state, double total) {
  return total / static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
}

// Output bytes and allocations per command since `before` and `allocatedBefore`.
void reportOutput(benchmark::State& state, const WireSender& out, std::size_t before,
                  std::uint64_t allocatedBefore) {
  state.counters["bytes_per_cmd"] =
      benchmark::Counter(perCommand(state, static_cast<double>(out.Bytes() - before)));
  if (counting) {
    state.counters["allocs_per_cmd"] = benchmark::Counter(
        perCommand(state, static_cast<double>(allocations.load() - allocatedBefore)));
  }
}

// LOOK in the start location: two items listed.
void BM_Look(benchmark::State& state) {
  Session s(nameFor(1));
  if (!s.Ok()) return state.SkipWithError("no start location");
  const std::size_t before = s.Out().Bytes();
  const std::uint64_t allocatedBefore = allocations.load();
  for (auto _ : state) s.P().Parse("LOOK");
  reportOutput(state, s.Out(), before, allocatedBefore);
}
BENCHMARK(BM_Look);

// LOOK where twelve items lie: the one crowd line.
void BM_LookCrowded(benchmark::State& state) {
  Session s(nameFor(2));
  if (!s.Ok()) return state.SkipWithError("no start location");
  s.P().Parse("E");
  const std::size_t before = s.Out().Bytes();
  const std::uint64_t allocatedBefore = allocations.load();
  for (auto _ : state) s.P().Parse("LOOK");
  reportOutput(state, s.Out(), before, allocatedBefore);
  s.P().Parse("W");
}
BENCHMARK(BM_LookCrowded);

// LOOK by players standing in one room, each on a thread of its own, all at once: how far
// the LOOKs of a crowd run side by side (real time: items per second over all threads).
void BM_LookTogether(benchmark::State& state) {
  Session s(nameFor(1000 + state.thread_index()));
  if (!s.Ok()) return state.SkipWithError("no start location");
  for (auto _ : state) s.P().Parse("LOOK");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LookTogether)->ThreadRange(1, 8)->UseRealTime();

// A move east and back: two passes each, and the new location's description.
void BM_WalkThereAndBack(benchmark::State& state) {
  Session s(nameFor(3));
  if (!s.Ok()) return state.SkipWithError("no start location");
  for (auto _ : state) {
    s.P().Parse("E");
    s.P().Parse("W");
  }
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_WalkThereAndBack);

// SAY in a room of state.range(0) players: one speaker, everybody else hears it through
// their own connection.
void BM_SayInRoom(benchmark::State& state) {
  std::vector<std::unique_ptr<Session>> room;
  for (int i = 0; i < state.range(0); ++i) {
    room.push_back(std::make_unique<Session>(nameFor(100 + i)));
    if (!room.back()->Ok()) return state.SkipWithError("no start location");
  }
  Session& speaker = *room.front();
  const std::uint64_t allocatedBefore = allocations.load();
  for (auto _ : state) speaker.P().Parse("say hello from Lgab 42");
  state.counters["listeners"] = static_cast<double>(state.range(0) - 1);
  if (counting) {
    state.counters["allocs_per_cmd"] = benchmark::Counter(
        perCommand(state, static_cast<double>(allocations.load() - allocatedBefore)));
  }
  while (!room.empty()) room.pop_back();
}
BENCHMARK(BM_SayInRoom)->Arg(1)->Arg(10)->Arg(100);

}  // namespace

BENCHMARK_MAIN();
