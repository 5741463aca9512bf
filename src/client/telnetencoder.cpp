#include "client/telnetencoder.h"

#include "client/telnet.h"

namespace morvane::client {

void TelnetEncoder::Encode(std::string& bytes, Part kind) {
  switch (kind) {
    case Part::kMessage: {
      if (escape_.load(std::memory_order_relaxed) &&
          bytes.find(static_cast<char>(telnet::kIAC)) != std::string::npos) {
        bytes = telnet::EscapeIac(bytes);
      }
      const PromptMark mark = mark_.load(std::memory_order_relaxed);
      if (mark == PromptMark::kEor) bytes += telnet::Command(telnet::kEOR);
      if (mark == PromptMark::kGa) bytes += telnet::Command(telnet::kGA);
      break;
    }
    case Part::kCommand:
      break;
    case Part::kStartCompression:
      // The start itself goes out plain; the stream begins right after it.
      if (compressor_ == nullptr) compressor_ = std::make_unique<mccp::Compressor>();
      return;
    case Part::kEndCompression: {
      std::string tail;
      if (compressor_ != nullptr) compressor_->Finish(tail);
      compressor_.reset();
      bytes = std::move(tail) + bytes;
      return;
    }
  }
  if (compressor_ != nullptr) {
    std::string packed;
    // zlib fails only on a broken stream, which a stream used as here never is; should
    // it, the bytes go out as they are and the peer's decompressor ends the connection.
    if (compressor_->Compress(bytes, packed)) bytes = std::move(packed);
  }
}

}  // namespace morvane::client
