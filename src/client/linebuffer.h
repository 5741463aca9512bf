#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace morvane::client {

// The input buffer of one connection: a line, its line feed included, fits only when it
// is at most kBufferSize - 1 bytes long.
inline constexpr std::size_t kBufferSize = 256;

// What the bytes held at the front of an input buffer hold next.
enum class Framing {
  kLine,      // a complete line: `length` bytes, then a line feed
  kNeedMore,  // no line feed yet: wait for more bytes
  kDiscard,   // the buffer is full: everything held is thrown away
};

struct Frame {
  Framing kind;
  std::size_t length = 0;  // for kLine: bytes before the line feed
};

// Removes from `line` every control character except the tab: the C0 controls, DEL and
// the C1 controls U+0080 to U+009F (as UTF-8). Typed text reaches other players'
// terminals, so none of it may carry escape sequences or other terminal commands. Bytes
// that are not valid UTF-8 stay as they are. Pure; safe from any thread.
void RemoveControls(std::string& line);

// Looks at the `held` bytes of a buffer of `capacity` bytes. A full buffer is discarded
// even when it holds complete lines. Pure; safe from any thread.
Frame NextFrame(std::string_view held, std::size_t capacity);

// Cuts lines out of the bytes read from a connection, in one fixed buffer reused for
// the connection's whole life. Owned by the connection's thread.
class LineBuffer {
 public:
  // The free end of the buffer, to read into.
  std::span<char> Free() { return std::span<char>(buffer_).subspan(held_); }
  // Records that `n` bytes were read into Free(). When that fills the buffer, every byte
  // held is discarded and false is returned.
  bool Commit(std::size_t n);
  // Takes the next complete line into `line`, with its control characters removed (see
  // RemoveControls) and then its trailing white space (leading white space stays), and moves the
  // bytes after it to the front. False when no complete line is held.
  bool Next(std::string& line);
  // The bytes held, complete lines and the start of an unfinished one.
  std::string_view Held() const { return std::string_view(buffer_.data(), held_); }

 private:
  std::array<char, kBufferSize> buffer_{};
  std::size_t held_ = 0;
};

}  // namespace morvane::client
