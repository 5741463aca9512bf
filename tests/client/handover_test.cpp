/*
 * Checks what carries live telnet connections through a hand-over: a Negotiation saved and
 * restored, the text record of listeners and connections, and the Gate where connections wait.
 * Input goes in through feed() and replies come out of TakeOutput(), which empties the queue, so a
 * test also calls it to drop earlier output. What Save() returns goes straight into Restore(), or
 * into a handover::Connection that Encode() and Decode() carry.
 */
#include "client/handover.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "client/negotiation.h"
#include "client/telnet.h"

namespace morvane::client {
namespace {

using namespace telnet;

std::string cmd(unsigned char verb, unsigned char option) {
  return {static_cast<char>(kIAC), static_cast<char>(verb), static_cast<char>(option)};
}

// Receive works inside the buffer, needs kCarry bytes of room past the input and returns the
// length of the text left at the front. It runs before substr does, so the cut sees the changed
// buffer.
std::string feed(Negotiation& n, std::string in) {
  const std::size_t read = in.size();
  in.resize(read + Telnet::kCarry);
  return in.substr(0, n.Receive(in, read));
}

std::string joined(const std::vector<Piece>& pieces) {
  std::string out;
  for (const Piece& p : pieces) out += p.bytes;
  return out;
}

// A negotiation that agreed EOR, GMCP (with Room supported), NAWS at 132 columns, the
// terminal type and ECHO for a password.
Negotiation agreed() {
  Negotiation n(true, nullptr);
  n.Open();
  // DO and WILL agree to an option and DONT turns one down, so MSSP and compression stay off.
  feed(n, cmd(kDO, kEorOption) + cmd(kDO, kGmcp) + cmd(kDONT, kMssp) + cmd(kDONT, kCompress2) +
              cmd(kWILL, kNaws) + cmd(kWILL, kTtype));
  // The window size is two 16-bit numbers, high byte first: 00 84 is 132 columns, 00 30 is 48
  // rows. The explicit lengths keep the zero bytes.
  feed(n, Subnegotiation(kNaws, std::string("\x00\x84\x00\x30", 4)) +
              Subnegotiation(kTtype, std::string("\x00", 1) + "TINTIN++") +
              Subnegotiation(kGmcp, "Core.Supports.Set [\"Room 1\"]"));
  n.Echo(false);
  feed(n, cmd(kDO, kEcho));
  n.TakeOutput();
  return n;
}

TEST(HandOverTest, ANegotiationRestoredAgreesWhatTheSavedOneHadAgreed) {
  const Negotiation before = agreed();
  Negotiation after(true, nullptr);
  after.Restore(before.Save());
  EXPECT_TRUE(after.TakeOutput().empty());  // nothing is offered again
  EXPECT_EQ(after.Width(), 132u);
  EXPECT_EQ(after.Mark(), PromptMark::kEor);
  EXPECT_TRUE(after.Hidden());
  EXPECT_TRUE(after.TakesGmcp("Room"));
  EXPECT_FALSE(after.TakesGmcp("Char"));
  EXPECT_TRUE(after.Escape());
  EXPECT_EQ(after.Summary(), before.Summary());
  // The peer's answers to an option in force are not answered again.
  feed(after, cmd(kDO, kGmcp) + cmd(kWILL, kNaws));
  EXPECT_TRUE(after.TakeOutput().empty());
}

TEST(HandOverTest, CompressionEndsBeforeAndIsOfferedAgainOnceThePeerAgrees) {
  Negotiation before(true, nullptr);
  before.Open();
  feed(before, cmd(kDO, kCompress2));
  before.TakeOutput();
  ASSERT_TRUE(before.EndCompression());
  const std::vector<Piece> end = before.TakeOutput();
  ASSERT_EQ(end.size(), 2u);
  // The order matters: the compressed stream has to end first, so that the WONT after it travels
  // as plain bytes.
  EXPECT_EQ(end[0].kind, Encoder::Part::kEndCompression);
  EXPECT_EQ(end[1].bytes, cmd(kWONT, kCompress2));
  EXPECT_FALSE(before.EndCompression());

  Negotiation after(true, nullptr);
  after.Restore(before.Save());
  // The DONT that answers the earlier WONT is still to come. A new WILL sent before it could be
  // taken as refused by that late DONT, so the offer waits, and compression starts only at the DO
  // that follows.
  after.OfferCompressionAgain();
  EXPECT_TRUE(after.TakeOutput().empty());  // only once the refusal is acknowledged
  feed(after, cmd(kDONT, kCompress2));
  EXPECT_EQ(joined(after.TakeOutput()), cmd(kWILL, kCompress2));
  feed(after, cmd(kDO, kCompress2));
  const std::vector<Piece> start = after.TakeOutput();
  ASSERT_EQ(start.size(), 1u);
  EXPECT_EQ(start[0].kind, Encoder::Part::kStartCompression);
}

TEST(HandOverTest, TheRecordReadsBackWhole) {
  handover::Record r;
  r.listeners = {{3, "127.0.0.1:4001"}, {4, "[::1]:4443"}};
  handover::Connection c;
  c.fd = 7;
  c.peer = "127.0.0.1:50000";
  c.stage = handover::Stage::kGame;
  c.account = "0123456789abcdef0123456789abcdef";
  c.telnet = agreed().Save();
  c.compressAgain = true;
  // These bytes are not valid UTF-8 and include a zero, so the encoding must carry raw input. The
  // length of 4 keeps the zero in.
  c.pending = std::string("lo\xff\x00", 4);
  c.prefs.colour = false;
  c.prefs.width = 60;
  c.screenReaderSeen = true;
  handover::Connection menu;
  menu.fd = 8;
  menu.stage = handover::Stage::kMenu;
  r.connections = {c, menu};

  handover::Record back;
  ASSERT_FALSE(handover::Decode(handover::Encode(r), back));
  ASSERT_EQ(back.listeners.size(), 2u);
  EXPECT_EQ(back.listeners[1].fd, 4);
  EXPECT_EQ(back.listeners[1].address, "[::1]:4443");
  ASSERT_EQ(back.connections.size(), 2u);
  const handover::Connection& b = back.connections[0];
  EXPECT_EQ(b.fd, 7);
  EXPECT_EQ(b.peer, c.peer);
  EXPECT_EQ(b.stage, handover::Stage::kGame);
  EXPECT_EQ(b.account, c.account);
  EXPECT_EQ(b.telnet.telnet.options, c.telnet.telnet.options);
  EXPECT_EQ(b.telnet.width, 132u);
  EXPECT_EQ(b.telnet.terminal, "TINTIN++");
  // The peer sent "Room 1": the name is kept in lower case, without its number.
  EXPECT_EQ(b.telnet.supports, std::vector<std::string>{"room"});
  EXPECT_TRUE(b.compressAgain);
  EXPECT_EQ(b.pending, c.pending);
  EXPECT_EQ(b.prefs, c.prefs);
  EXPECT_TRUE(b.screenReaderSeen);
  EXPECT_EQ(back.connections[1].stage, handover::Stage::kMenu);
  EXPECT_TRUE(back.unreadable.empty());
}

TEST(HandOverTest, ARecordOfAnotherVersionIsRefusedAndABrokenEntryNamesItsSocket) {
  handover::Record out;
  for (const char* text : {"", "[]", "{\"morvane-hand-over\":2}", "{\"connections\":[]}"}) {
    EXPECT_TRUE(handover::Decode(text, out)) << text;
  }
  // The version fits, so Decode succeeds. The incomplete entry is left out of connections, but its
  // descriptor 9 is kept in unreadable, so the caller still learns of the socket.
  ASSERT_FALSE(handover::Decode(
      "{\"morvane-hand-over\":1,\"connections\":[{\"fd\":9,\"peer\":\"x\"}]}", out));
  EXPECT_TRUE(out.connections.empty());
  EXPECT_EQ(out.unreadable, std::vector<int>{9});
}

TEST(HandOverTest, AParkedConnectionWaitsUntilTheHandOverFails) {
  handover::Gate gate;
  gate.Park(std::nullopt);  // no hand-over open: returns at once
  gate.Open();
  std::thread parked([&] {
    handover::Connection c;
    c.fd = 5;
    gate.Park(c);
  });
  // Parking without a connection still counts as an arrival: WaitFor reaches 2 while Parked()
  // holds only descriptor 5.
  std::thread declined([&] { gate.Park(std::nullopt); });
  EXPECT_EQ(gate.WaitFor(2, std::chrono::steady_clock::now() + std::chrono::seconds(10)), 2u);
  ASSERT_EQ(gate.Parked().size(), 1u);
  EXPECT_EQ(gate.Parked()[0].fd, 5);
  // A third never comes: the wait ends at its deadline.
  EXPECT_EQ(gate.WaitFor(3, std::chrono::steady_clock::now() + std::chrono::milliseconds(50)), 2u);
  // Without this the thread parked with a connection would stay blocked and its join would hang.
  gate.Release();
  parked.join();
  declined.join();
}

}  // namespace
}  // namespace morvane::client
