#include "gateway/session.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <optional>

#include "gateway/websocket.h"
#include "utils/log/log.h"

namespace morvane::gateway {

namespace {

// The biggest HTTP request head read from a browser.
constexpr std::uint32_t kHeaderLimit = 8 * 1024;
// The longest one answer may take to leave.
constexpr auto kWriteTimeout = std::chrono::seconds(60);

}  // namespace

bool WebSession::Serve(Wire& wire, std::string& upgrade, std::string& early) const {
  std::string in;
  for (bool served = false;; served = true) {
    // The first request comes within the handshake's deadline; a kept-alive session that
    // stays idle longer than kKeepAliveIdle ends.
    const auto wait = served ? std::min<std::chrono::nanoseconds>(first, kKeepAliveIdle) : first;
    const Clock::time_point deadline = Clock::now() + wait;
    http::request_parser<http::empty_body> parser;
    parser.header_limit(kHeaderLimit);
    boost::beast::error_code ec;
    for (;;) {
      if (!in.empty()) {
        const std::size_t n = parser.put(boost::asio::buffer(in), ec);
        in.erase(0, n);
        if (ec == http::error::need_more) ec = {};
        if (ec || parser.is_done()) break;
      }
      // The end of the stream, a broken one and the deadline end the session at once.
      if (Error err = wire.Read(in, deadline)) return false;
    }
    if (ec) {
      // A malformed request gets its answer before the close.
      (void)wire.Write(Text(Plain(http::status::bad_request, 11, false)),
                       Clock::now() + kWriteTimeout);
      return false;
    }
    Request req = parser.release();
    const std::string_view target(req.target().data(), req.target().size());
    std::string answer;
    bool keepAlive = false;
    if (TargetPath(target) == kSocketPath && boost::beast::websocket::is_upgrade(req)) {
      const auto origin = req[http::field::origin];
      if (!origins.Allows(std::string_view(origin.data(), origin.size()), local)) {
        MLOG("WebSocket refused for: %s, origin %q", peer,
             std::string_view(origin.data(), origin.size()));
        answer = Text(Plain(http::status::forbidden, req.version(), false));
      } else {
        bool accepted = false;
        answer = UpgradeAnswer(req, accepted);
        if (accepted) {
          upgrade = std::move(answer);
          early = std::move(in);
          return true;
        }
        MLOG("WebSocket refused for: %s, %s", peer, "not a valid upgrade");
      }
    } else {
      Response res = site.Respond(req);
      keepAlive = res.keep_alive();
      answer = Text(res);
    }
    if (wire.Write(std::move(answer), Clock::now() + kWriteTimeout) || !keepAlive) return false;
  }
}

}  // namespace morvane::gateway
