#include "client/linebuffer.h"

#include <cstring>

#include "utils/text/unicode.h"

namespace morvane::client {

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
  const std::string_view text = text::TrimRight(Held().substr(0, frame.length));
  line.assign(text.data(), text.size());
  const std::size_t used = frame.length + 1;
  std::memmove(buffer_.data(), buffer_.data() + used, held_ - used);
  held_ -= used;
  return true;
}

}  // namespace morvane::client
