#pragma once

// A WebSocket client for end-to-end tests, on Boost.Beast: connects to the web listener's
// /ws on 127.0.0.1 with a given Origin; every read is one whole message.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <string>
#include <string_view>

namespace morvane::e2e {

class WsClient {
 public:
  // Connects and runs the handshake; Error() tells how that went. An empty `origin`
  // sends no Origin header, as a program that is no browser does.
  WsClient(int port, const std::string& origin);

  const boost::beast::error_code& Error() const { return error_; }

  // Sends `text` as one text message.
  void Text(std::string_view text);
  // The next message, and whether it came as binary. Throws when the socket fails.
  std::string Read(bool* binary = nullptr);
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket>& Stream() { return ws_; }

 private:
  boost::asio::io_context io_;
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_;
  boost::beast::error_code error_;
};

}  // namespace morvane::e2e
