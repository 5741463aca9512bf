/*
 * Plays the Telnet peer against a Negotiation: each test feeds it command bytes, collects the
 * replies with TakeOutput and checks the state that follows, such as the prompt mark, the width,
 * the GMCP packages and the summary. TakeOutput empties what it returns, so a test interested only
 * in later replies calls it once after Open to drop the offers. The last test uses a TelnetEncoder
 * alone and follows one connection's bytes through escaping, prompt marks and compression, each of
 * which takes effect from the piece where it is switched on.
 */
#include "client/negotiation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/telnet.h"
#include "client/telnetencoder.h"
#include "support/inflater.h"

namespace morvane::client {
namespace {

using namespace telnet;

// The casts are needed: inside braces, an unsigned char does not convert to char without a
// narrowing error.
std::string cmd(unsigned char verb, unsigned char option) {
  return {static_cast<char>(kIAC), static_cast<char>(verb), static_cast<char>(option)};
}

// Serves both directions: it builds what the peer sends and what the server is expected to send.
std::string sb(unsigned char option, std::string payload) {
  return Subnegotiation(option, payload);
}

std::vector<mssp::Variable> status() { return {{"NAME", {"Morvane"}}, {"PLAYERS", {"3"}}}; }

// Feeds `in` and returns the data bytes.
std::string feed(Negotiation& n, std::string in) {
  // The count is taken before the resize, because the buffer must have kCarry bytes more than were
  // read. Receive works in place: the data bytes end up at the front and its result says how many
  // there are.
  const std::size_t read = in.size();
  in.resize(read + Telnet::kCarry);
  const std::size_t kept = n.Receive(in, read);
  return in.substr(0, kept);
}

// Every piece's bytes joined, and the kinds in order.
std::string joined(const std::vector<Piece>& pieces) {
  // Only the bytes survive the joining. A test that cares about a piece's kind, or about how many
  // pieces there are, looks at the vector itself.
  std::string out;
  for (const Piece& p : pieces) out += p.bytes;
  return out;
}

TEST(NegotiationTest, OffOffersNothingAndRefusesWhatItIsOffered) {
  // The first argument turns the server's own offers off. Commands from the peer are still cut out
  // of the text and answered.
  Negotiation n(false, status);
  n.Open();
  EXPECT_TRUE(n.TakeOutput().empty());
  EXPECT_FALSE(n.Escape());
  EXPECT_EQ(feed(n, "look\r\n"), "look\r\n");
  EXPECT_FALSE(n.Worth());
  // Each offer gets the refusal that matches it: DO is answered with WONT, and WILL with DONT.
  // Only the "x" is left as data.
  EXPECT_EQ(feed(n, cmd(kDO, kEorOption) + cmd(kWILL, kNaws) + "x"), "x");
  EXPECT_EQ(joined(n.TakeOutput()), cmd(kWONT, kEorOption) + cmd(kDONT, kNaws));
  EXPECT_TRUE(n.Escape());  // the peer speaks Telnet: its 255s must be doubled
  EXPECT_EQ(n.Mark(), PromptMark::kNone);
  // With negotiation off, not even the echo for a password is asked for.
  n.Echo(false);
  EXPECT_TRUE(n.TakeOutput().empty());
  EXPECT_EQ(n.Summary(), "none");
}

TEST(NegotiationTest, AClientThatRefusesEverythingGetsGoAheadsAndNothingElse) {
  Negotiation n(true, status);
  n.Open();
  // WILL offers what the server would do itself, and DO asks for what the client would do. The
  // comparison is exact, so a new offer or another order must be entered here too.
  const std::string offers = cmd(kWILL, kEorOption) + cmd(kWILL, kMssp) + cmd(kWILL, kGmcp) +
                             cmd(kWILL, kCompress2) + cmd(kDO, kNaws) + cmd(kDO, kTtype);
  EXPECT_EQ(joined(n.TakeOutput()), offers);
  EXPECT_FALSE(n.Settled());
  // These refusals answer offers already made, so nothing goes back. A reply to each reply could
  // keep both sides answering for ever.
  feed(n, cmd(kDONT, kEorOption) + cmd(kDONT, kMssp) + cmd(kDONT, kGmcp) + cmd(kDONT, kCompress2) +
              cmd(kWONT, kNaws) + cmd(kWONT, kTtype));
  EXPECT_TRUE(n.TakeOutput().empty());
  EXPECT_TRUE(n.Settled());
  // With negotiation on but EOR refused, prompts are marked with a Go Ahead. The test with
  // negotiation off gets no mark at all.
  EXPECT_EQ(n.Mark(), PromptMark::kGa);
  // 80 columns is the width for a client that reports none.
  EXPECT_EQ(n.Width(), 80u);
  EXPECT_FALSE(n.TakesGmcp("Room"));
  EXPECT_EQ(n.Summary(), "none");
  // Refused once, the echo is never asked for again.
  n.Echo(false);
  EXPECT_EQ(joined(n.TakeOutput()), cmd(kWILL, kEcho));
  feed(n, cmd(kDONT, kEcho));
  n.Echo(true);
  n.Echo(false);
  EXPECT_TRUE(n.TakeOutput().empty());
  EXPECT_FALSE(n.Hidden());
}

// MTTS: the terminal type is asked again after each answer, until the flags come, an
// answer repeats or three were given; the flags say whether a screen reader is in use.
TEST(NegotiationTest, MttsCyclesTheTerminalTypeToItsFlags) {
  struct Case {
    const char* what;
    std::vector<std::string> answers;
    std::size_t asked;  // SENDs sent in all, the first included
    unsigned flags;
    const char* summary;
  };
  // 2893 is 2048 + 512 + 256 + 64 + 8 + 4 + 1, and the 64 is the screen reader's bit. The summary
  // puts six of these seven bits into words and leaves out the 512.
  const Case cases[] = {
      {"three rounds with a screen reader",
       {"MUDLET", "ANSI-TRUECOLOR", "MTTS 2893"},
       3,
       2893,
       "TTYPE; terminal MUDLET, ANSI-TRUECOLOR, MTTS 2893 (ANSI, UTF-8, 256 colours, screen "
       "reader, truecolour, TLS)"},
      {"an answer repeated ends the cycle", {"XTERM", "XTERM"}, 2, 0, "TTYPE; terminal XTERM"},
      {"three names without flags", {"A", "B", "C"}, 3, 0, "TTYPE; terminal A, B, C"},
      {"flags that are no number are ignored",
       {"X", "Y", "MTTS lots"},
       3,
       0,
       "TTYPE; terminal X, Y, MTTS lots"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Negotiation n(true, status, Extras{.mtts = true});
    n.Open();
    n.TakeOutput();
    // Everything but the terminal type is refused, so from here on Settled depends on the TTYPE
    // cycle alone.
    feed(n, cmd(kDONT, kEorOption) + cmd(kDONT, kMssp) + cmd(kDONT, kGmcp) +
                cmd(kDONT, kCompress2) + cmd(kWONT, kNaws) + cmd(kWILL, kTtype));
    std::size_t asked = 0;
    // Every answer must have been asked for by exactly one SEND, the payload byte 1. With XTERM
    // given twice, the second answer repeats the first, so the cycle stops after two SENDs and no
    // third is queued.
    for (const std::string& a : c.answers) {
      const std::string out = joined(n.TakeOutput());
      ASSERT_EQ(out, sb(kTtype, "\x01")) << "before " << a;
      ++asked;
      EXPECT_FALSE(n.Settled());
      // The answer starts with the byte 0 for IS. It is built by count, since a literal "\0"
      // converted to a string would be empty.
      feed(n, sb(kTtype, std::string(1, '\0') + a));
    }
    EXPECT_TRUE(n.TakeOutput().empty());
    EXPECT_EQ(asked, c.asked);
    EXPECT_TRUE(n.Settled());
    EXPECT_EQ(n.MttsFlags(), c.flags);
    // The expected value comes from the flags, so a case without usable flags also expects no
    // screen reader.
    EXPECT_EQ(n.ScreenReader(), (c.flags & mtts::kScreenReader) != 0);
    EXPECT_EQ(n.Summary(), c.summary);
  }
}

TEST(NegotiationTest, CharsetRequestsUtf8AndRecordsTheAnswer) {
  for (const bool accepted : {true, false}) {
    SCOPED_TRACE(accepted ? "accepted" : "rejected");
    Negotiation n(true, status, Extras{.charset = true});
    n.Open();
    // The usual offers are in the same output, so the test searches for this one and does not
    // compare the whole.
    EXPECT_NE(joined(n.TakeOutput()).find(cmd(kDO, kCharset)), std::string::npos);
    feed(n, cmd(kWILL, kCharset));
    // Byte 1 is REQUEST, and the semicolon is the separator that introduces the character set's
    // name.
    EXPECT_EQ(joined(n.TakeOutput()), sb(kCharset, "\x01;UTF-8"));
    // Byte 2 is ACCEPTED, followed by the name chosen; byte 3 is REJECTED and stands alone.
    feed(n, sb(kCharset, accepted ? "\x02UTF-8" : "\x03"));
    EXPECT_EQ(n.Utf8Accepted(), accepted);
    // The option is listed even when the character set was rejected, because the client did agree
    // to talk about it.
    EXPECT_NE(n.Summary().find(accepted ? "CHARSET UTF-8" : "CHARSET"), std::string::npos);
  }
  // Without the setting the offer is refused as before.
  Negotiation off(true, status);
  off.Open();
  off.TakeOutput();
  feed(off, cmd(kWILL, kCharset));
  EXPECT_EQ(joined(off.TakeOutput()), cmd(kDONT, kCharset));
}

// NEW-ENVIRON: asked for the variables MUD clients send once the client agrees; settled
// by its first answer; a screen reader said by either variable counts; what it gave goes
// into the log line, bounded.
TEST(NegotiationTest, NewEnvironAsksForTheClientsVariables) {
  // The braces make a string of two bytes, SEND (1) and VAR (0); with parentheses it would be a
  // single zero byte. Each later '\0' is the VAR that opens the next name.
  const std::string kAsk = std::string{1, 0} + "CLIENT_NAME" + '\0' + "CLIENT_VERSION" + '\0' +
                           "TERMINAL_TYPE" + '\0' + "MTTS" + '\0' + "CHARSET" + '\0' +
                           "SCREEN_READER";
  auto is = [](std::string vars) { return sb(kNewEnviron, std::string(1, '\0') + vars); };
  // One variable of an answer: VAR (0), the name, VALUE (1), the value.
  auto var = [](std::string name, std::string value) {
    return std::string(1, '\0') + name + '\1' + value;
  };
  struct Case {
    const char* what;
    std::string answer;
    bool screenReader;
    const char* summary;
  };
  // MTTS 65 is 64 + 1 and so has the screen reader's bit, while 9 is 8 + 1 and has not. The
  // summary does not follow the order of the answer: SCREEN_READER is sent before MTTS in the
  // third case but shown after it. In the escaped value, ESC (2) makes the 1 after it part of the
  // value, and the summary shows that byte as "?". The truncated name SCREEN_READ matches no
  // variable asked for, so nothing is kept.
  const Case cases[] = {
      {"Mudlet with a screen reader",
       is(var("CLIENT_NAME", "Mudlet") + var("CLIENT_VERSION", "4.17") + var("SCREEN_READER", "1")),
       true, "NEW-ENVIRON; environ CLIENT_NAME=Mudlet, CLIENT_VERSION=4.17, SCREEN_READER=1"},
      {"the screen reader in the MTTS flags", is(var("MTTS", "65")), true,
       "NEW-ENVIRON; environ MTTS=65"},
      {"no screen reader", is(var("SCREEN_READER", "0") + var("MTTS", "9")), false,
       "NEW-ENVIRON; environ MTTS=9, SCREEN_READER=0"},
      {"others' variables are not kept", is(var("USER", "ann") + var("DISPLAY", ":0")), false,
       "NEW-ENVIRON"},
      {"an escaped value, shown printable", is(var("CLIENT_NAME", "a\2\1b")), false,
       "NEW-ENVIRON; environ CLIENT_NAME=a?b"},
      {"an oversized value is dropped",
       is(var("CLIENT_NAME", std::string(200, 'x')) + var("SCREEN_READER", "1")), true,
       "NEW-ENVIRON; environ SCREEN_READER=1"},
      {"a truncated answer", is(std::string(1, '\0') + "SCREEN_READ"), false, "NEW-ENVIRON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Negotiation n(true, status, Extras{.newEnviron = true});
    n.Open();
    EXPECT_NE(joined(n.TakeOutput()).find(cmd(kDO, kNewEnviron)), std::string::npos);
    // With the other options refused, the answer to NEW-ENVIRON is the one thing still awaited.
    feed(n, cmd(kDONT, kEorOption) + cmd(kDONT, kMssp) + cmd(kDONT, kGmcp) +
                cmd(kDONT, kCompress2) + cmd(kWONT, kNaws) + cmd(kWONT, kTtype) +
                cmd(kWILL, kNewEnviron));
    EXPECT_EQ(joined(n.TakeOutput()), sb(kNewEnviron, kAsk));
    EXPECT_FALSE(n.Settled());
    feed(n, c.answer);
    // Any answer settles it, even the truncated one or one with no variable worth keeping.
    // Otherwise such a client would be waited for without end.
    EXPECT_TRUE(n.Settled());
    EXPECT_EQ(n.ScreenReader(), c.screenReader);
    EXPECT_EQ(n.Summary(), c.summary);
  }
  // Without the setting the offer is refused as before.
  Negotiation off(true, status);
  off.Open();
  off.TakeOutput();
  feed(off, cmd(kWILL, kNewEnviron));
  EXPECT_EQ(joined(off.TakeOutput()), cmd(kDONT, kNewEnviron));
}

TEST(NegotiationTest, WhatAClientAcceptsComesIntoForce) {
  Negotiation n(true, status);
  n.Open();
  n.TakeOutput();
  feed(n, cmd(kDO, kEorOption) + cmd(kDO, kMssp) + cmd(kDO, kCompress2) + cmd(kDO, kGmcp));
  // Four options are accepted but only two call for output. The MSSP table comes before the start
  // of compression, as its DO came first, and so it is still sent plain.
  const auto pieces = n.TakeOutput();
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].bytes, mssp::Table(status()));
  EXPECT_EQ(pieces[1].bytes, sb(kCompress2, ""));
  EXPECT_EQ(pieces[1].kind, Encoder::Part::kStartCompression);
  EXPECT_EQ(n.Mark(), PromptMark::kEor);

  // NAWS: the width as reported, clamped; 80 again when the client stops reporting.
  feed(n, cmd(kWILL, kNaws) + sb(kNaws, std::string("\0\x84\0\x28", 4)));
  // NAWS gives the width and then the height, two bytes each with the high byte first: 0x0084 is
  // 132 columns and 0x0028 is 40 rows. The strings carry an explicit length because they contain
  // zero bytes.
  EXPECT_EQ(n.Width(), 132u);
  // A width of 5 is raised to the minimum, and 0x1000, which is 4096, is lowered to the maximum.
  feed(n, sb(kNaws, std::string("\0\x05\0\x28", 4)));
  EXPECT_EQ(n.Width(), Negotiation::kMinWidth);
  feed(n, sb(kNaws, std::string("\x10\0\0\x28", 4)));
  EXPECT_EQ(n.Width(), Negotiation::kMaxWidth);
  // 0x0028 by 0x0018 is the 40x24 that the summary below shows.
  feed(n, sb(kNaws, std::string("\0\x28\0\x18", 4)));
  EXPECT_EQ(n.Width(), 40u);

  // TTYPE: asked for once it is agreed; the answer names the terminal.
  EXPECT_FALSE(n.Settled());
  feed(n, cmd(kWILL, kTtype));
  EXPECT_EQ(joined(n.TakeOutput()), sb(kTtype, "\x01"));
  // Nine bytes: the zero for IS and the eight characters of the name.
  feed(n, sb(kTtype, std::string("\0TINTIN++", 9)));
  EXPECT_TRUE(n.Settled());
  EXPECT_EQ(n.Summary(), "EOR GMCP MCCP2 MSSP NAWS 40x24 TTYPE; terminal TINTIN++");

  // Here WONT withdraws something agreed, so it is confirmed with DONT. A WONT that merely refuses
  // an offer gets no reply.
  feed(n, cmd(kWONT, kNaws));
  EXPECT_EQ(n.Width(), 80u);
  EXPECT_EQ(joined(n.TakeOutput()), cmd(kDONT, kNaws));
  // A client that stops decompressing: the stream ends, then the answer goes plain.
  feed(n, cmd(kDONT, kCompress2));
  const auto end = n.TakeOutput();
  ASSERT_EQ(end.size(), 2u);
  EXPECT_EQ(end[0].kind, Encoder::Part::kEndCompression);
  EXPECT_EQ(end[1].bytes, cmd(kWONT, kCompress2));
}

TEST(NegotiationTest, EchoIsTurnedOffForAPasswordAndBackOnAfter) {
  Negotiation n(true, status);
  // WILL ECHO makes the client stop showing what is typed, since it now expects the server to.
  // Open is not needed for this.
  n.Echo(false);
  EXPECT_EQ(joined(n.TakeOutput()), cmd(kWILL, kEcho));
  // Asking is not enough: the text counts as hidden only once the client has agreed.
  EXPECT_FALSE(n.Hidden());
  feed(n, cmd(kDO, kEcho));
  EXPECT_TRUE(n.TakeOutput().empty());
  EXPECT_TRUE(n.Hidden());
  n.Echo(true);
  EXPECT_EQ(joined(n.TakeOutput()), cmd(kWONT, kEcho));
  // Hiding ends as soon as the echo is given back, without waiting for the client's DONT.
  EXPECT_FALSE(n.Hidden());
  feed(n, cmd(kDONT, kEcho));
  EXPECT_TRUE(n.TakeOutput().empty());
  // A client that offers to let the server echo on its own is refused: nothing echoes.
  feed(n, cmd(kDO, kEcho));
  EXPECT_EQ(joined(n.TakeOutput()), cmd(kWONT, kEcho));
}

TEST(NegotiationTest, GmcpPackagesPingAndHello) {
  Negotiation n(true, status);
  n.Open();
  // Dropped, not held back: once GMCP is agreed, the ping's reply is the only output.
  n.SendGmcp("Room.Info", "{}");  // not agreed yet: nothing
  n.TakeOutput();
  EXPECT_FALSE(n.TakesGmcp("Room"));
  feed(n, cmd(kDO, kGmcp));
  EXPECT_TRUE(n.TakesGmcp("Room"));  // no Core.Supports yet: every package
  feed(n, sb(kGmcp, R"(Core.Hello {"client":"Mudlet","version":"4.17"})") +
              sb(kGmcp, R"(Core.Supports.Set ["Room 1", "Char 1"])") +
              sb(kGmcp, R"(Core.Supports.Remove ["Char 1"])") + sb(kGmcp, "Core.Ping"));
  // Package names match whatever their case. The Remove took "Char 1" off the list that Set had
  // just made.
  EXPECT_TRUE(n.TakesGmcp("room"));
  EXPECT_FALSE(n.TakesGmcp("Char"));
  EXPECT_EQ(joined(n.TakeOutput()), sb(kGmcp, "Core.Ping"));
  EXPECT_NE(n.Summary().find("client Mudlet 4.17"), std::string::npos);
  feed(n, sb(kGmcp, "Core.Hello {broken"));  // ignored
  n.SendGmcp("Room.Info", R"({"num":1})");
  EXPECT_EQ(joined(n.TakeOutput()), sb(kGmcp, R"(Room.Info {"num":1})"));
}

// What a client says it supports is remembered within a bound, however many packages it
// names: a connection that is not even logged in cannot grow the server's memory.
TEST(NegotiationTest, GmcpSupportsAreBounded) {
  Negotiation n(true, status);
  n.Open();
  feed(n, cmd(kDO, kGmcp));
  // 40 batches of 50 names make p0 to p1999, one message for each batch. Each entry is a package
  // and its version, such as "p0 1".
  for (std::size_t batch = 0; batch < 40; ++batch) {
    std::string list;
    for (std::size_t i = 0; i < 50; ++i) {
      list += (i == 0 ? "\"p" : ",\"p") + std::to_string(batch * 50 + i) + " 1\"";
    }
    feed(n, sb(kGmcp, "Core.Supports.Add [" + list + "]"));
  }
  feed(n,
       sb(kGmcp, "Core.Supports.Add [\"" + std::string(Negotiation::kMaxPackage + 1, 'q') + "\"]"));
  EXPECT_TRUE(n.TakesGmcp("p0"));
  // The first kMaxSupports names are the ones kept. Later ones are turned away and push no earlier
  // one out.
  EXPECT_TRUE(n.TakesGmcp("p" + std::to_string(Negotiation::kMaxSupports - 1)));
  EXPECT_FALSE(n.TakesGmcp("p" + std::to_string(Negotiation::kMaxSupports)));
  EXPECT_FALSE(n.TakesGmcp("p1999"));
  EXPECT_FALSE(n.TakesGmcp(std::string(Negotiation::kMaxPackage + 1, 'q')));
  // Room for another once one is removed.
  feed(n,
       sb(kGmcp, R"(Core.Supports.Remove ["p0"])") + sb(kGmcp, R"(Core.Supports.Add ["Room 1"])"));
  EXPECT_TRUE(n.TakesGmcp("Room"));
}

// A WebSocket peer is never offered compression and is refused it when it asks: the
// browser client takes its messages whole, uncompressed.
TEST(NegotiationTest, AWebSocketIsNeverCompressed) {
  for (const Transport t : {Transport::kWeb, Transport::kWebTls}) {
    Negotiation n(true, status, {}, t);
    n.Open();
    EXPECT_EQ(joined(n.TakeOutput()), cmd(kWILL, kEorOption) + cmd(kWILL, kMssp) +
                                          cmd(kWILL, kGmcp) + cmd(kDO, kNaws) + cmd(kDO, kTtype));
    // The client asks although nothing was offered, so this request must be refused by a check of
    // its own; leaving out the offer would not be enough.
    feed(n, cmd(kDO, kCompress2));
    const auto pieces = n.TakeOutput();
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0].bytes, cmd(kWONT, kCompress2));
    EXPECT_EQ(pieces[0].kind, Encoder::Part::kCommand);
  }
  // For contrast, the same request over plain TLS does start compression.
  Negotiation tls(true, status, {}, Transport::kTls);
  tls.Open();
  tls.TakeOutput();
  feed(tls, cmd(kDO, kCompress2));
  const auto pieces = tls.TakeOutput();
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_EQ(pieces[0].kind, Encoder::Part::kStartCompression);
}

