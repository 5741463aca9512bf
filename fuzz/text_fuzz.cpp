// Fuzzes the terminal text utilities: Colorize, Fold at several widths and the printf
// engine with a format taken from the input.
//
// Input: the first byte picks an extra fold width and the integer arguments; the rest is
// the text. For the printf engine the text is cut at its first NUL byte: the format before
// it, a text argument after it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "utils/text/colorize.h"
#include "utils/text/fold.h"
#include "utils/text/format.h"
#include "utils/text/unicode.h"

namespace {

using namespace morvane;

constexpr std::array<std::string_view, 9> kMarkup = {
    "[BLACK]", "[RED]",     "[GREEN]", "[BROWN]", "[YELLOW]",
    "[BLUE]",  "[MAGENTA]", "[CYAN]",  "[WHITE]",
};

void checkColorize(std::string_view in) {
  const std::string out = text::Colorize(in);
  if (in.find(']') == std::string_view::npos) FUZZ_CHECK(out == in);
  for (std::string_view m : kMarkup) FUZZ_CHECK(out.find(m) == std::string::npos);
  FUZZ_CHECK(text::Colorize(out) == out);
}

// The room a line takes on a terminal as Fold counts it: code points, less five for each
// escape character (the colour code it starts).
std::int64_t visible(std::string_view line) {
  std::int64_t escapes = 0;
  for (char c : line) escapes += (c == '\x1b');
  return static_cast<std::int64_t>(text::CodePointCount(line)) - 5 * escapes;
}

void checkFold(std::string_view in, std::size_t width) {
  const std::string out = text::Fold(in, width);
  FUZZ_CHECK(out.size() == in.size());
  if (in.size() <= width) FUZZ_CHECK(out == in);
  for (std::size_t k = 0; k < in.size(); ++k) {
    FUZZ_CHECK(out[k] == in[k] || (in[k] == ' ' && out[k] == '\n'));
  }
  // A line that still holds a space could have been broken there, so it must fit; only a
  // single word longer than the width may stand on a longer line.
  std::size_t start = 0;
  while (start <= out.size()) {
    std::size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    const std::string_view line = std::string_view(out).substr(start, end - start);
    if (line.find(' ') != std::string_view::npos) {
      FUZZ_CHECK(visible(line) <= static_cast<std::int64_t>(width));
    }
    start = end + 1;
  }
}

// Widths up to 999999 are legal, so a short format can ask for a huge text; such formats
// only measure the allocator and are left out.
bool hugeWidth(std::string_view format) {
  int run = 0;
  for (char c : format) {
    run = (c >= '0' && c <= '9') ? run + 1 : 0;
    if (run > 4) return true;
  }
  return false;
}

void checkQuote(std::string_view in) {
  const std::string q = text::Quote(in);
  FUZZ_CHECK(q.size() >= 2 && q.front() == '"' && q.back() == '"');
  for (std::size_t k = 0; k < q.size(); ++k) {
    const auto b = static_cast<unsigned char>(q[k]);
    FUZZ_CHECK(b >= 0x20 && b != 0x7F);
    // No C1 control (U+0080 to U+009F, encoded C2 80 to C2 9F) reaches a log line raw.
    if (b == 0xC2 && k + 1 < q.size()) {
      const auto next = static_cast<unsigned char>(q[k + 1]);
      FUZZ_CHECK(next < 0x80 || next > 0x9F);
    }
  }
  // An unescaped double quote appears only at the two ends.
  bool escaped = false;
  for (std::size_t k = 1; k + 1 < q.size(); ++k) {
    if (!escaped) FUZZ_CHECK(q[k] != '"');
    escaped = !escaped && q[k] == '\\';
  }
  FUZZ_CHECK(!escaped);
}

void checkFormat(std::string_view in, std::uint8_t seed) {
  const std::size_t nul = in.find('\0');
  const std::string_view format = in.substr(0, nul);
  const std::string_view textArg =
      nul == std::string_view::npos ? std::string_view() : in.substr(nul + 1);
  checkQuote(textArg);
  if (hugeWidth(format)) return;

  const std::string bare = text::Format(format, {});
  if (format.find('%') == std::string_view::npos) FUZZ_CHECK(bare == format);

  const text::Arg args[] = {
      text::Arg(textArg),
      text::Arg(static_cast<std::int64_t>(seed) - 128),
      text::Arg(std::numeric_limits<std::int64_t>::min()),
      text::Arg(std::numeric_limits<std::uint64_t>::max()),
      text::Arg(format),
  };
  for (std::size_t n = 0; n <= std::size(args); ++n) {
    const std::string out = text::Format(format, std::span<const text::Arg>(args, n));
    if (format.find('%') == std::string_view::npos && n > 0) {
      // Every argument is surplus: the format comes through whole, then the marker.
      FUZZ_CHECK(out.starts_with(std::string(format) + "%!(EXTRA "));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t seed = data[0];
  const std::string_view in(reinterpret_cast<const char*>(data + 1), size - 1);

  checkColorize(in);
  for (std::size_t width : {std::size_t{0}, std::size_t{1}, std::size_t{10}, std::size_t{80},
                            static_cast<std::size_t>(seed)}) {
    checkFold(in, width);
  }
  // The order the client applies them in: Colorize, then Fold at 80.
  checkFold(text::Colorize(in), 80);
  checkFormat(in, seed);
  return 0;
}
