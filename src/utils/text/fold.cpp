#include "utils/text/fold.h"

#include <array>
#include <cstdint>

#include "utils/text/unicode.h"

namespace morvane::text {

namespace {

// The bytes that are one code point each and change nothing: ASCII other than the line
// feed, the escape character and the space.
constexpr auto kPlain = [] {
  std::array<bool, 256> plain{};
  for (std::size_t c = 0; c < 0x80; ++c) plain[c] = c != '\n' && c != 0x1b && c != ' ';
  return plain;
}();

}  // namespace

std::string Fold(std::string_view text, std::size_t width) {
  std::string out(text);
  if (text.size() <= width) return out;

  // Positions count code points; the byte offset of the last space is kept beside its
  // position so that it can be replaced in place (a space and a line feed are one byte).
  const auto w = static_cast<std::int64_t>(width);
  std::int64_t lineStart = -1;
  std::int64_t escapes = 0;
  std::int64_t lastSpace = -1;
  std::size_t lastSpaceByte = 0;
  std::int64_t escapesSinceSpace = 0;

  std::int64_t i = 0;
  std::size_t b = 0;
  while (b < text.size()) {
    // Most bytes are plain ASCII that only advance the position: skip them in one run.
    const std::size_t run = b;
    while (b < text.size() && kPlain[static_cast<unsigned char>(text[b])]) ++b;
    i += static_cast<std::int64_t>(b - run);
    if (b == text.size()) break;
    const auto c = static_cast<unsigned char>(text[b]);
    std::size_t len = 1;
    if (c >= 0x80) DecodeRune(text.substr(b), len);
    if (c == '\n') {
      const std::int64_t L = i - lineStart - escapes;
      if (L > w + 1 && lastSpace >= 0) out[lastSpaceByte] = '\n';
      lineStart = lastSpace = i;
      lastSpaceByte = b;
      escapes = escapesSinceSpace = 0;
    } else if (c == 0x1b) {
      escapes += 5;
      escapesSinceSpace += 5;
    } else if (c == ' ') {
      const std::int64_t L = i - lineStart - escapes;
      if (L == w + 1) {
        out[b] = '\n';
        lineStart = lastSpace = i;
        lastSpaceByte = b;
        escapes = escapesSinceSpace = 0;
      } else if (L <= w) {
        lastSpace = i;
        lastSpaceByte = b;
        escapesSinceSpace = 0;
      } else {
        if (lastSpace >= 0) out[lastSpaceByte] = '\n';
        lineStart = lastSpace;
        escapes = escapesSinceSpace;
        lastSpace = i;
        lastSpaceByte = b;
        escapesSinceSpace = 0;
      }
    }
    ++i;
    b += len;
  }
  const std::int64_t L = i - lineStart - escapes;
  if (L > w + 1 && lastSpace >= 0) out[lastSpaceByte] = '\n';
  return out;
}

}  // namespace morvane::text
