/*
 * Drives the gateway's WebSocket link in memory: frames built by ClientFrame go into Feed, which
 * adds the decoded input to a string and reports the end of the stream, and Seal gives the bytes
 * to send back. The link keeps state between calls, so a frame may arrive split. What it owes
 * comes out with the next Seal, the upgrade's answer and a pong ahead of the queued pieces and a
 * close behind them. The last test covers the HTTP answer that starts such a link.
 */
#include "gateway/websocket.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "support/websocket_frame.h"

namespace morvane::gateway {
namespace {

using test::ClientFrame;

// Takes the pieces by value so that a test can pass a braced list, and returns just the bytes of
// this one Seal call.
std::string seal(WebSocketLink& link, std::deque<std::string> pieces) {
  std::string wire;
  link.Seal(pieces, wire);
  return wire;
}

TEST(WebSocketLinkTest, MessagesOfAnyKindAndFragmentAreInputBytesInOrder) {
  const std::string answer = "HTTP/1.1 101 Switching Protocols\r\n\r\n";
  // The frame with "lo" is handed over at construction but shows up only with the first Feed, in
  // front of its bytes.
  WebSocketLink link(nullptr, answer, ClientFrame(0x1, "lo"));  // came behind the upgrade
  // The upgrade's answer is owed from the start and leads the first bytes sealed.
  EXPECT_TRUE(link.Owes());
  std::string in;
  bool ended = false;
  // With the earlier "lo", the payloads join to "look\neast\n": message borders leave no trace in
  // the input, and the ping's "hi" is not part of it. The 300 bytes make ClientFrame use its
  // 16-bit length.
  const std::string bytes = ClientFrame(0x1, "ok\n", false) + ClientFrame(0x0, "ea") +
                            ClientFrame(0x2, "st\n") + ClientFrame(0x9, "hi") +
                            ClientFrame(0x2, std::string(300, 'x'));
  // Byte by byte: a frame is taken once it is whole.
  for (char c : bytes) ASSERT_FALSE(link.Feed(std::string_view(&c, 1), in, ended));
  EXPECT_EQ(in, "look\neast\n" + std::string(300, 'x'));
  EXPECT_FALSE(ended);
  // The ping is answered before the next message; each piece is a binary message of its
  // own, with a 16-bit length past 125 bytes; an empty piece sends nothing.
  const std::string big(200, 'y');
  // The explicit length of 13 is needed because the literal holds a zero byte: 4 bytes of pong, 5
  // for "one" and the 4-byte header of the long piece, whose length 0x00c8 is 200.
  EXPECT_EQ(seal(link, {"one", "", big}),
            answer + std::string("\x8a\x02hi\x82\x03one\x82\x7e\x00\xc8", 13) + big);
  EXPECT_FALSE(link.Owes());
  EXPECT_EQ(seal(link, {"two"}), "\x82\x03two");
}

TEST(WebSocketLinkTest, ACloseIsAnsweredWithItsCodeAndEndsTheStream) {
  WebSocketLink link(nullptr, "", "");
  std::string in;
  bool ended = false;
  // The close carries 0x03e9, which is 1001. Feed returns no error for it, and the frame behind it
  // in the same buffer must not reach the input.
  ASSERT_FALSE(link.Feed(
      ClientFrame(0x2, "bye\n") + ClientFrame(0x8, "\x03\xe9") + ClientFrame(0x2, "after\n"), in,
      ended));
  EXPECT_EQ(in, "bye\n");
  EXPECT_TRUE(ended);
  // Lingers turns true only once the answering close has been sealed, not when the client's close
  // is read.
  EXPECT_FALSE(link.Lingers());
  // The answer follows what was still queued; nothing is sent after it.
  EXPECT_EQ(seal(link, {"last"}), std::string("\x82\x04last\x88\x02\x03\xe9", 10));
  EXPECT_TRUE(link.Lingers());
  EXPECT_EQ(seal(link, {"more"}), "");
}

TEST(WebSocketLinkTest, TheServersCloseSaysWhetherItRestarts) {
  for (const bool restarting : {false, true}) {
    WebSocketLink link(nullptr, "", "");
    link.Close(restarting);
    EXPECT_TRUE(link.Owes());
    const std::string code = restarting ? "\x03\xf4" : "\x03\xe8";  // 1012, 1000
    EXPECT_EQ(seal(link, {}), "\x88\x02" + code);
  }
}

// Each case uses a fresh link, since a broken frame ends the stream for good. Unlike a proper
// close, it makes Feed return an error, and the close frame owed carries 1002 (0x03ea) for a
// protocol error or 1009 (0x03f1) for a message that is too big.
TEST(WebSocketLinkTest, BrokenFramesEndTheStreamWithTheirClose) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string close;  // the close frame owed
  };
  // The length byte 0x02 lacks the 0x80 mask bit that a client's frame must carry.
  const std::string unmasked = std::string("\x82\x02hi", 4);
  // 0x42 is opcode 2 with the reserved bit 0x40 set. The "too big" case is only a header
  // announcing 0x10001 bytes, so the refusal may not wait for the payload. The one in pieces adds
  // 2 bytes to kMessageLimit - 1, one over the limit, though neither frame is too big alone.
  const Case cases[] = {
      {"unmasked", unmasked, std::string("\x88\x02\x03\xea", 4)},
      {"reserved bit", ClientFrame(0x42, "hi"), std::string("\x88\x02\x03\xea", 4)},
      {"unknown opcode", ClientFrame(0x3, "hi"), std::string("\x88\x02\x03\xea", 4)},
      {"continuation first", ClientFrame(0x0, "hi"), std::string("\x88\x02\x03\xea", 4)},
      {"fragmented ping", ClientFrame(0x9, "hi", false), std::string("\x88\x02\x03\xea", 4)},
      {"too big", std::string("\x82\xff\x00\x00\x00\x00\x00\x01\x00\x01", 10),
       std::string("\x88\x02\x03\xf1", 4)},
      {"too big in pieces",
       ClientFrame(0x2, std::string(kMessageLimit - 1, 'a'), false) + ClientFrame(0x0, "bb"),
       std::string("\x88\x02\x03\xf1", 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WebSocketLink link(nullptr, "", "");
    std::string in;
    bool ended = false;
    EXPECT_TRUE(link.Feed(c.bytes, in, ended));
    EXPECT_TRUE(ended);
    EXPECT_EQ(seal(link, {}), c.close);
  }
}

TEST(WebSocketUpgradeTest, AnswersTheKeyAndRefusesWhatIsNoUpgrade) {
  // The example of the protocol's definition.
  EXPECT_EQ(AcceptKey("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  struct Case {
    const char* key;
    const char* version;
    const char* status;
  };
  const Case cases[] = {
      {"dGhlIHNhbXBsZSBub25jZQ==", "13", "HTTP/1.1 101 Switching Protocols\r\n"},
      {"", "13", "HTTP/1.1 400 Bad Request\r\n"},
      {"dGhlIHNhbXBsZSBub25jZQ==", "", "HTTP/1.1 400 Bad Request\r\n"},
      {"dGhlIHNhbXBsZSBub25jZQ==", "8", "HTTP/1.1 426 Upgrade Required\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.version);
    Request req(http::verb::get, "/ws", 11);
    req.set(http::field::host, "x");
    req.set(http::field::connection, "keep-alive, Upgrade");
    req.set(http::field::upgrade, "websocket");
    // An empty string in the table means that the header is left out, not sent empty.
    if (*c.key) req.set(http::field::sec_websocket_key, c.key);
    if (*c.version) req.set(http::field::sec_websocket_version, c.version);
    bool accepted = false;
    const std::string answer = UpgradeAnswer(req, accepted);
    EXPECT_TRUE(answer.starts_with(c.status)) << answer;
    // Only the row whose status line contains 101 may report an accepted upgrade.
    EXPECT_EQ(accepted, std::string_view(c.status).find("101") != std::string_view::npos);
    if (accepted) {
      EXPECT_NE(answer.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"),
                std::string::npos);
    }
  }
}

}  // namespace
}  // namespace morvane::gateway
