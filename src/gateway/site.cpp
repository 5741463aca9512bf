/*
 * Reads a directory of static files into a map and answers HTTP requests from it. Load filters the
 * names and passes each body to Add, which settles the content type; Respond then only looks names
 * up and copies the body into its response. Error answers are built by Plain and share their fixed
 * headers with the files, and Text turns either kind into bytes for the socket.
 */
#include "gateway/site.h"

#include <boost/beast/http/write.hpp>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "utils/log/log.h"

namespace morvane::gateway {

namespace {

namespace fs = std::filesystem;

// No file of the page comes near this; a bigger one is not loaded.
constexpr std::uintmax_t kMaxFileSize = 4 * 1024 * 1024;

struct TypeByExtension {
  std::string_view extension;
  std::string_view type;
};
constexpr TypeByExtension kTypes[] = {
    {".html", "text/html; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".txt", "text/plain; charset=utf-8"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".ico", "image/x-icon"},
    {".webmanifest", "application/manifest+json"},
};

// Respond looks paths up without percent-decoding, so a name with a space, requested as "%20",
// would not be found. Names with no known content type are turned away here too.
bool servableName(std::string_view name) {
  if (name.empty() || name.front() == '.') return false;
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '-' || c == '_';
    if (!ok) return false;
  }
  return !ContentType(name).empty();
}

// The headers every answer carries: the page loads only from this server and talks only
// to it, is never framed, and its types are taken as given.
void fixedHeaders(Response& res) {
  // A browser may store the file but must check back before using it; as no ETag or date is sent,
  // that check fetches the whole body again.
  res.set(http::field::cache_control, "no-cache");
  res.set("X-Content-Type-Options", "nosniff");
  res.set("Content-Security-Policy",
          "default-src 'self'; connect-src 'self'; frame-ancestors 'none'");
  res.set("Referrer-Policy", "no-referrer");
}

}  // namespace

std::string_view ContentType(std::string_view name) {
  for (const TypeByExtension& t : kTypes) {
    // The name must be longer than the extension, so ".js" alone has no type. Case counts:
    // "logo.PNG" has none either.
    if (name.size() > t.extension.size() && name.ends_with(t.extension)) return t.type;
  }
  return {};
}

std::string Text(const Response& res) {
  std::ostringstream os;
  os << res;
  return os.str();
}

// Without a '?', find gives npos and substr keeps the whole target.
std::string_view TargetPath(std::string_view target) { return target.substr(0, target.find('?')); }

Response Plain(http::status status, unsigned version, bool keepAlive) {
  Response res(status, version);
  fixedHeaders(res);
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.body() = std::string(http::obsolete_reason(status)) + "\n";
  res.keep_alive(keepAlive);
  // Needs the final body, as it sets Content-Length from it: "Not Found" and its line feed give
  // 10.
  res.prepare_payload();
  return res;
}

Error Site::Load(const std::string& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return Error("open " + dir + ": " + ec.message());
  for (const fs::directory_entry& entry : it) {
    const std::string name = entry.path().filename().string();
    // A symbolic link could lead out of the directory: only plain files are served.
    if (!servableName(name) || entry.is_symlink(ec) || !entry.is_regular_file(ec)) continue;
    if (entry.file_size(ec) > kMaxFileSize || ec) {
      MLOG("Web file not loaded: %s, too big", name);
      continue;
    }
    std::ifstream in(entry.path(), std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in && !in.eof()) {
      MLOG("Web file not loaded: %s, read error", name);
      continue;
    }
    Add(name, std::move(body));
  }
  return Error();
}

void Site::Add(std::string name, std::string body) {
  // The type is taken before name is moved from. Adding a name again replaces the earlier file.
  std::string type(ContentType(name));
  files_.insert_or_assign(std::move(name), File{std::move(type), std::move(body)});
}

Response Site::Respond(const Request& req) const {
  const unsigned version = req.version();
  const bool keepAlive = req.keep_alive();
  if (req.method() != http::verb::get && req.method() != http::verb::head) {
    Response res = Plain(http::status::method_not_allowed, version, keepAlive);
    res.set(http::field::allow, "GET, HEAD");
    return res;
  }
  const std::string_view target(req.target().data(), req.target().size());
  if (!target.starts_with('/')) return Plain(http::status::bad_request, version, keepAlive);
  const std::string_view path = TargetPath(target);
  // The session sends valid upgrade requests elsewhere, so a request for this path here is an
  // ordinary one and is told to upgrade.
  if (path == kSocketPath) {
    Response res = Plain(http::status::upgrade_required, version, keepAlive);
    res.set(http::field::upgrade, "websocket");
    return res;
  }
  // "/a/b" becomes "a/b", which matches nothing from Load, whose names hold no slash.
  const std::string_view name = path == "/" ? std::string_view("index.html") : path.substr(1);
  const auto file = files_.find(name);
  if (file == files_.end()) return Plain(http::status::not_found, version, keepAlive);

  Response res(http::status::ok, version);
  fixedHeaders(res);
  res.set(http::field::content_type, file->second.type);
  res.keep_alive(keepAlive);
  if (req.method() == http::verb::head) {
    // HEAD reports the length GET would have; prepare_payload would count the empty body and write
    // 0.
    res.content_length(file->second.body.size());
  } else {
    res.body() = file->second.body;
    res.prepare_payload();
  }
  return res;
}

}  // namespace morvane::gateway