TEST(TelnetEncoderTest, EscapesMarksAndCompressesInQueueOrder) {
  TelnetEncoder f;
  // The literal is split because a hex escape takes every hex digit that follows, and "b" is one.
  std::string plain =
      "a\xff"
      "b";
  f.Encode(plain, Encoder::Part::kMessage);
  EXPECT_EQ(plain,
            "a\xff"
            "b");  // a plain connection's bytes stay as they are

  f.SetEscape(true);
  f.SetMark(PromptMark::kEor);
  // The data byte 255 is doubled so that it is not read as a command. The mark, IAC EOR, is added
  // after escaping and keeps its single 255.
  std::string msg =
      "a\xff"
      "b>";
  f.Encode(msg, Encoder::Part::kMessage);
  EXPECT_EQ(msg,
            "a\xff\xff"
            "b>\xff\xef");
  f.SetMark(PromptMark::kGa);
  std::string ga = ">";
  f.Encode(ga, Encoder::Part::kMessage);
  EXPECT_EQ(ga, ">\xff\xf9");
  // Commands get neither escaping nor a mark, since a doubled 255 would turn them into data.
  std::string will = cmd(kWILL, kEcho);
  f.Encode(will, Encoder::Part::kCommand);
  EXPECT_EQ(will, cmd(kWILL, kEcho));

  std::string start = sb(kCompress2, "");
  f.Encode(start, Encoder::Part::kStartCompression);
  EXPECT_EQ(start, sb(kCompress2, ""));  // the start itself is plain
  EXPECT_TRUE(f.Compressing());
  std::string stream;
  // Each piece is a copy because Encode rewrites its argument in place.
  for (std::string piece : {std::string("one>"), std::string("two>")}) {
    f.Encode(piece, Encoder::Part::kMessage);
    stream += piece;
  }
  std::string echo = cmd(kWONT, kEcho);
  f.Encode(echo, Encoder::Part::kCommand);
  stream += echo;
  test::Inflater z;
  ASSERT_TRUE(z.Feed(stream));
  // Escapes and marks are applied before compression, so they appear once the stream is inflated.
  EXPECT_EQ(z.out, "one>\xff\xf9two>\xff\xf9" + cmd(kWONT, kEcho));
  std::string end;
  f.Encode(end, Encoder::Part::kEndCompression);
  stream += end;
  EXPECT_FALSE(f.Compressing());
  // Ending compression leaves the escaping and the mark as they were.
  std::string after = "plain>";
  f.Encode(after, Encoder::Part::kMessage);
  EXPECT_EQ(after, "plain>\xff\xf9");
}

}  // namespace
}  // namespace morvane::client
