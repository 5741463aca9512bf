// Building a command from a line (the words, the upper-case verb and nouns), and listing
// an inventory, which LOOK, every room message and SNEEZE do.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "entities/thing/thing.h"
#include "server/init.h"
#include "utils/command/command.h"
#include "utils/inventory/inventory.h"
#include "utils/log/log.h"
#include "utils/recordjar/decoder.h"

namespace {

using morvane::command::Command;

void BM_CommandNew(benchmark::State& state, const std::string& line) {
  for (auto _ : state) {
    Command cmd(nullptr, line);
    benchmark::DoNotOptimize(cmd.Verb().data());
  }
}
BENCHMARK_CAPTURE(BM_CommandNew, look, std::string("look"));
BENCHMARK_CAPTURE(BM_CommandNew, get_red_ball, std::string("get red ball"));
BENCHMARK_CAPTURE(BM_CommandNew, say_sentence,
                  std::string("say hello from Lgab 42, how are   you all today?"));
BENCHMARK_CAPTURE(BM_CommandNew, say_unicode, std::string("say Grüße aus der Straße, Jürgen!"));

// `n` named things, built as the loader builds them.
std::vector<std::unique_ptr<morvane::thing::Thing>> things(int n) {
  morvane::log::SetSink([](std::string_view) {});
  morvane::server::Initialise();
  std::vector<std::unique_ptr<morvane::thing::Thing>> out;
  for (int i = 0; i < n; ++i) {
    morvane::recordjar::Record r{
        {"name", "thing " + std::to_string(i)}, {":data:", "A thing."}, {"aliases", "THING"}};
    out.push_back(std::make_unique<morvane::thing::Thing>());
    out.back()->Unmarshal(morvane::recordjar::Decoder(r));
  }
  return out;
}

// List of an inventory of state.range(0) things omitting one of them (the looker), as
// LOOK and room messages do.
void BM_InventoryList(benchmark::State& state) {
  const auto held = things(static_cast<int>(state.range(0)));
  morvane::inventory::Inventory inv;
  for (const auto& t : held) inv.Add(t.get());
  morvane::thing::Interface* omit[] = {held[held.size() / 2].get()};
  for (auto _ : state) {
    std::vector<morvane::thing::Interface*> out = inv.List(omit);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_InventoryList)->Arg(1)->Arg(9)->Arg(100)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
