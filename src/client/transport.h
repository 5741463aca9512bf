#pragma once

#include <string_view>

namespace morvane::client {

// How a connection reaches the server. The client, the driver and the game treat every
// kind alike; only the log names it.
enum class Transport {
  kTelnet,  // plain TCP
  kTls,     // TCP inside TLS
  kWeb,     // a WebSocket over HTTP
  kWebTls,  // a WebSocket over HTTPS
};

// The transport's name in log lines: "telnet", "tls", "websocket", "websocket+tls".
constexpr std::string_view TransportName(Transport t) {
  switch (t) {
    case Transport::kTelnet:
      return "telnet";
    case Transport::kTls:
      return "tls";
    case Transport::kWeb:
      return "websocket";
    case Transport::kWebTls:
      return "websocket+tls";
  }
  return "?";
}

}  // namespace morvane::client
