/*
 * Speaks the client half of a WebSocket over byte strings, leaving the socket to the caller.
 * UpgradeRequest must come first, since it makes the key that Receive checks the server's answer
 * against. Receive gathers bytes in pending_ until the HTTP head is whole, then cuts frames from
 * the same buffer, so a frame may arrive in pieces or together with the head. Outgoing frames,
 * including the replies Receive produces, pass through frame, which draws a fresh mask from the
 * generator that also supplied the key.
 */
#include "websocket.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cctype>

namespace loadgen {

namespace {

constexpr std::string_view kGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
// The largest frame taken from the server; the game's messages are far smaller.
constexpr std::uint64_t kMaxFrame = 16 * 1024 * 1024;

// Every 3 bytes or part of them become 4 characters: 16 bytes give 24, and a 20-byte digest gives
// 28. EVP_EncodeBlock also writes a final NUL, which falls on the string's own terminator.
std::string Base64(const unsigned char* bytes, std::size_t n) {
  std::string out(4 * ((n + 2) / 3), '\0');
  const int len =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes, static_cast<int>(n));
  out.resize(static_cast<std::size_t>(len));
  return out;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The value of header `name` (lower case) in an HTTP head, or empty.
std::string Header(std::string_view head, std::string_view name) {
  // Lower keeps the length, so offsets found in the lowered copy are valid in head, from which the
  // value is taken with its case intact.
  const std::string lower = Lower(head);
  std::size_t at = 0;
  // Starting from the first line end skips the status line. Requiring ':' right after the name
  // keeps a longer header name with the same beginning from matching.
  while ((at = lower.find("\r\n", at)) != std::string::npos) {
    at += 2;
    if (lower.compare(at, name.size(), name) == 0 && lower.size() > at + name.size() &&
        lower[at + name.size()] == ':') {
      std::size_t v = at + name.size() + 1;
      while (v < head.size() && head[v] == ' ') ++v;
      const std::size_t end = head.find("\r\n", v);
      return std::string(head.substr(v, end - v));
    }
  }
  return {};
}

}  // namespace

// Adding 1 makes seed 0 start from state 1; xorshift would never leave state 0.
WebSocketPeer::WebSocketPeer(std::uint32_t seed) : state_(seed * 2654435761u + 1) {}

std::uint32_t WebSocketPeer::next() {
  // xorshift32: masks need not be secret here, only vary.
  state_ ^= state_ << 13;
  state_ ^= state_ >> 17;
  state_ ^= state_ << 5;
  return state_;
}

std::string WebSocketPeer::UpgradeRequest(std::string_view host, std::string_view path) {
  unsigned char nonce[16];
  for (int i = 0; i < 16; i += 4) {
    const std::uint32_t r = next();
    for (int j = 0; j < 4; ++j) nonce[i + j] = static_cast<unsigned char>(r >> (8 * j));
  }
  // Sixteen bytes from four draws make the key, kept so that Receive can compute the expected
  // accept value.
  key_ = Base64(nonce, sizeof nonce);
  std::string req = "GET ";
  req += path;
  req += " HTTP/1.1\r\nHost: ";
  req += host;
  req += "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: ";
  req += key_;
  req += "\r\nSec-WebSocket-Version: 13\r\n\r\n";
  return req;
}

// The top bit of the first byte marks a final frame, that of the second a masked one. The length
// takes the shortest form: 125 fits in the second byte, while 300 is sent as 126 followed by 0x01
// 0x2C.
void WebSocketPeer::frame(unsigned opcode, std::string_view payload, std::string& out) {
  out.push_back(static_cast<char>(0x80 | opcode));
  const std::uint64_t n = payload.size();
  if (n < 126) {
    out.push_back(static_cast<char>(0x80 | n));
  } else if (n <= 0xffff) {
    out.push_back(static_cast<char>(0x80 | 126));
    out.push_back(static_cast<char>(n >> 8));
    out.push_back(static_cast<char>(n));
  } else {
    out.push_back(static_cast<char>(0x80 | 127));
    for (int i = 7; i >= 0; --i) out.push_back(static_cast<char>(n >> (8 * i)));
  }
  const std::uint32_t m = next();
  const unsigned char mask[4] = {static_cast<unsigned char>(m), static_cast<unsigned char>(m >> 8),
                                 static_cast<unsigned char>(m >> 16),
                                 static_cast<unsigned char>(m >> 24)};
  out.append(reinterpret_cast<const char*>(mask), 4);
  // Masking starts at this offset, so the header and anything already in out stay unchanged.
  const std::size_t at = out.size();
  out.append(payload);
  for (std::size_t i = 0; i < n; ++i) out[at + i] = static_cast<char>(out[at + i] ^ mask[i % 4]);
}

WebSocketPeer::Result WebSocketPeer::Receive(std::string_view in, std::string& payload,
                                             std::string& answers) {
  pending_.append(in);
  if (!upgraded_) {
    const std::size_t end = pending_.find("\r\n\r\n");
    if (end == std::string::npos) {
      if (pending_.size() > 16 * 1024) {
        error_ = "websocket: upgrade answer too long";
        return Result::kError;
      }
      return Result::kOk;
    }
    // The view keeps the last header's line end but not the blank line, so Header finds an end for
    // every value.
    const std::string_view head(pending_.data(), end + 2);
    if (head.substr(0, 13) != "HTTP/1.1 101 ") {
      error_ = "websocket: upgrade refused: " + std::string(head.substr(0, head.find("\r\n")));
      return Result::kError;
    }
    // The server proves it understood the upgrade by returning the Base64 of the SHA-1 of key and
    // GUID.
    std::string expect = key_;
    expect += kGuid;
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(expect.data()), expect.size(), digest);
    if (Header(head, "sec-websocket-accept") != Base64(digest, sizeof digest)) {
      error_ = "websocket: wrong Sec-WebSocket-Accept";
      return Result::kError;
    }
    upgraded_ = true;
    // Bytes after the blank line are already frames; they stay in pending_ for the loop below.
    pending_.erase(0, end + 4);
  }
  std::size_t used = 0;
  Result result = Result::kOk;
  while (result == Result::kOk) {
    const std::string_view rest(pending_.data() + used, pending_.size() - used);
    if (rest.size() < 2) break;
    const auto b0 = static_cast<unsigned char>(rest[0]);
    const auto b1 = static_cast<unsigned char>(rest[1]);
    if (b1 & 0x80) {
      error_ = "websocket: the server masked a frame";
      return Result::kError;
    }
    std::size_t header = 2;
    std::uint64_t n = b1 & 0x7f;
    if (n == 126 || n == 127) {
      const std::size_t bytes = n == 126 ? 2 : 8;
      // Leaving the loop before used moves on keeps the partial frame, which is parsed again from
      // its start when more bytes arrive.
      if (rest.size() < 2 + bytes) break;
      n = 0;
      // The length is big-endian: 0x01 0x2C gives 1 * 256 + 44 = 300.
      for (std::size_t i = 0; i < bytes; ++i) n = n << 8 | static_cast<unsigned char>(rest[2 + i]);
      header += bytes;
    }
    // Checked before waiting for the body, so an oversized length is rejected from the header
    // alone and header + n cannot wrap.
    if (n > kMaxFrame) {
      error_ = "websocket: frame too large";
      return Result::kError;
    }
    if (rest.size() < header + n) break;
    const std::string_view body = rest.substr(header, n);
    used += header + n;
    switch (b0 & 0x0f) {
      case 0x0:  // continuation
      case 0x1:  // text
      case 0x2:  // binary
        // The game's bytes are one stream, however the server cuts them into messages.
        payload.append(body);
        break;
      case 0x8:  // close: echo it, and the stream has ended
        // Only the first two bytes, the status code, are echoed; an empty close gets an empty one
        // back.
        frame(0x8, body.substr(0, std::min<std::size_t>(body.size(), 2)), answers);
        result = Result::kClosed;
        break;
      case 0x9:  // ping
        frame(0xa, body, answers);
        break;
      case 0xa:  // pong
        break;
      default:
        error_ = "websocket: unknown opcode " + std::to_string(b0 & 0x0f);
        return Result::kError;
    }
  }
  // Erased once after the loop, because rest and body point into pending_ while frames are being
  // read.
  pending_.erase(0, used);
  return result;
}

}  // namespace loadgen
