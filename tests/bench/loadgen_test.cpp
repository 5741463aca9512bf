// The load generator's own Telnet and WebSocket ends: what a refusing and an accepting
// client answer, where messages end, and the WebSocket client against Beast's server.
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "telnet.h"
#include "websocket.h"

namespace loadgen {
namespace {

// A three-byte Telnet negotiation: IAC (0xFF), the verb, the option.
std::string Cmd(unsigned char verb, unsigned char option) {
  return {'\xff', static_cast<char>(verb), static_cast<char>(option)};
}

// One table row: what a peer in `mode` must send back on receiving `offer`.
struct Answer {
  TelnetMode mode;
  std::string offer;
  std::string expected;
};

// Gives each case a new peer, since a peer remembers which options it has already agreed to.
// Negotiation must also leave no bytes in the data.
TEST(LoadgenTelnet, AnswersOffersAsItsKindOfClientDoes) {
  using T = TelnetPeer;
  // Two GMCP subnegotiations, each from FF FA C9 to FF F0. The literals are split after \xc9
  // because the C of "Core" is a hex digit and would otherwise be read as part of the escape.
  const std::string gmcp_hello =
      "\xff\xfa\xc9"
      R"(Core.Hello {"client":"loadgen","version":"1"})"
      "\xff\xf0"
      "\xff\xfa\xc9"
      R"(Core.Supports.Set ["Char 1","Room 1","Comm.Channel 1"])"
      "\xff\xf0";
  // Refusing peers answer Will with Dont and Do with Wont, but a Wont needs no reply. Accepting
  // peers answer a repeated Will once, confirm an option being switched off, and still turn down
  // options 70 and 24.
  const std::vector<Answer> cases = {
      {TelnetMode::kRefuse, Cmd(T::kWill, T::kEor), Cmd(T::kDont, T::kEor)},
      {TelnetMode::kRefuse, Cmd(T::kWill, T::kGmcp), Cmd(T::kDont, T::kGmcp)},
      {TelnetMode::kRefuse, Cmd(T::kDo, 31), Cmd(T::kWont, 31)},
      {TelnetMode::kRefuse, Cmd(T::kWont, T::kEcho), ""},
      {TelnetMode::kAccept, Cmd(T::kWill, T::kEor) + Cmd(T::kWill, T::kEor), Cmd(T::kDo, T::kEor)},
      {TelnetMode::kAccept, Cmd(T::kWill, T::kEcho) + Cmd(T::kWont, T::kEcho),
       Cmd(T::kDo, T::kEcho) + Cmd(T::kDont, T::kEcho)},
      {TelnetMode::kAccept, Cmd(T::kWill, T::kGmcp), Cmd(T::kDo, T::kGmcp) + gmcp_hello},
      {TelnetMode::kAccept, Cmd(T::kWill, 70), Cmd(T::kDont, 70)},
      {TelnetMode::kAccept, Cmd(T::kDo, 24), Cmd(T::kWont, 24)},
  };
  for (const Answer& c : cases) {
    TelnetPeer peer(c.mode);
    std::string data, answers;
    std::vector<std::size_t> marks;
    peer.Receive(c.offer, data, marks, answers);
    // PrintToString makes the control bytes of a failing offer readable.
    EXPECT_EQ(answers, c.expected) << testing::PrintToString(c.offer);
    EXPECT_EQ(data, "");
  }
}

TEST(LoadgenTelnet, TakesCommandsOutOfTheStreamAndMarksMessageEnds) {
  // Holds an escaped 0xFF that is data, a GMCP message, a prompt ended by EOR (FF EF), a
  // subnegotiation for another option with an escaped 0xFF inside, and a prompt ended by GA (FF
  // F9). The splits before A and B keep those letters out of the hex escapes.
  const std::string stream = std::string("Hi\xff\xff!") +
                             "\xff\xfa\xc9Room.Info {\"num\":1}\xff\xf0" + ">\xff\xef" +
                             "\xff\xfa\x46\x01"
                             "A\xff\xff\x02"
                             "B\xff\xf0" +
                             "again>\xff\xf9";
  for (TelnetMode mode : {TelnetMode::kRefuse, TelnetMode::kAccept}) {
    // Byte by byte: a command cut between two reads is still one command.
    TelnetPeer peer(mode);
    std::string data, answers;
    std::vector<std::size_t> marks;
    for (char c : stream) peer.Receive(std::string_view(&c, 1), data, marks, answers);
    EXPECT_EQ(data, "Hi\xff!>again>");
    EXPECT_EQ(answers, "");
    // Counted in both modes; the subnegotiation for option 0x46 does not add to it.
    EXPECT_EQ(peer.gmcp_messages(), 1u);
    if (mode == TelnetMode::kAccept) {
      // Marks are offsets into `data` just past each prompt: "Hi\xff!>" is 5 bytes, and "again>"
      // adds 6 to make 11. A refusing peer records none.
      EXPECT_EQ(marks, (std::vector<std::size_t>{5, 11}));
    } else {
      EXPECT_TRUE(marks.empty());
    }
  }
}

namespace asio = boost::asio;
namespace beast = boost::beast;

// Reads what the client end holds, at most `chunk` bytes at a time, into the peer until
// `done` says so; returns the peer's last result.
template <class Done>
WebSocketPeer::Result Pump(int fd, WebSocketPeer& peer, std::string& payload, std::string& answers,
                           std::size_t chunk, Done done) {
  WebSocketPeer::Result r = WebSocketPeer::Result::kOk;
  char buf[4096];
  // `done` is asked before each read, because a read with nothing left to come would block. End of
  // stream or a read error also stops the loop and leaves the result at kOk.
  while (r == WebSocketPeer::Result::kOk && !done()) {
    const ssize_t n = ::read(fd, buf, std::min(chunk, sizeof buf));
    if (n <= 0) break;
    r = peer.Receive(std::string_view(buf, static_cast<std::size_t>(n)), payload, answers);
  }
  return r;
}

// Runs a whole session over a socket pair: upgrade, three server messages, one client message,
// then the closing handshake. Both ends use blocking calls, so the server needs its own thread.
TEST(LoadgenWebSocket, TalksToBeastsServer) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  const std::string big(70'000, 'x');  // a 64-bit length
  const std::string mid(300, 'm');     // a 16-bit length
  std::string heard;
  std::thread server([&] {
    asio::io_context io;
    beast::websocket::stream<asio::local::stream_protocol::socket> ws(io);
    // The Asio socket takes over fds[1] and closes it when the thread's function ends; the test
    // itself closes only fds[0].
    ws.next_layer().assign(asio::local::stream_protocol(), fds[1]);
    beast::error_code ec;
    ws.accept(ec);
    if (ec) return;
    ws.binary(true);
    ws.write(asio::buffer(std::string("hello>")), ec);
    ws.write(asio::buffer(mid), ec);
    ws.write(asio::buffer(big), ec);
    beast::flat_buffer b;
    ws.read(b, ec);  // the client's masked frame
    heard = beast::buffers_to_string(b.data());
    ws.close(beast::websocket::close_code::normal, ec);
    b.clear();
    ws.read(b, ec);  // until the client's echo of the close
  });
  WebSocketPeer peer(7);
  const std::string req = peer.UpgradeRequest("127.0.0.1:4080", "/ws");
  ASSERT_EQ(::write(fds[0], req.data(), req.size()), static_cast<ssize_t>(req.size()));
  std::string payload, answers;
  const std::string expected = "hello>" + mid + big;
  // Reads of 5 bytes cut the HTTP answer and the frame headers at awkward places. Pumping stops at
  // 6 + 300 + 70000 = 70306 payload bytes.
  auto r =
      Pump(fds[0], peer, payload, answers, 5, [&] { return payload.size() >= expected.size(); });
  EXPECT_EQ(r, WebSocketPeer::Result::kOk) << peer.error();
  EXPECT_TRUE(peer.upgraded());
  EXPECT_EQ(payload, expected);

  std::string out;
  peer.Frame("LOOK\n", out);
  ASSERT_EQ(::write(fds[0], out.data(), out.size()), static_cast<ssize_t>(out.size()));
  // `done` is never true here, so this runs until the peer reports the server's close frame.
  r = Pump(fds[0], peer, payload, answers, 4096, [] { return false; });
  EXPECT_EQ(r, WebSocketPeer::Result::kClosed) << peer.error();
  // `answers` now carries the reply to the close, which the server's last read waits for; it has
  // to go out before the join.
  ASSERT_EQ(::write(fds[0], answers.data(), answers.size()), static_cast<ssize_t>(answers.size()));
  ::shutdown(fds[0], SHUT_WR);  // the server waits for the end of the stream after a close
  // `heard` is written by the server thread, so it may be read only after the join.
  server.join();
  EXPECT_EQ(heard, "LOOK\n");
  ::close(fds[0]);
}

// Covers a refusal by status and a 101 answer that must still fail: the status alone does not make
// a peer upgraded.
TEST(LoadgenWebSocket, RefusedOrWronglyAnsweredUpgradeIsAnError) {
  const std::vector<std::string> answers = {
      "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n",
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Accept: AAAAAAAAAAAAAAAAAAAAAAAAAAA=\r\n\r\n",
  };
  for (const std::string& a : answers) {
    WebSocketPeer peer(1);
    // The request is not sent anywhere; the canned answer is fed straight to the peer.
    peer.UpgradeRequest("h", "/ws");
    std::string payload, back;
    EXPECT_EQ(peer.Receive(a, payload, back), WebSocketPeer::Result::kError) << a;
    EXPECT_FALSE(peer.upgraded());
  }
}

}  // namespace
}  // namespace loadgen
