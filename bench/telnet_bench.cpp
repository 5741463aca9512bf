// The Telnet work on a connection's two paths: every read goes through the Telnet layer
// before lines are cut (plain typing, and a negotiating client's commands), and every
// message through the output encoder (plain, escaped with a prompt mark, compressed).
#include <benchmark/benchmark.h>

#include <string>

#include "client/telnet.h"
#include "client/telnetencoder.h"

namespace {

using namespace morvane::client;

// What a player types: short lines, as one read brings them.
const std::string kTyping = "look\r\nsay hello there, how is the weather?\r\nn\r\nget lamp\r\n";

// A negotiating client's read: answers, a window size and a GMCP hello around a line.
const std::string kNegotiating =
    std::string(
        "\xff\xfd\x19\xff\xfd\x46\xff\xfd\xc9\xff\xfb\x1f\xff\xfa\x1f\x00\x84\x00\x28\xff\xf0",
        21) +
    "look\r\n" + "\xff\xfa\xc9" + R"(Core.Hello {"client":"Mudlet","version":"4.17"})" + "\xff\xf0";

void BM_Receive(benchmark::State& state, const std::string& in) {
  telnet::Policy policy;
  policy.local.set(telnet::kEorOption);
  policy.local.set(telnet::kMssp);
  policy.local.set(telnet::kGmcp);
  policy.remote.set(telnet::kNaws);
  telnet::Telnet t(policy);
  std::string buffer;
  for (auto _ : state) {
    buffer = in;
    buffer.resize(in.size() + telnet::Telnet::kCarry);
    benchmark::DoNotOptimize(t.Receive(buffer, in.size()));
    benchmark::DoNotOptimize(t.TakeOutput());
    benchmark::DoNotOptimize(t.TakeEvents());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(in.size()));
}
BENCHMARK_CAPTURE(BM_Receive, typing, kTyping);
BENCHMARK_CAPTURE(BM_Receive, negotiating, kNegotiating);

// A LOOK answer as Send renders it.
const std::string kLook =
    "\x1b[37m\x1b[36mThe Market Square\r\n\x1b[37mYou stand in the middle of the market "
    "square. Stalls line every side, their\r\nawnings flapping in the wind that comes up from "
    "the river. A fountain splashes in\r\nthe centre.\r\n\x1b[36mYou can see exits: "
    "\x1b[33mNorth, East, South, West, Up\r\n\x1b[32mYou can see a red ball here.\r\n"
    "\x1b[35m\r\n>";

enum class Mode { kPlain, kMarked, kCompressed };

void BM_Encode(benchmark::State& state, Mode mode) {
  TelnetEncoder e;
  if (mode != Mode::kPlain) {
    e.SetEscape(true);
    e.SetMark(PromptMark::kEor);
  }
  if (mode == Mode::kCompressed) {
    std::string start = telnet::Subnegotiation(telnet::kCompress2, "");
    e.Encode(start, Encoder::Part::kStartCompression);
  }
  std::size_t out = 0;
  for (auto _ : state) {
    std::string msg = kLook;
    e.Encode(msg, Encoder::Part::kMessage);
    out += msg.size();
    benchmark::DoNotOptimize(msg);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kLook.size()));
  state.counters["wire_ratio"] =
      static_cast<double>(out) / static_cast<double>(state.iterations() * kLook.size());
}
BENCHMARK_CAPTURE(BM_Encode, plain, Mode::kPlain);
BENCHMARK_CAPTURE(BM_Encode, escaped_and_marked, Mode::kMarked);
BENCHMARK_CAPTURE(BM_Encode, compressed, Mode::kCompressed);

}  // namespace

BENCHMARK_MAIN();
