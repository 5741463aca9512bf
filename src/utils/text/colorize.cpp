/*
 * Turns bracketed colour words into terminal escape codes, or strips colour from text. Both
 * directions share one table: Decolorize first runs Colorize, so markup and escapes already
 * present are removed by the same loop.
 */
#include "utils/text/colorize.h"

#include <array>
#include <utility>

namespace morvane::text {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kColorTable{{
    {"[BLACK]", "\x1b[30m"},
    {"[RED]", "\x1b[31m"},
    {"[GREEN]", "\x1b[32m"},
    {"[BROWN]", "\x1b[33m"},
    {"[YELLOW]", "\x1b[33m"},
    {"[BLUE]", "\x1b[34m"},
    {"[MAGENTA]", "\x1b[35m"},
    {"[CYAN]", "\x1b[36m"},
    {"[WHITE]", "\x1b[37m"},
}};

}  // namespace

std::string Colorize(std::string_view text) {
  if (text.find(']') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t open = text.find('[', i);
    if (open == std::string_view::npos) break;
    out.append(text.substr(i, open - i));
    bool replaced = false;
    for (const auto& [markup, code] : kColorTable) {
      if (text.substr(open, markup.size()) == markup) {
        out.append(code);
        i = open + markup.size();
        replaced = true;
        break;
      }
    }
    // Emits only the bracket and resumes one byte later, so in "[[RED]" the second bracket still
    // starts a match.
    if (!replaced) {
      out.push_back('[');
      i = open + 1;
    }
  }
  // When markup ends the text, i equals its size and this appends nothing.
  out.append(text.substr(i));
  return out;
}

std::string Decolorize(std::string_view text) {
  const std::string coloured = Colorize(text);
  if (coloured.find('\x1b') == std::string::npos) return coloured;
  std::string out;
  out.reserve(coloured.size());
  for (std::size_t i = 0; i < coloured.size(); ++i) {
    if (coloured[i] != '\x1b') {
      out.push_back(coloured[i]);
      continue;
    }
    // A control sequence: ESC '[' parameters and intermediates, then its final byte.
    if (i + 1 < coloured.size() && coloured[i + 1] == '[') {
      std::size_t j = i + 2;
      while (j < coloured.size() && coloured[j] >= 0x20 && coloured[j] <= 0x3f) ++j;
      // Moves i to the final byte, which the loop's ++i then passes: for "\x1b[31mHi", j stops at
      // 4 and copying resumes at 'H'. An unfinished sequence loses only its ESC.
      if (j < coloured.size() && coloured[j] >= 0x40 && coloured[j] <= 0x7e) i = j;
    }
  }
  return out;
}

}  // namespace morvane::text
