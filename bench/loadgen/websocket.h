// The client's side of a WebSocket (RFC 6455), as a browser opens one to the web port:
// the HTTP upgrade, masked frames out, unmasked frames in, pings answered.
//
// Written by hand rather than with Boost.Beast: Beast's websocket::stream is an Asio
// stream with its own completion handlers and buffers, and its frame codec is not a
// public interface, while the load generator runs thousands of connections on one epoll
// loop per thread that hands each connection its bytes. The framing a client needs is a
// header of two to fourteen bytes and an XOR mask.
//
// Owned by one connection's thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace loadgen {

class WebSocketPeer {
 public:
  enum class Result { kOk, kClosed, kError };

  // `seed` varies the handshake key and the masks from one connection to the next.
  explicit WebSocketPeer(std::uint32_t seed);

  // The upgrade request for `path` on `host` (the Host header, "127.0.0.1:4080").
  std::string UpgradeRequest(std::string_view host, std::string_view path);

  // Takes bytes from the server: first the upgrade's answer, then frames. Appends the
  // payload of data frames to `payload` and what must go back (pongs, the close's echo)
  // to `answers`. kClosed once the server's close frame came; kError on a refused
  // upgrade or a broken frame, with `error()` saying which.
  Result Receive(std::string_view in, std::string& payload, std::string& answers);

  // Appends one masked binary frame holding `payload` to `out`.
  void Frame(std::string_view payload, std::string& out) { frame(0x2, payload, out); }

  bool upgraded() const { return upgraded_; }
  const std::string& error() const { return error_; }

 private:
  void frame(unsigned opcode, std::string_view payload, std::string& out);
  std::uint32_t next();

  std::uint32_t state_;
  std::string key_;  // Sec-WebSocket-Key sent
  bool upgraded_ = false;
  std::string pending_;  // bytes not yet a whole answer or frame
  std::string error_;
};

}  // namespace loadgen
