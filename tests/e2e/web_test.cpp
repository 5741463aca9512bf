// The web listener, run as the real binary: the page's files, the paths it refuses, and
// the WebSocket that carries a game connection, one message per frame.
#include <gtest/gtest.h>
#include <signal.h>

#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <fstream>
#include <sstream>
#include <string>

#include "e2e/dialogue.h"
#include "e2e/harness.h"
#include "e2e/tls_client.h"
#include "e2e/ws_client.h"

namespace morvane::e2e {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;

struct WebServer {
  WebServer() : webPort(FreePort()), server(options()) {}

  ServerOptions options() const {
    ServerOptions o;
    o.files["hall.mrj"] = std::string(kBareHall);
    // The listed origin is an addition: the listener's own, which Origin() builds, is accepted
    // without being named here.
    o.extra = {{"Listen.Web.Port", std::to_string(webPort)},
               {"Web.Origins", "https://mud.example.org"}};
    return o;
  }

  ::testing::AssertionResult Start() {
    if (auto r = server.Start(); !r) return r;
    if (!server.WaitForLog("Accepting web connections on: http://127.0.0.1:" +
                           std::to_string(webPort))) {
      return ::testing::AssertionFailure() << "no web listener:\n" << server.Log();
    }
    return ::testing::AssertionSuccess();
  }

  std::string Origin() const { return "http://127.0.0.1:" + std::to_string(webPort); }

  // One raw HTTP exchange: the whole answer, read until the server closes.
  std::string Exchange(std::string_view request) {
    Client c(webPort);
    // A failed send gives an empty answer, which then fails the callers' status checks. Requests
    // ask for Connection: close where the server would otherwise keep the connection open and hold
    // up the read.
    if (!c.Send(request)) return "";
    return c.ReadToEnd();
  }

