#include "client/linebuffer.h"

#include <cstring>

#include "utils/text/unicode.h"

namespace morvane::client {

namespace {

bool isRemoved(char32_t cp) {
  return (cp < 0x20 && cp != '\t') || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F) ||
         (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069) || cp == 0x2028 ||
         cp == 0x2029;
}

}  // namespace

void RemoveControls(std::string& line) {
  std::size_t out = 0;
  for (std::size_t in = 0; in < line.size();) {
    std::size_t len = 1;
    const unsigned char c = static_cast<unsigned char>(line[in]);
    // Plain ASCII needs no decoding. A byte 0x80 to 0x9F where a character starts is never
    // part of a valid sequence: it goes as the C1 control it stands for. Any other invalid
    // byte decodes as the replacement character and is kept. Since every byte 0x80 to 0x9F
    // kept is inside a valid sequence kept whole, removing a character can never join the
    // bytes around it into one that is removed.
    const bool lone = c >= 0x80 && c <= 0x9F;
    const char32_t cp =
        c < 0x80 || lone ? c : text::DecodeRune(std::string_view(line).substr(in), len);
    if (isRemoved(cp)) {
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
  const std::size_t lf = held.find('\n');
  if (lf != std::string_view::npos) {
    return Frame{lf + 2 <= capacity ? Framing::kLine : Framing::kDiscard, lf};
  }
  if (held.size() + 1 >= capacity) return Frame{Framing::kDiscard, held.size()};
  return Frame{Framing::kNeedMore};
}

void LineBuffer::Commit(std::size_t n) {
  held_ += n;
  if (!skipping_) return;
  const std::size_t lf = Held().find('\n');
  if (lf == std::string_view::npos) {
    held_ = 0;
    return;
  }
  skipping_ = false;
  drop(lf + 1);
}

Cut LineBuffer::Next(std::string& line) {
  const Frame frame = NextFrame(Held(), kBufferSize);
  switch (frame.kind) {
    case Framing::kNeedMore:
      return Cut::kNone;
    case Framing::kDiscard:
      if (frame.length < held_) {
        drop(frame.length + 1);
      } else {
        held_ = 0;
        skipping_ = true;
      }
      return Cut::kTooLong;
    case Framing::kLine:
      break;
  }
  line.assign(Held().data(), frame.length);
  // Controls go first: white space in front of a removed control is then trailing too.
  RemoveControls(line);
  line.resize(text::TrimRight(line).size());
  drop(frame.length + 1);
  return Cut::kLine;
}

void LineBuffer::drop(std::size_t n) {
  std::memmove(buffer_.data(), buffer_.data() + n, held_ - n);
  held_ -= n;
}

}  // namespace morvane::client
