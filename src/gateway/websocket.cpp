/*
 * Checks a browser's upgrade request, then turns one connection's bytes into WebSocket frames and
 * back. Feed runs received bytes through the lower link, if there is one, gathers them until a
 * frame is whole and passes the unmasked data payloads on. Pongs and closes that parsing calls for
 * are not written there: they wait in owed_ and the closing fields, Owes reports them and the next
 * Seal sends them. Seal keeps the order upgrade answer, control frames, messages, close, and
 * frames nothing after the close.
 */
#include "gateway/websocket.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <boost/beast/http/field.hpp>
#include <boost/beast/http/rfc7230.hpp>

namespace morvane::gateway {

namespace {

// The frame opcodes.
enum Op : std::uint8_t {
  kContinuation = 0x0,
  kText = 0x1,
  kBinary = 0x2,
  kClose = 0x8,
  kPing = 0x9,
  kPong = 0xa,
};
// The close codes the server sends.
constexpr std::uint16_t kNormal = 1000;
constexpr std::uint16_t kProtocolError = 1002;
constexpr std::uint16_t kTooBig = 1009;
constexpr std::uint16_t kServiceRestart = 1012;
// A control frame's payload is at most this long.
constexpr std::size_t kControlLimit = 125;

// Appends one final frame of `op` with `payload`, unmasked as a server sends it.
void frame(std::string& out, std::uint8_t op, std::string_view payload) {
  out += static_cast<char>(0x80 | op);
  const std::size_t n = payload.size();
  // The length takes the shortest form: up to 125 in the second byte itself, up to 65535 as 126
  // and two bytes, else 127 and eight, high byte first. A payload of 300 gives 126, 0x01, 0x2c.
  if (n < 126) {
    out += static_cast<char>(n);
  } else if (n < 65536) {
    out += static_cast<char>(126);
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(n & 0xff);
  } else {
    out += static_cast<char>(127);
    for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((n >> shift) & 0xff);
  }
  out += payload;
}

}  // namespace

std::string AcceptKey(std::string_view key) {
  static constexpr std::string_view kGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  std::string text(key);
  text += kGuid;
  unsigned char digest[SHA_DIGEST_LENGTH];
  ::SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  // Base64 makes 4 characters of every 3 bytes begun: the 20 digest bytes give 4 * 7 = 28, and one
  // more byte holds the NUL that EVP_EncodeBlock writes but leaves out of n.
  unsigned char encoded[4 * ((SHA_DIGEST_LENGTH + 2) / 3) + 1];
  const int n = ::EVP_EncodeBlock(encoded, digest, SHA_DIGEST_LENGTH);
  return std::string(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(n));
}

std::string UpgradeAnswer(const Request& req, bool& accepted) {
  accepted = false;
  const auto refuse = [&](http::status status) {
    return Text(Plain(status, req.version(), false));
  };
  // These headers are comma-separated lists and the match ignores case, so "Connection:
  // keep-alive, Upgrade" passes.
  const auto has = [&](http::field f, const char* token) {
    return http::token_list(req[f]).exists(token);
  };
  if (req.version() != 11 || req.method() != http::verb::get ||
      req.find(http::field::host) == req.end() || !has(http::field::connection, "upgrade") ||
      !has(http::field::upgrade, "websocket")) {
    return refuse(http::status::bad_request);
  }
  const auto key = req[http::field::sec_websocket_key];
  // The key is 16 bytes in base64.
  if (key.empty() || key.size() > 24) return refuse(http::status::bad_request);
  const auto version = req[http::field::sec_websocket_version];
  if (version.empty()) return refuse(http::status::bad_request);
  if (version != "13") {
    Response res = Plain(http::status::upgrade_required, req.version(), false);
    res.set(http::field::sec_websocket_version, "13");
    return Text(res);
  }
  accepted = true;
  return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Accept: " +
         AcceptKey(std::string_view(key.data(), key.size())) + "\r\n\r\n";
}

WebSocketLink::WebSocketLink(std::unique_ptr<client::Link> below, std::string answer,
                             std::string early)
    : below_(std::move(below)), answer_(std::move(answer)), frames_(std::move(early)) {}

Error WebSocketLink::Feed(std::string_view wire, std::string& out, bool& ended) {
  if (below_) {
    bool belowEnded = false;
    if (Error err = below_->Feed(wire, frames_, belowEnded)) return err;
    if (belowEnded) peerEnded_ = true;
  } else {
    frames_ += wire;
  }
  std::size_t at = 0;
  Error err;
  // Nothing after the peer's close counts, not even a broken frame.
  while (!err && !peerEnded_) {
    const std::string_view rest = std::string_view(frames_).substr(at);
    if (rest.size() < 2) break;
    const auto b0 = static_cast<std::uint8_t>(rest[0]);
    const auto b1 = static_cast<std::uint8_t>(rest[1]);
    const bool fin = (b0 & 0x80) != 0;
    const std::uint8_t op = b0 & 0x0f;
    // A browser masks every frame and uses no extension.
    if ((b0 & 0x70) != 0 || (b1 & 0x80) == 0) {
      err = fail(kProtocolError, "websocket: protocol error");
      break;
    }
    std::size_t head = 2;
    std::uint64_t len = b1 & 0x7f;
    if (len == 126 || len == 127) {
      const std::size_t bytes = len == 126 ? 2 : 8;
      // The length is not all here yet. Since at has not moved, the next Feed parses this frame
      // again from its first byte.
      if (rest.size() < head + bytes) break;
      len = 0;
      for (std::size_t i = 0; i < bytes; ++i) {
        len = len << 8 | static_cast<std::uint8_t>(rest[head + i]);
      }
      head += bytes;
    }
    const bool control = (op & 0x8) != 0;
    if (control && (!fin || len > kControlLimit)) {
      err = fail(kProtocolError, "websocket: protocol error");
      break;
    }
    // Tested before the payload has come, so a huge length is refused from the header alone, and
    // before the sum below, which a 64-bit length could overflow.
    if (len > kMessageLimit) {
      err = fail(kTooBig, "websocket: message too big");
      break;
    }
    if (rest.size() < head + 4 + len) break;
    const std::string_view mask = rest.substr(head, 4);
    std::string payload(rest.substr(head + 4, static_cast<std::size_t>(len)));
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] ^= mask[i % 4];
    at += head + 4 + static_cast<std::size_t>(len);
    switch (op) {
      case kContinuation:
      case kText:
      case kBinary:
        // A continuation needs a message under way, a text or binary frame needs none. Control
        // frames leave inMessage_ alone, so they may come between fragments.
        if ((op == kContinuation) != inMessage_) {
          err = fail(kProtocolError, "websocket: protocol error");
          break;
        }
        // Fragments are limited by their sum: 40000 and then 30000 bytes make 70000, over 65536,
        // though each passes alone. The first 40000 are in out by then, as payloads are not held
        // back until the message ends.
        messageSize_ = op == kContinuation ? messageSize_ + payload.size() : payload.size();
        if (messageSize_ > kMessageLimit) {
          err = fail(kTooBig, "websocket: message too big");
          break;
        }
        inMessage_ = !fin;
        out += payload;
        break;
      case kClose:
        if (payload.size() == 1) {
          err = fail(kProtocolError, "websocket: protocol error");
          break;
        }
        // Answered with its own code.
        if (payload.size() >= 2) {
          closeWith(static_cast<std::uint16_t>(static_cast<std::uint8_t>(payload[0]) << 8 |
                                               static_cast<std::uint8_t>(payload[1])));
        } else {
          closeWith(std::nullopt);
        }
        peerEnded_ = true;
        break;
      case kPing:
        if (!closing_) frame(owed_, kPong, payload);
        break;
      case kPong:
        break;
      default:
        err = fail(kProtocolError, "websocket: protocol error");
        break;
    }
  }
  // Erased once after the loop, because rest and mask point into frames_ while a frame is parsed.
  frames_.erase(0, at);
  if (peerEnded_) ended = true;
  return err;
}

