// Fuzzes what the web listener does with a browser's bytes: the request head, read by
// the HTTP parser exactly as the listener reads it, then routed to the page's files or
// refused; the Origin check; and the decoding of a browser's WebSocket frames.
//
// Properties: only the loaded files are ever served, each whole under its own type (and
// no body for HEAD); every other answer is one of the fixed refusals; the Origin check
// allows only the server's own origins and the listed ones; WebSocket frames decode to the
// same input, end and failure however the bytes are split between reads, and a masked
// frame decodes to its payload.
#include <algorithm>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "gateway/origin.h"
#include "gateway/site.h"
#include "gateway/websocket.h"
#include "support/websocket_frame.h"

namespace {

using namespace morvane;
using namespace morvane::gateway;

const Site& site() {
  static const Site s = [] {
    Site s;
    s.Add("index.html", "<!doctype html>page");
    s.Add("client.js", "'use strict';");
    s.Add("style.css", "body{}");
    return s;
  }();
  return s;
}

void checkRoute(std::string_view bytes) {
  http::request_parser<http::empty_body> parser;
  parser.header_limit(8 * 1024);
  parser.eager(true);
  boost::beast::error_code ec;
  parser.put(boost::asio::buffer(bytes.data(), bytes.size()), ec);
  if (ec || !parser.is_header_done()) return;
  const Request& req = parser.get();
  const Response res = site().Respond(req);
  switch (res.result()) {
    case http::status::ok: {
      const std::string_view target(req.target().data(), req.target().size());
      const std::string_view path = TargetPath(target);
      FUZZ_CHECK(path == "/" || path == "/index.html" || path == "/client.js" ||
                 path == "/style.css");
      FUZZ_CHECK(req.method() == http::verb::get || req.method() == http::verb::head);
      FUZZ_CHECK(!res[http::field::content_type].empty());
      if (req.method() == http::verb::head) FUZZ_CHECK(res.body().empty());
      break;
    }
    case http::status::bad_request:
    case http::status::not_found:
    case http::status::method_not_allowed:
    case http::status::upgrade_required:
      FUZZ_CHECK(res.body() == std::string(http::obsolete_reason(res.result())) + "\n");
      break;
    default:
      FUZZ_CHECK(false);
  }

  const auto origin = req[http::field::origin];
  const std::string_view o(origin.data(), origin.size());
  const Origins origins("http", {"mud.example.org"}, {"https://play.example.org"});
  if (origins.Allows(o, "127.0.0.1:4080") && !o.empty()) {
    const auto lower = [](std::string_view s) {
      std::string out(s);
      for (char& c : out) c = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
      return out;
    };
    const std::string l = lower(o);
    FUZZ_CHECK(l == "http://127.0.0.1:4080" || l == "http://mud.example.org:4080" ||
               l == "https://play.example.org");
  }
}

struct Decoded {
  std::string input;
  bool ended = false;
  bool failed = false;
};

// Decodes `parts` fed one after the other, up to an end or a failure.
Decoded decode(std::initializer_list<std::string_view> parts) {
  WebSocketLink link(nullptr, "", "");
  Decoded d;
  for (const std::string_view p : parts) {
    if (d.ended || d.failed) break;
    d.failed = static_cast<bool>(link.Feed(p, d.input, d.ended));
  }
  return d;
}

void checkFrames(std::string_view bytes, std::size_t split) {
  split = std::min(split, bytes.size());
  const Decoded whole = decode({bytes});
  const Decoded halves = decode({bytes.substr(0, split), bytes.substr(split)});
  FUZZ_CHECK(whole.input == halves.input);
  FUZZ_CHECK(whole.ended == halves.ended);
  FUZZ_CHECK(whole.failed == halves.failed);

  // The bytes as the payload of one masked binary frame, as a browser sends it.
  if (bytes.size() > kMessageLimit) return;
  const std::string frame =
      test::ClientFrame(0x2, bytes, true, {'\x5a', '\x01', static_cast<char>(split), '\x7f'});
  const Decoded one = decode({frame});
  FUZZ_CHECK(!one.failed && !one.ended && one.input == bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  checkRoute(bytes);
  checkFrames(bytes, size == 0 ? 0 : data[0]);
  return 0;
}
