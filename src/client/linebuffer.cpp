#include "client/linebuffer.h"

#include <cstring>

#include "utils/text/unicode.h"

namespace morvane::client {

namespace {

bool isControl(char32_t cp) {
  return (cp < 0x20 && cp != '\t') || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F);
}

}  // namespace

void RemoveControls(std::string& line) {
  std::size_t out = 0;
  for (std::size_t in = 0; in < line.size();) {
    std::size_t len = 1;
    const unsigned char c = static_cast<unsigned char>(line[in]);
    // Plain ASCII needs no decoding; an invalid byte decodes as the replacement character
    // and is kept.
    const char32_t cp = c < 0x80 ? c : text::DecodeRune(std::string_view(line).substr(in), len);
    if (isControl(cp)) {
      in += len;
      continue;
    }
    // A removed control may have stood between the two bytes of a C1 control ("\xc2",
    // control, "\x9b"): a stray second byte that would now complete one goes with the
    // stray first byte before it. Only 0xC2 starts a C1 control, and it is never the
    // last byte of a sequence, so the bytes before it stay as they are.
    if (len == 1 && c >= 0x80 && c <= 0x9F && out > 0 &&
        static_cast<unsigned char>(line[out - 1]) == 0xC2) {
      --out;
      in += len;
      continue;
    }
    if (out != in) std::memmove(line.data() + out, line.data() + in, len);
    out += len;
    in += len;
  }
  line.resize(out);
}

Frame NextFrame(std::string_view held, std::size_t capacity) {
  if (held.size() >= capacity) return Frame{Framing::kDiscard};
  const std::size_t lf = held.find('\n');
  if (lf == std::string_view::npos) return Frame{Framing::kNeedMore};
  return Frame{Framing::kLine, lf};
}

bool LineBuffer::Commit(std::size_t n) {
  held_ += n;
  if (NextFrame(Held(), kBufferSize).kind == Framing::kDiscard) {
    held_ = 0;
    return false;
  }
  return true;
}

bool LineBuffer::Next(std::string& line) {
  const Frame frame = NextFrame(Held(), kBufferSize);
  if (frame.kind == Framing::kDiscard) held_ = 0;
  if (frame.kind != Framing::kLine) return false;
  line.assign(Held().data(), frame.length);
  // Controls go first: white space in front of a removed control is then trailing too.
  RemoveControls(line);
  line.resize(text::TrimRight(line).size());
  const std::size_t used = frame.length + 1;
  std::memmove(buffer_.data(), buffer_.data() + used, held_ - used);
  held_ -= used;
  return true;
}

}  // namespace morvane::client