  // Must stay declared before server: members are initialised in this order, and options() reads
  // webPort while server is being built.
  int webPort;
  Server server;
};

TEST(WebTest, ServesThePageWithItsTypesAndFixedHeaders) {
  WebServer s;
  ASSERT_TRUE(s.Start());
  const std::string page = s.Exchange("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(page.starts_with("HTTP/1.1 200 OK\r\n")) << page;
  EXPECT_NE(page.find("Content-Type: text/html; charset=utf-8\r\n"), std::string::npos);
  EXPECT_NE(page.find("X-Content-Type-Options: nosniff\r\n"), std::string::npos);
  EXPECT_NE(page.find("Content-Security-Policy: default-src 'self'"), std::string::npos);
  EXPECT_NE(page.find("<script src=\"client.js\""), std::string::npos);

  std::ifstream in(std::string(MORVANE_SOURCE_DIR) + "/web/client.js");
  std::stringstream js;
  js << in.rdbuf();
  // The query string must not take part in finding the file, so client.js?v=2 has to give the same
  // bytes as web/client.js.
  const std::string script =
      s.Exchange("GET /client.js?v=2 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_NE(script.find("Content-Type: text/javascript; charset=utf-8\r\n"), std::string::npos);
  // Putting the blank line in front of the file's content pins down the whole body: extra bytes
  // before or after the script would fail, not only missing ones.
  EXPECT_TRUE(script.ends_with("\r\n\r\n" + js.str()));

  const std::string head =
      s.Exchange("HEAD /style.css HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(head.starts_with("HTTP/1.1 200 OK\r\n")) << head;
  // An answer to HEAD stops at the blank line after the headers, with no body behind it.
  EXPECT_TRUE(head.ends_with("\r\n\r\n")) << head;

  // Two requests on one connection.
  Client c(s.webPort);
  // No Connection: close here, so HTTP/1.1 keeps the connection open for the second request. That
  // one goes out as soon as the first status line is in, without waiting for the style sheet's
  // body.
  ASSERT_TRUE(c.Send("GET /style.css HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(c.ReadUntil("HTTP/1.1 200 OK"));
  ASSERT_TRUE(c.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_TRUE(c.ReadUntil("</html>"));
}

TEST(WebTest, RefusesEverythingOutsideThePage) {
  WebServer s;
  ASSERT_TRUE(s.Start());
  struct Case {
    std::string request;
    std::string status;
  };
  // Only the request line differs between cases. Paths that start with a slash but name nothing on
  // the page get 404, also when the dots or slashes are percent-encoded (%2e is a dot, %2f a
  // slash). Targets without a leading slash are malformed and get 400. The last cases cover a
  // wrong method, the WebSocket path without an upgrade, and a line that is no request at all.
  const Case cases[] = {
      {"GET /../config.mrj HTTP/1.1", "404 Not Found"},
      {"GET /%2e%2e/config.mrj HTTP/1.1", "404 Not Found"},
      {"GET /..%2fconfig.mrj HTTP/1.1", "404 Not Found"},
      {"GET /%2E%2E%2Fhall.mrj HTTP/1.1", "404 Not Found"},
      {"GET /web/../../config.mrj HTTP/1.1", "404 Not Found"},
      {"GET //etc/passwd HTTP/1.1", "404 Not Found"},
      {"GET /./index.html HTTP/1.1", "404 Not Found"},
      {"GET /config.mrj HTTP/1.1", "404 Not Found"},
      {"GET /web/ HTTP/1.1", "404 Not Found"},
      {"GET ../config.mrj HTTP/1.1", "400 Bad Request"},
      {"GET http://127.0.0.1/config.mrj HTTP/1.1", "400 Bad Request"},
      {"POST / HTTP/1.1", "405 Method Not Allowed"},
      {"GET /ws HTTP/1.1", "426 Upgrade Required"},
      {"GARBAGE", "400 Bad Request"},
  };
  for (const Case& c : cases) {
    const std::string answer = s.Exchange(c.request + "\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 " + c.status + "\r\n")) << c.request << "\n" << answer;
    // The status alone would not show a refusal that still carried file content, so the whole
    // answer is searched as well.
    EXPECT_EQ(answer.find("Listen.Port"), std::string::npos) << c.request;
    EXPECT_EQ(answer.find("A bare hall"), std::string::npos) << c.request;
  }
}

TEST(WebTest, WebSocketCarriesTheGameOneMessagePerFrame) {
  WebServer s;
  ASSERT_TRUE(s.Start());
  // The plain connection is the reference: what it receives is what the WebSocket has to deliver.
  auto plain = s.server.Connect();
  const auto plainGreeting = plain->ReadReply();
  ASSERT_TRUE(plainGreeting);

  WsClient ws(s.webPort, s.Origin());
  ASSERT_FALSE(ws.Error()) << ws.Error().message();
  bool binary = false;
  EXPECT_EQ(ws.Read(&binary), *plainGreeting);
  EXPECT_TRUE(binary);

  // A line split over two frames is one line.
  ws.Text("someone-");
  // Nothing is read between the two frames, because a frame without a line end gets no answer yet.
  // The one password question answers the joined line, someone-else-entirely.
  ws.Text("else-entirely\r\n");
  EXPECT_EQ(ws.Read(), Wire(kPasswordQuestion));
  // Two lines in one frame give two messages, each a frame of its own.
  ws.Text("\r\nnobody-at-all\r\n");
  // The empty line answers the open password question and leads back to the account question;
  // nobody-at-all then brings up the password question again.
  EXPECT_EQ(ws.Read(), Wire(kAccountQuestion));
  EXPECT_EQ(ws.Read(), Wire(kPasswordQuestion));
  // An over-long line is answered as on a plain connection at the same question.
  const std::string longLine = std::string(300, 'x') + "\r\n";
  // Brings the plain connection to the password question, where the WebSocket already stands, so
  // that both get the 300-character line in the same state.
  ASSERT_TRUE(plain->SendLine("nobody-at-all"));
  ASSERT_EQ(plain->ReadReply(), Wire(kPasswordQuestion));
  ASSERT_TRUE(plain->Send(longLine));
  const auto plainAnswer = plain->ReadReply();
  ASSERT_TRUE(plainAnswer);
  ws.Text(longLine);
  EXPECT_EQ(ws.Read(), *plainAnswer);

  EXPECT_TRUE(s.server.WaitForLog("Transport for: 127.0.0.1:"));
  EXPECT_NE(s.server.Log().find(", websocket\n"), std::string::npos) << s.server.Log();

  // The browser going away ends the connection like a telnet client's close.
  ws.Stream().close(websocket::close_code::going_away);
  // Leaving without quitting logs a comms error and then the usual exit line; quitting from the
  // menu, tested below, logs only the latter.
  EXPECT_TRUE(s.server.WaitForLog("Comms error for: 127.0.0.1:"));
  EXPECT_TRUE(s.server.WaitForLog("Clean player exit, socket closed for: 127.0.0.1:"));
}

TEST(WebTest, QuittingClosesTheWebSocketAfterTheGoodbye) {
  WebServer s;
  ASSERT_TRUE(s.Start());
  WsClient ws(s.webPort, "");  // a program that is no browser sends no Origin
  ASSERT_FALSE(ws.Error()) << ws.Error().message();
  ws.Read();
  // The empty line at the account question starts account creation; then come the account, the
  // password twice, the name and the gender. Each line is sent only after the previous answer is
  // read, so each Read() takes exactly one reply.
  for (const char* line :
       {"\n", "web-account-id\n", "web-password\n", "web-password\n", "Wanda\n", "f\n"}) {
    ws.Text(line);
    ws.Read();
  }
  ws.Text("3\n");
  EXPECT_EQ(ws.Read(), Wire("[YELLOW]Bye Bye[WHITE]\n", "\n"));
  beast::flat_buffer b;
  beast::error_code ec;
  // After the goodbye there is no further message: the read has to fail with Beast's code for a
  // completed closing handshake, not with a bare end of stream.
  ws.Stream().read(b, ec);
  EXPECT_EQ(ec, websocket::error::closed);
  EXPECT_TRUE(s.server.WaitForLog("Clean player exit, socket closed for: 127.0.0.1:"));
  // Counted after the exit line has arrived, when the connection's end is already in the log.
  EXPECT_EQ(s.server.CountLog("Comms error for:"), 0u) << s.server.Log();
}

TEST(WebTest, RefusesForeignOriginsAndInvalidUpgrades) {
  WebServer s;
  ASSERT_TRUE(s.Start());
  WsClient foreign(s.webPort, "http://evil.example.com");
  // Beast's client reports any answer other than 101 this way, so the raw requests below check the
  // actual status.
  EXPECT_EQ(foreign.Error(), websocket::error::upgrade_declined);
  // Complete except for the final blank line, so that the loop can append an Origin header.
  const std::string upgrade =
      "GET /ws HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";
  // Scheme, host and port must all match. The second origin differs from the server's own only in
  // its port, the third only in its scheme; "null" is what browsers send for an origin they do not
  // disclose.
  for (const std::string& origin :
       std::vector<std::string>{"http://evil.example.com", "http://127.0.0.1:1",
                                "https://127.0.0.1:" + std::to_string(s.webPort), "null"}) {
    const std::string answer = s.Exchange(upgrade + "Origin: " + origin + "\r\n\r\n");
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 403 Forbidden\r\n")) << origin << "\n" << answer;
  }
  EXPECT_TRUE(s.server.WaitForLog("WebSocket refused for: 127.0.0.1:"));

  WsClient listed(s.webPort, "https://mud.example.org");
  EXPECT_FALSE(listed.Error()) << listed.Error().message();

  // Neither this request nor the next has an Origin, which is allowed, so the refusals come from
  // the missing key and from the version, which has to be 13.
  const std::string noKey = s.Exchange(
      "GET /ws HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
      "Sec-WebSocket-Version: 13\r\n\r\n");
  EXPECT_TRUE(noKey.starts_with("HTTP/1.1 400 Bad Request\r\n")) << noKey;
  const std::string oldVersion = s.Exchange(
      "GET /ws HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 8\r\n\r\n");
  EXPECT_TRUE(oldVersion.starts_with("HTTP/1.1 426 Upgrade Required\r\n")) << oldVersion;
  // Only the listed origin's upgrade became a connection; its thread logs it on its own.
  EXPECT_TRUE(s.server.WaitForLog("Connection from: ")) << s.server.Log();
  EXPECT_EQ(s.server.CountLog("Connection from: "), 1u) << s.server.Log();
  EXPECT_TRUE(s.server.Running());
}

}  // namespace
}  // namespace morvane::e2e

namespace morvane::e2e {
namespace {

TEST(WebTest, ServesThePageAndTheWebSocketOverHttps) {
  const int webPort = FreePort();
  ServerOptions o;
  o.files["hall.mrj"] = std::string(kBareHall);
  o.extra = {{"Listen.Web.Port", std::to_string(webPort)},
             {"Web.Tls", "1"},
             {"Tls.Cert", "cert.pem"},
             {"Tls.Key", "key.pem"}};
  Server server(o);
  // Made between construction and Start(), so that cert.pem and key.pem are in the server's
  // directory when it loads them.
  ASSERT_TRUE(MakeCertificate(server.Dir()));
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(server.WaitForLog("Accepting web connections on: https://127.0.0.1:" +
                                std::to_string(webPort)))
      << server.Log();
  auto plain = server.Connect();
  const auto greeting = plain->ReadReply();
  ASSERT_TRUE(greeting);

  TlsClient page(webPort);
  ASSERT_TRUE(page.Connected());
  ASSERT_TRUE(page.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
  const auto html = page.ReadUntil("</html>");
  ASSERT_TRUE(html);
  EXPECT_TRUE(html->starts_with("HTTP/1.1 200 OK\r\n")) << *html;

  // The upgrade by hand: the answer, then the greeting as one binary frame (0x82) with a
  // 16-bit length.
  TlsClient ws(webPort);
  ASSERT_TRUE(ws.Connected());
  ASSERT_TRUE(
      ws.Send("GET /ws HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
              "Origin: https://127.0.0.1:" +
              std::to_string(webPort) +
              "\r\n"
              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
              "Sec-WebSocket-Version: 13\r\n\r\n"));
  // Stops right behind the blank line. Frame bytes that arrived along with the headers stay in the
  // client's buffer for ReadReply() below.
  const auto answer = ws.ReadUntil("\r\n\r\n");
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->starts_with("HTTP/1.1 101 Switching Protocols\r\n")) << *answer;
  // The accept value depends only on the key sent, so a fixed key has one fixed right answer.
  EXPECT_NE(answer->find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"),
            std::string::npos);
  // The greeting ends with the prompt, so reading up to the prompt yields the frame header and the
  // whole payload.
  const auto frame = ws.ReadReply();
  ASSERT_TRUE(frame);
  // A 16-bit length is used only for payloads of 126 to 65535 bytes; a greeting outside that range
  // would need another header than the one built below.
  ASSERT_GT(greeting->size(), 125u);
  ASSERT_LT(greeting->size(), 65536u);
  // 0x7e is 126, the mark for a 16-bit length, with the mask bit clear because servers do not
  // mask. The length follows high byte first: 300 bytes would give 0x01, 0x2c.
  std::string header = "\x82\x7e";
  header += static_cast<char>(greeting->size() >> 8);
  header += static_cast<char>(greeting->size() & 0xff);
  EXPECT_EQ(*frame, header + *greeting);
  EXPECT_TRUE(server.WaitForLog(", websocket+tls TLSv1."));
}

}  // namespace
}  // namespace morvane::e2e

namespace morvane::e2e {
namespace {

TEST(WebTest, ShutdownEndsBridgedConnectionsWithTheirGoodbye) {
  const int tlsPort = FreePort();
  const int webPort = FreePort();
  Server server(BridgedOptions(tlsPort, webPort));
  ASSERT_TRUE(StartBridged(server, tlsPort, webPort));
  TlsClient tls(tlsPort);
  ASSERT_TRUE(tls.Connected());
  // Both greetings are read before the signal, so both connections are in the game when the
  // shutdown begins and the next thing each receives is the notice.
  ASSERT_TRUE(tls.ReadReply());
  WsClient ws(webPort, "");
  ASSERT_FALSE(ws.Error());
  ws.Read();

  ASSERT_EQ(::kill(server.Pid(), SIGTERM), 0);
  const std::string notice = Wire("[RED]The server is shutting down.");
  const std::string goodbye = Wire("[YELLOW]Bye Bye[WHITE]\n", "\n");
  EXPECT_EQ(tls.ReadReply(), notice);
  // Equality with the goodbye itself means that nothing stands between it and the notice;
  // ReadUntil() would return any such text in front.
  EXPECT_EQ(tls.ReadUntil(goodbye), goodbye);
  EXPECT_EQ(ws.Read(), notice);
  EXPECT_EQ(ws.Read(), goodbye);
  beast::flat_buffer b;
  beast::error_code ec;
  ws.Stream().read(b, ec);
  EXPECT_EQ(ec, websocket::error::closed);
  EXPECT_EQ(server.WaitExit(), 0);
  // Counted after the process has exited, so the log is final: one exit line for each of the two
  // connections.
  EXPECT_EQ(server.CountLog("Clean player exit, socket closed for: "), 2u) << server.Log();
  EXPECT_EQ(server.CountLog("Comms error"), 0u) << server.Log();
  // With the server gone, neither port may accept a connection any more.
  EXPECT_FALSE(Client(tlsPort).Connected());
  EXPECT_FALSE(Client(webPort).Connected());
}

}  // namespace
}  // namespace morvane::e2e
