#pragma once

// Inflates a zlib stream (MCCP2's) as its bytes arrive, for tests of compressed output.

#include <zlib.h>

#include <string>
#include <string_view>

namespace morvane::test {

class Inflater {
 public:
  Inflater() { inflateInit(&z_); }
  ~Inflater() { inflateEnd(&z_); }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // Inflates `in`, appending to `out`; false when the bytes are not a zlib stream. Bytes
  // after the stream's end are left alone.
  bool Feed(std::string_view in);

  std::string out;     // everything inflated so far
  bool ended = false;  // the stream's end has been read

 private:
  z_stream z_{};
};

}  // namespace morvane::test
