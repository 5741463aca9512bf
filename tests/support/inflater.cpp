/*
 * Inflates each chunk through a 4096-byte buffer, looping so that output larger than the buffer
 * comes out whole. The zlib state persists between calls, so a stream may be split anywhere.
 */
#include "support/inflater.h"

namespace morvane::test {

bool Inflater::Feed(std::string_view in) {
  z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z_.avail_in = static_cast<uInt>(in.size());
  while (!ended) {
    char buf[4096];
    z_.next_out = reinterpret_cast<Bytef*>(buf);
    z_.avail_out = sizeof buf;
    const int rc = inflate(&z_, Z_SYNC_FLUSH);
    // Z_BUF_ERROR only means that no progress was possible, so it ends the loop below without
    // counting as a failure.
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return false;
    out.append(buf, sizeof buf - z_.avail_out);
    if (rc == Z_STREAM_END) ended = true;
    // Everything given is inflated once the output has room to spare.
    if (rc == Z_BUF_ERROR || (z_.avail_in == 0 && z_.avail_out != 0)) break;
  }
  return true;
}

}  // namespace morvane::test
