#pragma once

#include <zlib.h>

#include <string>
#include <string_view>

namespace morvane::client::mccp {

// The compressed stream of MCCP2: one zlib stream (deflate with the zlib header) that
// carries every byte sent after IAC SB COMPRESS2 IAC SE. Each piece is flushed whole
// (Z_SYNC_FLUSH), so nothing waits in the compressor for the next message.
//
// Threading: owned by one connection's writer; not safe for concurrent use.
class Compressor {
 public:
  Compressor();
  ~Compressor();
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;

  // Whether the stream could be set up; a compressor that is not ok compresses nothing.
  bool ok() const { return ok_; }
  // Appends the compressed form of `in` to `out`, flushed. False on a zlib failure,
  // after which the stream is unusable.
  bool Compress(std::string_view in, std::string& out);
  // Ends the stream (Z_FINISH), appending its last bytes to `out`. Nothing after it.
  bool Finish(std::string& out);

 private:
  bool run(std::string_view in, int flush, std::string& out);

  z_stream z_{};
  bool ok_ = false;
  bool finished_ = false;
};

}  // namespace morvane::client::mccp
