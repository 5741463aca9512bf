// Fuzzes the client's line cutting: arbitrary chunks of bytes, as reads deliver them,
// go into a connection's line buffer, and every line it gives is compared with a plain
// model of the input loop. No line holds a line feed, a control character other than the
// tab (which would let a player drive other players' terminals) or trailing white space.
//
// Input: a sequence of chunks, each a length byte followed by up to that many bytes. A
// chunk larger than the free room of the buffer arrives over several reads.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "client/linebuffer.h"
#include "fuzz_check.h"
#include "utils/text/unicode.h"

namespace {

using namespace morvane;

// What may not reach other players: a control character other than the tab (C0, DEL,
// C1), a bidirectional embedding, override or isolate, a line or paragraph separator.
bool isRemoved(char32_t cp) {
  return (cp < 0x20 && cp != '\t') || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F) ||
         (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069) || cp == 0x2028 ||
         cp == 0x2029;
}

// Also the bytes 0x80 to 0x9F outside a valid UTF-8 sequence, which decode as the
// replacement character one byte long.
std::string withoutControls(std::string_view s) {
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t len = 0;
    const char32_t cp = text::DecodeRune(s.substr(i), len);
    const auto c = static_cast<unsigned char>(s[i]);
    const bool lone = len == 1 && c >= 0x80 && c <= 0x9F;
    if (!isRemoved(cp) && !lone) out.append(s.substr(i, len));
    i += len;
  }
  return out;
}

// Control characters removed until none is left: removing one can join the bytes around
// it into a new one ("\xc2", control, "\x9b" becomes a C1 control).
std::string withoutAnyControls(std::string_view s) {
  std::string now = withoutControls(s);
  for (std::string next = withoutControls(now); next != now; next = withoutControls(now)) {
    now = std::move(next);
  }
  return now;
}

bool endsInWhiteSpace(std::string_view s) { return text::TrimRight(s).size() != s.size(); }

// What stands for a line too long among the lines taken.
const std::string kTooLong = "\n";

// The input loop as plain strings, byte by byte: a line and its line feed must leave a
// byte of the buffer free; a line too long is dropped whole, its line feed included, and
// stands once among the lines. Each other line has its control characters removed and
// then its trailing white space.
struct Model {
  std::string held;
  bool skipping = false;
  std::vector<std::string> lines;  // every line taken, in order

  void read(std::string_view bytes) {
    for (const char b : bytes) {
      if (skipping) {
        skipping = b != '\n';
        continue;
      }
      if (b == '\n') {
        lines.emplace_back(text::TrimRight(withoutAnyControls(held)));
        held.clear();
        continue;
      }
      held += b;
      if (held.size() + 1 >= client::kBufferSize) {
        lines.push_back(kTooLong);
        held.clear();
        skipping = true;
      }
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  client::LineBuffer buffer;
  Model model;
  std::string line;
  std::size_t pos = 0;
  while (pos < size) {
    std::size_t chunk = data[pos++];
    chunk = std::min(chunk, size - pos);
    while (chunk > 0) {
      const auto free = buffer.Free();
      FUZZ_CHECK(free.size() + buffer.Held().size() == client::kBufferSize);
      FUZZ_CHECK(free.size() >= 1);
      const std::size_t n = std::min(chunk, free.size());
      std::memcpy(free.data(), data + pos, n);
      pos += n;
      chunk -= n;

      std::size_t next = model.lines.size();
      model.read(std::string_view(reinterpret_cast<const char*>(data + pos - n), n));

      buffer.Commit(n);
      for (client::Cut cut; (cut = buffer.Next(line)) != client::Cut::kNone;) {
        FUZZ_CHECK(next < model.lines.size());
        if (cut == client::Cut::kTooLong) {
          FUZZ_CHECK(model.lines[next++] == kTooLong);
          continue;
        }
        FUZZ_CHECK(line.find('\n') == std::string::npos);
        FUZZ_CHECK(!endsInWhiteSpace(line));
        FUZZ_CHECK(withoutControls(line) == line);
        FUZZ_CHECK(line == model.lines[next++]);
      }
      FUZZ_CHECK(next == model.lines.size());
      FUZZ_CHECK(buffer.Held() == (model.skipping ? std::string() : model.held));
      FUZZ_CHECK(buffer.Held().size() < client::kBufferSize);
      FUZZ_CHECK(buffer.Held().find('\n') == std::string_view::npos);
    }
  }
  return 0;
}