Error WebSocketLink::fail(std::uint16_t code, const char* why) {
  closeWith(code);
  // Ends the loop in Feed for good: the bytes of the broken frame may still be in frames_ and must
  // not be parsed again.
  peerEnded_ = true;
  return Error(why);
}

void WebSocketLink::closeWith(std::optional<std::uint16_t> code) {
  // The first close wins: a later one neither changes the code nor causes a second close frame.
  if (closing_) return;
  closing_ = true;
  closeCode_ = code;
}

void WebSocketLink::Close(bool restarting) { closeWith(restarting ? kServiceRestart : kNormal); }

void WebSocketLink::Seal(std::deque<std::string>& pieces, std::string& wire) {
  std::string frames;
  std::string& out = below_ ? frames : wire;
  out += answer_;
  answer_.clear();
  if (!closed_) {
    out += owed_;
    owed_.clear();
    for (const std::string& p : pieces) {
      if (!p.empty()) frame(out, kBinary, p);
    }
    if (closing_) {
      std::string code;
      // High byte first: 1000 goes out as 0x03, 0xe8.
      if (closeCode_) {
        code += static_cast<char>(*closeCode_ >> 8);
        code += static_cast<char>(*closeCode_ & 0xff);
      }
      frame(out, kClose, code);
      closed_ = true;
      // The TLS stream ends behind the close.
      if (below_) below_->Close(false);
    }
  }
  // Runs even without new frames, so that what the lower link owes of its own gets into wire.
  if (below_) {
    std::deque<std::string> sealed;
    if (!frames.empty()) sealed.push_back(std::move(frames));
    below_->Seal(sealed, wire);
  }
}

bool WebSocketLink::Owes() const {
  return !answer_.empty() || (!closed_ && (!owed_.empty() || closing_)) ||
         (below_ && below_->Owes());
}

}  // namespace morvane::gateway
