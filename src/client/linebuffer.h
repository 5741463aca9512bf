#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace morvane::client {

// The input buffer of one connection: a line, its line feed included, fits only when it
// is at most kBufferSize - 1 bytes long.
inline constexpr std::size_t kBufferSize = 256;
// Bytes beyond the buffer's end where a read's bytes may grow when the Telnet layer finds
// that bytes of an earlier read were data after all (see telnet::Telnet::kCarry).
inline constexpr std::size_t kInputSlack = 2;

// What the bytes held at the front of an input buffer hold next.
enum class Framing {
  kLine,      // a complete line: `length` bytes, then a line feed
  kNeedMore,  // no line feed yet: wait for more bytes
  kDiscard,   // a line too long for the buffer: `length` bytes and its line feed when
              // `length` < the bytes held, otherwise everything held and the rest of the
              // line still to come
};

struct Frame {
  Framing kind;
  std::size_t length = 0;  // for kLine and kDiscard: bytes before the line feed
};

// What LineBuffer::Next found.
enum class Cut {
  kNone,     // no complete line held
  kLine,     // a line
  kTooLong,  // a line too long for the buffer begins here; it is discarded whole, its
             // line feed included, and never arrives
};

// Removes from `line` what may not travel from one player's keyboard to other players'
// terminals: every control character except the tab (the C0 controls, DEL and the C1
// controls U+0080 to U+009F), the bidirectional embeddings, overrides and isolates
// (U+202A to U+202E, U+2066 to U+2069), the line and paragraph separators (U+2028,
// U+2029), and the bytes 0x80 to 0x9F that are not part of a valid UTF-8 sequence, which
// terminals not in UTF-8 mode take as C1 controls. Other bytes that are not valid UTF-8
// stay as they are. Pure; safe from any thread.
void RemoveControls(std::string& line);

// Looks at the `held` bytes of a buffer of `capacity` bytes: a line fits when it is at
// most `capacity` - 2 bytes long, so that it and its line feed leave a byte free. Pure;
// safe from any thread.
Frame NextFrame(std::string_view held, std::size_t capacity);

// Cuts lines out of the bytes read from a connection, in one fixed buffer reused for
// the connection's whole life. A line too long for the buffer is thrown away whole, up to
// and including its line feed, however many reads it spans. Owned by the connection's
// thread.
class LineBuffer {
 public:
  // The free end of the buffer, to read into; never empty.
  std::span<char> Free() {
    return std::span<char>(buffer_).subspan(held_, kBufferSize - std::min(held_, kBufferSize));
  }
  // Free() and the slack after it: where bytes read into Free() may grow to.
  std::span<char> Room() { return std::span<char>(buffer_).subspan(held_); }
  // Records that `n` bytes were placed at the start of Room(). While the rest of a line
  // too long for the buffer is being thrown away, its bytes go at once.
  void Commit(std::size_t n);
  // Takes the next complete line into `line`, with its control characters removed (see
  // RemoveControls) and then its trailing white space (leading white space stays), and
  // moves the bytes after it to the front; or reports a line too long, once per line.
  Cut Next(std::string& line);
  // The bytes held, complete lines and the start of an unfinished one.
  std::string_view Held() const { return std::string_view(buffer_.data(), held_); }

 private:
  // Drops the first `n` bytes held.
  void drop(std::size_t n);

  std::array<char, kBufferSize + kInputSlack> buffer_{};
  std::size_t held_ = 0;
  // The start of a line too long was thrown away; its bytes up to its line feed go too.
  bool skipping_ = false;
};

}  // namespace morvane::client
