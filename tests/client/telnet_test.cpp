#include "client/telnet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morvane::client::telnet {
namespace {

std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (const int c : b) s.push_back(static_cast<char>(c));
  return s;
}

// Feeds `in` to `t` in pieces of `piece` bytes; returns the data bytes.
std::string feed(Telnet& t, std::string in, std::size_t piece) {
  std::string data;
  for (std::size_t at = 0; at < in.size(); at += piece) {
    std::string chunk = in.substr(at, piece);
    const std::size_t read = chunk.size();
    chunk.resize(read + Telnet::kCarry);
    const std::size_t n = t.Receive(chunk, read);
    data.append(chunk, 0, n);
  }
  return data;
}

Policy accepting(std::initializer_list<int> local, std::initializer_list<int> remote) {
  Policy p;
  for (const int o : local) p.local.set(static_cast<std::size_t>(o));
  for (const int o : remote) p.remote.set(static_cast<std::size_t>(o));
  return p;
}

// The peer turns on NAWS and GMCP, which the policy of `agreeing` allows: from then on
// their subnegotiations are Telnet, not data.
const std::string kAgree = bytes({kIAC, kWILL, kNaws, kIAC, kDO, kGmcp});

Policy agreeing() {
  Policy p;
  p.remote.set(kNaws);
  p.local.set(kGmcp);
  return p;
}

TEST(TelnetTest, TakesEveryCommandOutOfTheDataWhereverTheReadsSplitIt) {
  struct Case {
    std::string in;
    std::string data;
  };
  const Case cases[] = {
      {"look\r\n", "look\r\n"},
      {"lo" + bytes({kIAC, kNOP}) + "ok\r\n", "look\r\n"},
      {"a" + bytes({kIAC, kWILL, 31}) + "b\n", "ab\n"},
      {bytes({kIAC, kDO, 24, kIAC, kDONT, 1, kIAC, kWONT, 3}) + "x", "x"},
      {kAgree + "a" + bytes({kIAC, kSB, 31, 0, 80, 0, 24, kIAC, kSE}) + "b", "ab"},
      // A line feed inside a subnegotiation is not data and ends no line.
      {kAgree + bytes({kIAC, kSB, 201}) + "Core.Hello\n{}" + bytes({kIAC, kSE}) + "x\n", "x\n"},
      {"a" + bytes({kIAC, kIAC}) + "b",
       "a\xff"
       "b"},
      {kAgree + bytes({kIAC, kSB, 31, kIAC, kIAC, 0, 0, 0, kIAC, kSE}), ""},
      {"x" + bytes({kIAC, kGA, kIAC, kEOR, kIAC, 244}) + "y", "xy"},
  };
  for (const Case& c : cases) {
    for (std::size_t piece = 1; piece <= c.in.size(); ++piece) {
      Telnet t(agreeing());
      EXPECT_EQ(feed(t, c.in, piece), c.data) << "piece " << piece << " of " << c.in;
    }
  }
}

