// Telnet on the wire, against the real server: what a negotiating client sees with
// negotiation off (its offers refused, its commands never in a line) and with it on.

#include <gtest/gtest.h>

#include <string>

#include "e2e/dialogue.h"
#include "e2e/harness.h"

namespace morvane::e2e {
namespace {

using namespace std::string_literals;

constexpr char kIAC = '\xff';
constexpr char kWILL = '\xfb';
constexpr char kWONT = '\xfc';
constexpr char kDO = '\xfd';
constexpr char kDONT = '\xfe';
constexpr char kSB = '\xfa';
constexpr char kSE = '\xf0';

std::string cmd(char verb, int option) { return {kIAC, verb, static_cast<char>(option)}; }

ServerOptions hall() {
  ServerOptions o;
  o.files["world.mrj"] = std::string(kBareHall);
  return o;
}

// What inetutils telnet offers at connect when it negotiates.
const std::string kTelnetOpening = cmd(kDO, 3) + cmd(kWILL, 24) + cmd(kWILL, 31) + cmd(kWILL, 32) +
                                   cmd(kWILL, 33) + cmd(kWILL, 34) + cmd(kWILL, 39) + cmd(kDO, 5) +
                                   cmd(kWILL, 35);

TEST(TelnetTest, NegotiationOffRefusesOffersOnceAndKeepsTheDialogue) {
  Server server(hall());
  ASSERT_TRUE(server.Start());
  auto c = Greeted(server);
  // The opening offers arrive before ENTER; ENTER must start account creation.
  ASSERT_TRUE(c->Send(kTelnetOpening + "\r\n"));
  const std::string refusals = cmd(kWONT, 3) + cmd(kDONT, 24) + cmd(kDONT, 31) + cmd(kDONT, 32) +
                               cmd(kDONT, 33) + cmd(kDONT, 34) + cmd(kDONT, 39) + cmd(kWONT, 5) +
                               cmd(kDONT, 35);
  ASSERT_EQ(c->ReadExact(refusals.size()), refusals);
  ASSERT_TRUE(Expect(*c, AccountIntro()));
  // The client acknowledging the refusals gets no answer: nothing but the next reply.
  ASSERT_TRUE(c->Send(cmd(kWONT, 24) + cmd(kDONT, 3)));
  ASSERT_TRUE(Say(*c, "ann@example.com", PasswordIntro()));
  ASSERT_TRUE(Say(*c, "sesame-open", kVerifyQuestion));
  ASSERT_TRUE(Say(*c, "sesame-open", NameIntro()));
  ASSERT_TRUE(Say(*c, "Ann", kGenderQuestion));
  ASSERT_TRUE(Say(*c, "f", kMenu));
  ASSERT_TRUE(c->SendLine("1"));
  ASSERT_TRUE(c->ReadReply());

  // Commands inside a line, split across writes, never reach the line; IAC IAC is 255.
  ASSERT_TRUE(c->Send(std::string("say a") + kIAC + kWILL));
  ASSERT_TRUE(c->ReadFor(100ms).empty());
  ASSERT_TRUE(c->Send(std::string("\x1f") + "b" + kIAC + kSB + "\x1f" + "\0\x50\0\x18"s + kIAC +
                      kSE + "c\r\n"));
  ASSERT_EQ(c->ReadExact(3), cmd(kDONT, 31));
  ASSERT_TRUE(Expect(*c, "[YELLOW]You say: abc"));
}

}  // namespace
}  // namespace morvane::e2e
