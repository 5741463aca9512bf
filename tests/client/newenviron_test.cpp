/*
 * Checks both directions of the NEW-ENVIRON payload: Send builds a request for a list of names,
 * and Parse turns a peer's answer into variables whose value is optional. Payloads are written
 * with readable characters, which bytes() maps to control bytes on the way in and, where needed,
 * on the expected side. Parse reports no error: what is malformed or out of bounds is left out,
 * and the rest is kept.
 */
#include "client/newenviron.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morvane::client::newenviron {
namespace {

// Payload bytes written readably: $ VAR, & USERVAR, = VALUE, ~ ESC; ! IS, ? INFO, ^ SEND.
std::string bytes(std::string_view readable) {
  // The seven characters mapped here cannot stand for themselves in a payload.
  std::string out;
  for (const char c : readable) {
    switch (c) {
      case '$':
        out += kVar;
        break;
      case '&':
        out += kUserVar;
        break;
      case '=':
        out += kValue;
        break;
      case '~':
        out += kEsc;
        break;
      case '!':
        out += kIs;
        break;
      case '?':
        out += kInfo;
        break;
      case '^':
        out += kSend;
        break;
      default:
        out += c;
    }
  }
  return out;
}

TEST(NewEnvironTest, SendAsksForEachNameAsAVariable) {
  const std::string_view names[] = {"CLIENT_NAME", "MTTS"};
  EXPECT_EQ(Send(names), bytes("^$CLIENT_NAME$MTTS"));
  // A byte that would end the name is escaped.
  const std::string odd = bytes("A=B");
  // The array holds views, so the string they look at needs a name of its own to outlive the call
  // to Send.
  const std::string_view oddNames[] = {odd};
  EXPECT_EQ(Send(oddNames), bytes("^$A~=B"));
}

TEST(NewEnvironTest, ParseTakesWhatIsWellFormedWithinItsBounds) {
  const std::string longName(kMaxName + 1, 'X');
  const std::string longValue(kMaxValue + 1, 'x');
  const std::string fitting(kMaxValue, 'x');
  // All of these share the name "n", so the case also shows that repeated names stay separate
  // entries. The last four exceed the bound and are not expected.
  std::string many = "!";
  std::vector<Variable> first;
  for (std::size_t i = 0; i < kMaxVariables + 4; ++i) {
    many += "$n=" + std::to_string(i);
    if (i < kMaxVariables) first.push_back({"n", std::to_string(i)});
  }

  struct Case {
    const char* what;
    std::string payload;  // readable, see bytes()
    std::vector<Variable> want;
  };
  // An absent value (nullopt) differs from an empty one: "$CHARSET" has no VALUE byte, while
  // "$TERM=" has one with nothing after it. In "x~=y~~z~$" each ESC is removed and the byte after
  // it is taken as plain text.
  const Case cases[] = {
      {"well formed",
       "!$CLIENT_NAME=Mudlet$CLIENT_VERSION=4.17",
       {{"CLIENT_NAME", "Mudlet"}, {"CLIENT_VERSION", "4.17"}}},
      {"a user variable, in INFO", "?&SCREEN_READER=1", {{"SCREEN_READER", "1"}}},
      {"a name without a value is undefined",
       "!$CHARSET$MTTS=65",
       {{"CHARSET", std::nullopt}, {"MTTS", "65"}}},
      {"an empty value is a value", "!$TERM=", {{"TERM", ""}}},
      {"escaped bytes belong to the value",
       "!$a=x~=y~~z~$",
       {{"a", "x" + bytes("=") + "y" + bytes("~") + "z" + bytes("$")}}},
      {"an escaped name", "!$a~$b=1", {{"a" + bytes("$") + "b", "1"}}},
      {"cut after an escape", "!$a=1~", {{"a", "1"}}},
      {"cut after VALUE", "!$a=", {{"a", ""}}},
      {"cut inside the name", "!$cli", {{"cli", std::nullopt}}},
      {"a name too long is dropped, the next kept", "!$" + longName + "=1$b=2", {{"b", "2"}}},
      {"a value too long is dropped, the next kept", "!$a=" + longValue + "$b=2", {{"b", "2"}}},
      {"a value at the bound is kept", "!$a=" + fitting, {{"a", fitting}}},
      {"bytes before the first variable are skipped", "!junk=more$a=1", {{"a", "1"}}},
      {"a second VALUE ends the value", "!$a=1=2", {{"a", "1"}}},
      {"at most so many variables", many, first},
      {"SEND from the peer is no answer", "^$a=1", {}},
      {"an empty payload", "", {}},
      {"IS alone", "!", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Parse(bytes(c.payload)), c.want) << c.what;
  }
}

}  // namespace
}  // namespace morvane::client::newenviron
