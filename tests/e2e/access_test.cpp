// What players with a screen reader, MUD clients and listing crawlers get, against the
// real server: the terminal type asked to its third answer, output without colour or
// prompt, out-of-band data for mappers and chat windows, the status table as text.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/dialogue.h"
#include "e2e/harness.h"
#include "utils/text/colorize.h"
#include "utils/text/fold.h"

namespace morvane::e2e {
namespace {

constexpr char kIAC = '\xff';
constexpr char kWILL = '\xfb';
constexpr char kWONT = '\xfc';
constexpr char kDO = '\xfd';
constexpr char kDONT = '\xfe';
constexpr char kSB = '\xfa';
constexpr char kSE = '\xf0';
constexpr char kEOR = '\xef';

std::string cmd(char verb, int option) { return {kIAC, verb, static_cast<char>(option)}; }
std::string subneg(int option, std::string_view payload) {
  return std::string{kIAC, kSB, static_cast<char>(option)} + std::string(payload) + kIAC + kSE;
}
// A message as a player without colour gets it: no colour, folded, CR LF line ends.
std::string plainWire(std::string_view markup, std::string_view prompt = "\n>");
std::string crlf(std::string_view s) {
  std::string out;
  for (const char ch : s) {
    if (ch == '\n') out += '\r';
    out += ch;
  }
  return out;
}

std::string plainWire(std::string_view markup, std::string_view prompt) {
  return crlf(text::Fold(text::Decolorize(std::string(markup) + std::string(prompt)), 80));
}

// The server's offers with Telnet.Negotiate on.
const std::string kOffers = cmd(kWILL, 25) + cmd(kWILL, 70) + cmd(kWILL, 201) + cmd(kWILL, 86) +
                            cmd(kDO, 31) + cmd(kDO, 24);
const std::string kTtypeSend = subneg(24, "\x01");
std::string ttypeIs(std::string_view name) {
  return subneg(24, std::string(1, '\0') + std::string(name));
}

ServerOptions mtts() {
  ServerOptions o;
  o.files["world.mrj"] = std::string(kHallAndYard);
  o.extra = {{"Telnet.Negotiate", "on"}, {"Telnet.Mtts", "on"}, {"Telnet.Greeting.Wait", "5s"}};
  return o;
}

// A client that announces a screen reader in the third round of the terminal type gets
// its very first message without colour, the prompt on a line of its own and marked; the
// log names the client, its terminal and its flags on the one Telnet line.
TEST(AccessTest, MttsScreenReaderBitMakesTheFirstMessagePlain) {
  Server server(mtts());
  ASSERT_TRUE(server.Start());
  auto c = server.Connect();
  ASSERT_EQ(c->ReadExact(kOffers.size()), kOffers);
  ASSERT_TRUE(c->Send(cmd(kDO, 25) + cmd(kDONT, 70) + cmd(kDONT, 201) + cmd(kDONT, 86) +
                      cmd(kWONT, 31) + cmd(kWILL, 24)));
  // Three rounds, each asked for only after the answer before it.
  for (const std::string_view answer : {"MUDLET", "ANSI-TRUECOLOR", "MTTS 65"}) {
    ASSERT_EQ(c->ReadExact(kTtypeSend.size()), kTtypeSend) << "before " << answer;
    ASSERT_TRUE(c->Send(ttypeIs(answer)));
  }
  const auto greeting = c->ReadUntil(std::string("\r\n>") + kIAC + kEOR);
  ASSERT_TRUE(greeting);
  EXPECT_EQ(greeting->find('\x1b'), std::string::npos);
  EXPECT_NE(greeting->find(crlf(text::Decolorize(kAccountQuestion))), std::string::npos);
  ASSERT_TRUE(server.WaitForLog("Telnet for: "));
  EXPECT_EQ(server.CountLog("terminal MUDLET, ANSI-TRUECOLOR, MTTS 65 (ANSI, screen reader)"), 1u);

  // The dialogue goes on in the same plain form.
  ASSERT_TRUE(c->SendLine(""));
  const auto intro = c->ReadUntil(std::string("\r\n>") + kIAC + kEOR);
  ASSERT_TRUE(intro);
  EXPECT_EQ(*intro, plainWire(AccountIntro()) + kIAC + kEOR);
}

// A client without the flag, and one that repeats its only name, keep their colour.
TEST(AccessTest, MttsWithoutTheScreenReaderBitKeepsColour) {
  Server server(mtts());
  ASSERT_TRUE(server.Start());
  auto c = server.Connect();
  ASSERT_EQ(c->ReadExact(kOffers.size()), kOffers);
  ASSERT_TRUE(c->Send(cmd(kDONT, 25) + cmd(kDONT, 70) + cmd(kDONT, 201) + cmd(kDONT, 86) +
                      cmd(kWONT, 31) + cmd(kWILL, 24)));
  for (const std::string_view answer : {"XTERM", "XTERM"}) {
    ASSERT_EQ(c->ReadExact(kTtypeSend.size()), kTtypeSend);
    ASSERT_TRUE(c->Send(ttypeIs(answer)));
  }
  const auto greeting = c->ReadUntil(std::string(kPrompt) + kIAC + '\xf9');
  ASSERT_TRUE(greeting);
  EXPECT_NE(greeting->find("\x1b[32mMor"), std::string::npos);
  ASSERT_TRUE(server.WaitForLog("terminal XTERM;"));
}

}  // namespace
}  // namespace morvane::e2e
