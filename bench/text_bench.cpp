// The text work every message goes through on its way out: the printf engine, colour
// markup and word wrap, on the kinds of text the server really sends.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "utils/text/colorize.h"
#include "utils/text/fold.h"
#include "utils/text/format.h"

namespace {

namespace text = morvane::text;

// What a LOOK answer looks like once formatted: white prefix, markup, a long description
// and a few contents lines, then the prompt.
const std::string kLookText =
    "\x1b[37m[CYAN]The Market Square\n[WHITE]You stand in the middle of the market square. "
    "Stalls line every side, their awnings flapping in the wind that comes up from the "
    "river. A fountain splashes in the centre, and pigeons strut between the cobbles "
    "looking for crumbs dropped by the traders.\n[CYAN]You can see exits: [YELLOW]North, "
    "East, South, West, Up\n[GREEN]You can see a red ball here.\nYou can see a lamp "
    "here.\nYou can see Lgab here.\n\x1b[35m\n>";

// The same after Colorize: what Fold gets.
const std::string kLookColoured = text::Colorize(kLookText);

// A short reply that fits one line: Fold's fast path.
const std::string kShort = "\x1b[37m\x1b[33mYou say: hello there\x1b[35m\n>";

// Non-ASCII text: Fold decodes code points.
const std::string kUnicode = [] {
  std::string s;
  for (int i = 0; i < 20; ++i) s += "Größere Straßen führen über die Brücke ";
  return s;
}();

void BM_Fold(benchmark::State& state, const std::string& in) {
  for (auto _ : state) {
    std::string out = text::Fold(in, 80);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(in.size()));
}
BENCHMARK_CAPTURE(BM_Fold, short_reply, kShort);
BENCHMARK_CAPTURE(BM_Fold, look, kLookColoured);
BENCHMARK_CAPTURE(BM_Fold, unicode_paragraph, kUnicode);

void BM_Colorize(benchmark::State& state, const std::string& in) {
  for (auto _ : state) {
    std::string out = text::Colorize(in);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(in.size()));
}
BENCHMARK_CAPTURE(BM_Colorize, no_markup, kUnicode);
BENCHMARK_CAPTURE(BM_Colorize, look, kLookText);

// The location's LOOK format with its four texts.
void BM_FormatLook(benchmark::State& state) {
  const text::Arg args[] = {
      "The Market Square",
      "You stand in the middle of the market square. Stalls line every side, their awnings "
      "flapping in the wind that comes up from the river.",
      "[CYAN]You can see exits: [YELLOW]North, East, South, West, Up",
      "[GREEN]You can see a red ball here.\nYou can see a lamp here.\n"};
  const std::string format = "\x1b[37m[CYAN]%s\n[WHITE]%s\n%s\n%s\x1b[35m\n>";
  for (auto _ : state) {
    std::string out = text::Format(format, args);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_FormatLook);

// A SAY answer: one text argument.
void BM_FormatSay(benchmark::State& state) {
  const text::Arg args[] = {"hello from Lgab 42"};
  const std::string format = "\x1b[37m[YELLOW]You say: %s\x1b[35m\n>";
  for (auto _ : state) {
    std::string out = text::Format(format, args);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_FormatSay);

// The statistics line: integers with flags and widths.
void BM_FormatNumbers(benchmark::State& state) {
  const text::Arg args[] = {std::int64_t{123456}, std::int64_t{-42}, std::uint64_t{987654321},
                            std::int64_t{10000}, std::int64_t{15}};
  const std::string format = "A[%6d] Δ[%+6d] HO[%14d] GO[%6d] PL %d";
  for (auto _ : state) {
    std::string out = text::Format(format, args);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_FormatNumbers);

}  // namespace

BENCHMARK_MAIN();