// Bytes that only look like the start of a command are data, with negotiation on or off,
// so no byte sequence can swallow the byte after it or keep lines from arriving: a 255
// before a byte that is no command (a Latin-1 small y with diaeresis), and IAC SB of an
// option neither end ever negotiated.
TEST(TelnetTest, WhatIsNoCommandIsData) {
  struct Case {
    std::string in;
    std::string data;
  };
  const Case cases[] = {
      {"say a\xff"
       "bc\n",
       "say a\xff"
       "bc\n"},
      {"say end\xff\nlook\n", "say end\xff\nlook\n"},
      {"\xff\x01\xff" + std::string(1, '\0'), "\xff\x01\xff" + std::string(1, '\0')},
      {"say \xff\xfa\nQUIT\n", "say \xff\xfa\nQUIT\n"},
      {"\xff\xfa\xff\xfa\n", "\xff\xfa\xff\xfa\n"},
      {bytes({kIAC, kSB, kNaws, 0, 80, 0, 24, kIAC, kSE}) + "\n",
       bytes({kIAC, kSB, kNaws, 0, 80, 0, 24}) + "\n"},
      // A refused offer still makes its subnegotiation Telnet (clients send both at once).
      {bytes({kIAC, kWILL, kTtype, kIAC, kSB, kTtype, 0}) + "x" + bytes({kIAC, kSE}) + "a\n",
       "a\n"},
      // Inside a subnegotiation, IAC and a byte that is no command end it unfinished and
      // are data.
      {kAgree + bytes({kIAC, kSB, kNaws, 0, kIAC}) + "a\n",
       "\xff"
       "a\n"},
  };
  for (const Case& c : cases) {
    for (std::size_t piece = 1; piece <= c.in.size(); ++piece) {
      Telnet t(agreeing());
      EXPECT_EQ(feed(t, c.in, piece), c.data) << "piece " << piece << " of " << c.in;
      Telnet off;
      if (!c.in.starts_with(kAgree)) {
        EXPECT_EQ(feed(off, c.in, piece), c.data) << "off, piece " << piece << " of " << c.in;
      }
    }
  }
  Telnet t;
  feed(t,
       "\xff"
       "b",
       64);
  EXPECT_FALSE(t.PeerSpeaksTelnet());  // a typed 255 is no Telnet
}

TEST(TelnetTest, RefusesWhatItDoesNotEnableOnceAndNeverAnswersARefusal) {
  Telnet t;
  feed(t, bytes({kIAC, kDO, 24, kIAC, kWILL, 31, kIAC, kDONT, 1, kIAC, kWONT, 3}), 64);
  // DO is refused with WONT, WILL with DONT; refusals of what is off get no answer.
  EXPECT_EQ(t.TakeOutput(), bytes({kIAC, kWONT, 24, kIAC, kDONT, 31}));
  EXPECT_FALSE(t.Enabled(Side::kLocal, 24));
  EXPECT_FALSE(t.Enabled(Side::kRemote, 31));
  EXPECT_TRUE(t.TakeEvents().empty());
  EXPECT_TRUE(t.PeerSpeaksTelnet());
}

TEST(TelnetTest, PlainBytesNeitherAnswerNorCountAsTelnet) {
  Telnet t;
  EXPECT_EQ(feed(t, "look\r\nsay hi\r\n", 5), "look\r\nsay hi\r\n");
  EXPECT_EQ(t.TakeOutput(), "");
  EXPECT_FALSE(t.PeerSpeaksTelnet());
}

TEST(TelnetTest, AgreesToWhatThePolicyEnablesAndSaysSoOnce) {
  Telnet t(accepting({kEorOption}, {kNaws}));
  feed(t, bytes({kIAC, kDO, kEorOption, kIAC, kWILL, kNaws, kIAC, kDO, kEorOption}), 64);
  EXPECT_EQ(t.TakeOutput(), bytes({kIAC, kWILL, kEorOption, kIAC, kDO, kNaws}));
  EXPECT_TRUE(t.Enabled(Side::kLocal, kEorOption));
  EXPECT_TRUE(t.Enabled(Side::kRemote, kNaws));
  const auto events = t.TakeEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, Event::Kind::kEnabled);
  EXPECT_EQ(events[0].side, Side::kLocal);
  EXPECT_EQ(events[1].option, kNaws);
  // The peer turning an option off is acknowledged once.
  feed(t, bytes({kIAC, kWONT, kNaws, kIAC, kWONT, kNaws}), 64);
  EXPECT_EQ(t.TakeOutput(), bytes({kIAC, kDONT, kNaws}));
  EXPECT_FALSE(t.Enabled(Side::kRemote, kNaws));
}

