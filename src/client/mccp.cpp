#include "client/mccp.h"

namespace morvane::client::mccp {

namespace {

// A 2 KiB window and the smallest hash tables that still compress well: about 16 KiB per
// connection (zlib's defaults take 256 KiB), while the text of one message, prompt and
// repeated markup lie well within the window.
constexpr int kWindowBits = 11;
constexpr int kMemLevel = 4;

}  // namespace

Compressor::Compressor() {
  ok_ = deflateInit2(&z_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kWindowBits, kMemLevel,
                     Z_DEFAULT_STRATEGY) == Z_OK;
}

Compressor::~Compressor() {
  if (ok_) deflateEnd(&z_);
}

bool Compressor::Compress(std::string_view in, std::string& out) {
  return run(in, Z_SYNC_FLUSH, out);
}

bool Compressor::Finish(std::string& out) {
  const bool done = run({}, Z_FINISH, out);
  finished_ = true;
  return done;
}

bool Compressor::run(std::string_view in, int flush, std::string& out) {
  if (!ok_ || finished_) return false;
  z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z_.avail_in = static_cast<uInt>(in.size());
  char chunk[4096];
  for (;;) {
    z_.next_out = reinterpret_cast<Bytef*>(chunk);
    z_.avail_out = sizeof chunk;
    const int rc = deflate(&z_, flush);
    if (rc == Z_STREAM_ERROR) {
      ok_ = false;
      return false;
    }
    out.append(chunk, sizeof chunk - z_.avail_out);
    // A flush is complete once deflate leaves room in the output; a finish once it says
    // the stream has ended.
    // Z_BUF_ERROR: nothing left that could make progress.
    if (rc == Z_BUF_ERROR) break;
    if (flush == Z_FINISH ? rc == Z_STREAM_END : z_.avail_out != 0) break;
  }
  return true;
}

}  // namespace morvane::client::mccp
