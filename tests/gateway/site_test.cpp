/*
 * Checks the gateway's static pages by asking a Site for responses directly, with no network
 * involved. One test fills the Site from a directory on disk and the other through Add, and both
 * then read the status, headers and body that Respond returns.
 */
#include "gateway/site.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace morvane::gateway {
namespace {

Request get(std::string target, http::verb verb = http::verb::get) {
  // 11 is how Beast writes HTTP/1.1.
  Request req(verb, target, 11);
  return req;
}

TEST(SiteTest, LoadsOnlyServableFilesOfItsOwnDirectory) {
  namespace fs = std::filesystem;
  // The process id keeps test processes running at the same time out of each other's directory.
  const fs::path dir = fs::temp_directory_path() / ("morvane-site-" + std::to_string(::getpid()));
  fs::create_directories(dir / "sub");
  for (const char* name :
       {"index.html", "app.js", ".hidden.js", "notes.md", "sub/inner.js", "with space.css"}) {
    // Each file holds its own name, so a response body shows which file was served.
    std::ofstream(dir / name) << name;
  }
  // The link sits in the directory but its target lies outside it, so it must not be served.
  fs::create_symlink("/etc/hostname", dir / "link.txt");
  Site site;
  ASSERT_FALSE(site.Load(dir.string()));
  std::error_code ec;
  // The directory goes before the responses are checked, so they can only come from what Load has
  // kept.
  fs::remove_all(dir, ec);

  // Only index.html and app.js of the names above count.
  EXPECT_EQ(site.Size(), 2u);
  EXPECT_EQ(site.Respond(get("/")).body(), "index.html");
  EXPECT_EQ(site.Respond(get("/app.js")).body(), "app.js");
  for (const char* target : {"/link.txt", "/.hidden.js", "/notes.md", "/sub/inner.js",
                             "/with space.css", "/with%20space.css", "/sub/"}) {
    EXPECT_EQ(site.Respond(get(target)).result(), http::status::not_found) << target;
  }
  Site none;
  EXPECT_TRUE(none.Load((dir / "gone").string()));
}

TEST(SiteTest, AnswersEachRequestWithItsStatusAndType) {
  Site site;
  site.Add("index.html", "<html>");
  site.Add("style.css", "body{}");
  const Response page = site.Respond(get("/?from=menu"));
  EXPECT_EQ(page.result(), http::status::ok);
  EXPECT_EQ(page[http::field::content_type], "text/html; charset=utf-8");
  EXPECT_EQ(page[http::field::content_length], "6");
  EXPECT_EQ(page["X-Content-Type-Options"], "nosniff");

  const Response head = site.Respond(get("/style.css", http::verb::head));
  EXPECT_EQ(head.result(), http::status::ok);
  EXPECT_EQ(head[http::field::content_type], "text/css; charset=utf-8");
  // HEAD reports the 6 bytes of "body{}" as GET would, while its own body stays empty.
  EXPECT_EQ(head[http::field::content_length], "6");
  EXPECT_EQ(head.body(), "");

  EXPECT_EQ(site.Respond(get("/", http::verb::post)).result(), http::status::method_not_allowed);
  EXPECT_EQ(site.Respond(get("/", http::verb::post))[http::field::allow], "GET, HEAD");
  EXPECT_EQ(site.Respond(get("/ws")).result(), http::status::upgrade_required);
  EXPECT_EQ(site.Respond(get("*")).result(), http::status::bad_request);
  EXPECT_EQ(site.Respond(get("/index.html/")).result(), http::status::not_found);
}

}  // namespace
}  // namespace morvane::gateway
