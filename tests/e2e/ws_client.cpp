/*
 * Speaks WebSocket synchronously to a listener on the loopback address. The constructor connects
 * and shakes hands, leaving the outcome in error_ instead of throwing; Text and Read then block on
 * the same stream and throw on failure.
 */
#include "e2e/ws_client.h"

#include <boost/asio/connect.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

namespace morvane::e2e {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

WsClient::WsClient(int port, const std::string& origin) : ws_(io_) {
  asio::ip::tcp::resolver resolver(io_);
  asio::connect(ws_.next_layer(), resolver.resolve("127.0.0.1", std::to_string(port)), error_);
  if (error_) return;
  // The decorator edits the upgrade request, so it has to be set before the handshake sends it.
  ws_.set_option(websocket::stream_base::decorator([origin](websocket::request_type& req) {
    if (!origin.empty()) req.set(beast::http::field::origin, origin);
  }));
  ws_.handshake("127.0.0.1:" + std::to_string(port), "/ws", error_);
}

void WsClient::Text(std::string_view text) {
  ws_.text(true);
  ws_.write(asio::buffer(text.data(), text.size()));
}

std::string WsClient::Read(bool* binary) {
  beast::flat_buffer b;
  ws_.read(b);
  if (binary) *binary = ws_.got_binary();
  return beast::buffers_to_string(b.data());
}

}  // namespace morvane::e2e