TEST(TelnetTest, OwnRequestsFollowTheQMethod) {
  Telnet t;
  t.Request(Side::kLocal, kEcho, true);
  t.Request(Side::kLocal, kEcho, true);  // already asked: nothing more
  EXPECT_EQ(t.TakeOutput(), bytes({kIAC, kWILL, kEcho}));
  EXPECT_TRUE(t.Pending(Side::kLocal, kEcho));
  feed(t, bytes({kIAC, kDO, kEcho}), 64);
  EXPECT_EQ(t.TakeOutput(), "");  // an answer is not answered
  EXPECT_TRUE(t.Enabled(Side::kLocal, kEcho));
  t.Request(Side::kLocal, kEcho, false);
  EXPECT_EQ(t.TakeOutput(), bytes({kIAC, kWONT, kEcho}));
  feed(t, bytes({kIAC, kDONT, kEcho}), 64);
  EXPECT_EQ(t.TakeOutput(), "");
  EXPECT_FALSE(t.Enabled(Side::kLocal, kEcho));

  // A refused request ends as off, with an event and no answer.
  t.TakeEvents();
  t.Request(Side::kRemote, kTtype, true);
  EXPECT_EQ(t.TakeOutput(), bytes({kIAC, kDO, kTtype}));
  feed(t, bytes({kIAC, kWONT, kTtype}), 64);
  EXPECT_EQ(t.TakeOutput(), "");
  EXPECT_FALSE(t.Pending(Side::kRemote, kTtype));
  const auto events = t.TakeEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, Event::Kind::kDisabled);

  // Changing one's mind while waiting is queued, not sent twice (RFC 1143's OPPOSITE).
  t.Request(Side::kLocal, kGmcp, true);
  t.Request(Side::kLocal, kGmcp, false);
  EXPECT_EQ(t.TakeOutput(), bytes({kIAC, kWILL, kGmcp}));
  feed(t, bytes({kIAC, kDO, kGmcp}), 64);
  EXPECT_EQ(t.TakeOutput(), bytes({kIAC, kWONT, kGmcp}));
  feed(t, bytes({kIAC, kDONT, kGmcp}), 64);
  EXPECT_FALSE(t.Enabled(Side::kLocal, kGmcp));
  EXPECT_EQ(t.TakeOutput(), "");
}

TEST(TelnetTest, SubnegotiationsArriveWholeAndBounded) {
  Telnet t(agreeing());
  feed(t, kAgree, 64);
  t.TakeOutput();
  t.TakeEvents();
  feed(t, bytes({kIAC, kSB, kNaws, 0, 132, 0, kIAC, kIAC, kIAC, kSE}), 3);
  auto events = t.TakeEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, Event::Kind::kSubnegotiation);
  EXPECT_EQ(events[0].option, kNaws);
  EXPECT_EQ(events[0].payload, bytes({0, 132, 0, 255}));
  EXPECT_EQ(NawsWidth(events[0].payload), 132u);
  EXPECT_EQ(NawsWidth("abc"), 0u);

  // Too long: dropped at the bound, and the bytes after it are data again, so that a
  // subnegotiation never ended cannot hold back the lines behind it for longer.
  std::string huge = bytes({kIAC, kSB, kGmcp}) + std::string(kMaxSubnegotiation + 2, 'x') +
                     bytes({kIAC, kSE}) + "a\nQUIT\n";
  EXPECT_EQ(feed(t, huge, 1000), "xxa\nQUIT\n");
  // Cut short by a command: dropped, the command taken.
  EXPECT_EQ(feed(t, bytes({kIAC, kSB, kGmcp, 'x', kIAC, kDO, 24}) + "b", 64), "b");
  EXPECT_TRUE(t.TakeEvents().empty());
  EXPECT_EQ(t.TakeOutput(), bytes({kIAC, kWONT, 24}));
}

TEST(TelnetTest, Encoders) {
  EXPECT_EQ(EscapeIac("a\xff"
                      "b"),
            "a\xff\xff"
            "b");
  EXPECT_EQ(Subnegotiation(kNaws, bytes({0, 255})),
            bytes({kIAC, kSB, kNaws, 0, 255, 255, kIAC, kSE}));
  EXPECT_EQ(Command(kEOR), bytes({kIAC, kEOR}));
}

}  // namespace
}  // namespace morvane::client::telnet
