#pragma once

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "utils/errors/error.h"

namespace morvane::gateway {

namespace http = boost::beast::http;

// A request as the web listener reads it: headers only, a body is refused.
using Request = http::request<http::empty_body>;
using Response = http::response<http::string_body>;

// The path of the WebSocket.
inline constexpr std::string_view kSocketPath = "/ws";

// The browser client's static files, held in memory: the page and the few files beside
// it. Only the files loaded are ever served, by their exact names, so no request can
// reach anything else on disk; there is no directory listing.
//
// Threading: built before the listener starts, read-only after; Respond is safe from any
// thread.
class Site {
 public:
  // Loads every regular file (not a symbolic link) directly in `dir` whose name is made of letters,
  // digits,
  // '.', '-' and '_', does not start with '.', and ends in an extension with a known
  // content type. Files that cannot be read are logged and left out; an error only when
  // `dir` itself cannot be listed.
  [[nodiscard]] Error Load(const std::string& dir);
  // Adds one file under `name` (for tests); its content type comes from its extension.
  void Add(std::string name, std::string body);

  // The answer to a request that is not a WebSocket upgrade: a file for GET and HEAD of
  // "/" (index.html) or "/NAME" (a query is ignored), or an error status.
  Response Respond(const Request& req) const;

  std::size_t Size() const { return files_.size(); }

 private:
  struct File {
    std::string type;
    std::string body;
  };
  std::map<std::string, File, std::less<>> files_;
};

// The content type of a file name by its extension; empty for one not served.
std::string_view ContentType(std::string_view name);

// A response with `status`, a short text body naming it and the fixed headers.
Response Plain(http::status status, unsigned version, bool keepAlive);

// A response as it goes on the wire: status line, headers, body.
std::string Text(const Response& res);

// The path part of a request target ("/a/b?x" gives "/a/b").
std::string_view TargetPath(std::string_view target);

}  // namespace morvane::gateway
