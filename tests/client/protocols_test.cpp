// The encoders of the MUD client protocols: the MSSP table, GMCP messages and the MCCP2
// stream.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/gmcp.h"
#include "client/mccp.h"
#include "client/mssp.h"
#include "client/telnet.h"
#include "support/inflater.h"

namespace morvane::client {
namespace {

TEST(MsspTest, TableHoldsEveryVariableAndValueWithoutDelimiterBytes) {
  // Delimiter bytes are removed from names and values: "BAD\x01" becomes BAD, and its value
  // becomes ab. The name "\xff" has nothing left after that, so the whole variable is dropped.
  // PORT repeats the byte 2 before each of its values.
  const std::vector<mssp::Variable> vars = {
      {"NAME", {"Morvane"}},
      {"PORT", {"4001", "4002"}},
      {"BAD\x01",
       {"a\x02"
        "b\xff"}},
      {"\xff", {"skipped"}},
  };
  EXPECT_EQ(mssp::Table(vars),
            "\xff\xfa\x46"
            "\x01NAME\x02Morvane"
            "\x01PORT\x02"
            "4001\x02"
            "4002"
            "\x01"
            "BAD\x02"
            "ab"
            "\xff\xf0");
}

TEST(GmcpTest, EncodesAndDecodesMessages) {
  EXPECT_EQ(gmcp::Encode("Char.Name", R"({"name":"Ann"})"),
            "\xff\xfa\xc9"
            R"(Char.Name {"name":"Ann"})"
            "\xff\xf0");
  // Without a body, no space follows the name.
  EXPECT_EQ(gmcp::Encode("Core.Ping", ""),
            "\xff\xfa\xc9"
            "Core.Ping\xff\xf0");

  gmcp::Message m;
  ASSERT_TRUE(gmcp::Decode(R"(Core.Hello {"client":"Mudlet","version":"4.17"})", m));
  EXPECT_EQ(m.name, "Core.Hello");
  EXPECT_EQ(m.body["client"], "Mudlet");
  ASSERT_TRUE(gmcp::Decode("Core.Ping", m));
  // The same Message is used again, so this also shows that the body of the previous decode is
  // cleared.
  EXPECT_TRUE(m.body.is_null());
  ASSERT_TRUE(gmcp::Decode(R"(Core.Supports.Set ["Room 1", "Char 1"])", m));
  EXPECT_EQ(m.body.size(), 2u);
  EXPECT_FALSE(gmcp::Decode("Core.Hello {not json", m));
  EXPECT_FALSE(gmcp::Decode("", m));

  // Case is ignored, and a package name must end at a dot or at the end of the message name, so
  // Room does not cover RoomX.
  EXPECT_TRUE(gmcp::InPackage("Core.Supports.Set", "core.supports"));
  EXPECT_TRUE(gmcp::InPackage("Room", "Room"));
  EXPECT_FALSE(gmcp::InPackage("RoomX.Info", "Room"));
}

TEST(MccpTest, EveryPieceInflatesAsSoonAsItIsSentAndTheStreamEnds) {
  mccp::Compressor c;
  ASSERT_TRUE(c.ok());
  test::Inflater z;
  std::string sent;
  // One compressor and one inflater serve all the messages, since later pieces may refer back to
  // earlier ones and inflate only in order.
  for (int i = 0; i < 50; ++i) {
    const std::string msg = "\x1b[37mYou see Ann walk in. " + std::to_string(i) + "\r\n";
    std::string wire;
    ASSERT_TRUE(c.Compress(msg, wire));
    sent += msg;
    // Flushed: what is on the wire so far inflates to everything sent so far.
    ASSERT_TRUE(z.Feed(wire));
    EXPECT_EQ(z.out, sent);
  }
  std::string wire;
  ASSERT_TRUE(c.Finish(wire));
  ASSERT_TRUE(z.Feed(wire));
  EXPECT_TRUE(z.ended);
  EXPECT_EQ(z.out, sent);
  // Once finished, the stream takes no more, and Compress says so by returning false.
  EXPECT_FALSE(c.Compress("late", wire));
}

}  // namespace
}  // namespace morvane::client
