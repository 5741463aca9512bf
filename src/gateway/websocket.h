#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "client/link.h"
#include "gateway/site.h"

namespace morvane::gateway {

// The biggest WebSocket message taken from a browser.
inline constexpr std::size_t kMessageLimit = 64 * 1024;

// The answer to a request for the WebSocket (an upgrade of kSocketPath), from the request
// alone: the refusal (400, or 426 for a protocol version other than 13), or "101
// Switching Protocols" with the key's answer. `accepted` says which.
std::string UpgradeAnswer(const Request& req, bool& accepted);
// The Sec-WebSocket-Accept value for a Sec-WebSocket-Key.
std::string AcceptKey(std::string_view key);

// The WebSocket framing of one connection's stream, as a client::Link: each message the
// client writes leaves as one binary message; the payloads of the browser's text and
// binary messages, in order, are the connection's input bytes. Pings are answered, a close
// is answered and ends the stream. Beneath it, the frames travel in `below` (TLS) or
// straight in the socket (null).
class WebSocketLink final : public client::Link {
 public:
  // `answer`: the upgrade's answer, sent as it is before the first frame. `early`: bytes
  // that came behind the upgrade request, frames already.
  WebSocketLink(std::unique_ptr<client::Link> below, std::string answer, std::string early);

  Error Feed(std::string_view wire, std::string& out, bool& ended) override;
  void Seal(std::deque<std::string>& pieces, std::string& wire) override;
  bool Owes() const override;
  void Close(bool restarting) override;
  bool Lingers() const override { return closed_; }

 private:
  // Owes a close with `code` (none: an empty close) unless one is sent or owed.
  void closeWith(std::optional<std::uint16_t> code);
  Error fail(std::uint16_t code, const char* why);

  std::unique_ptr<client::Link> below_;
  std::string answer_;      // the upgrade's answer, until it is sealed
  std::string frames_;      // received, not yet a whole frame
  bool inMessage_ = false;  // a fragmented message goes on
  std::size_t messageSize_ = 0;
  bool peerEnded_ = false;  // the peer's close came
  std::string owed_;        // control frames to send before the next message
  bool closing_ = false;    // a close is owed
  std::optional<std::uint16_t> closeCode_;
  bool closed_ = false;  // the close is sealed: nothing more is sent
};

}  // namespace morvane::gateway
