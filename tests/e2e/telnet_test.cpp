// Telnet on the wire, against the real server: what a negotiating client sees with
// negotiation off (its offers refused, its commands never in a line) and with it on.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "e2e/dialogue.h"
#include "e2e/harness.h"
#include "support/inflater.h"
#include "utils/text/colorize.h"
#include "utils/text/fold.h"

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
  ASSERT_TRUE(CreateAccountFromId(*c, "ann@example.com", "sesame-open", "Ann"));
  ASSERT_TRUE(c->SendLine("1"));
  ASSERT_TRUE(c->ReadReply());

  // Commands inside a line, split across writes, never reach the line; IAC IAC is 255.
  ASSERT_TRUE(c->Send(std::string("say a") + kIAC + kWILL));
  ASSERT_TRUE(c->ReadFor(100ms).empty());
  ASSERT_TRUE(c->Send(std::string("\x1f") + "b" + kIAC + kSB + "\x1f" + "\0\x50\0\x18"s + kIAC +
                      kSE + "c\r\n"));
  ASSERT_EQ(c->ReadExact(3), cmd(kDONT, 31));
  ASSERT_TRUE(Expect(*c, "[YELLOW]You say: abc"));

  // A 255 before a byte that is no command is typed text (it goes back doubled, as this
  // peer speaks Telnet), and IAC SB of an option never agreed holds no line back.
  ASSERT_TRUE(
      c->Send("say a\xff"
              "bc\r\n"));
  ASSERT_TRUE(Expect(*c,
                     "[YELLOW]You say: a\xff\xff"
                     "bc"));
  ASSERT_TRUE(c->Send("say end\xff\nsay next\n"));
  ASSERT_TRUE(Expect(*c, "[YELLOW]You say: end\xff\xff"));
  ASSERT_TRUE(Expect(*c, "[YELLOW]You say: next"));
  ASSERT_TRUE(c->Send("say \xff\xfa\nsay heard\n"));
  ASSERT_TRUE(Expect(*c, "[YELLOW]You say: \xff\xff\xfa"));
  ASSERT_TRUE(Expect(*c, "[YELLOW]You say: heard"));
}

// --- Negotiation on --------------------------------------------------------------

constexpr char kGA = '\xf9';

ServerOptions negotiating() {
  ServerOptions o;
  o.files["world.mrj"] = std::string(kHallAndYard);
  o.extra = {{"Telnet.Negotiate", "on"}, {"Mssp.Contact", "admin@example.com"}};
  return o;
}

const std::string kOffers = cmd(kWILL, 25) + cmd(kWILL, 70) + cmd(kWILL, 201) + cmd(kWILL, 86) +
                            cmd(kDO, 31) + cmd(kDO, 24);

std::string subneg(int option, std::string_view payload) {
  return std::string{kIAC, kSB, static_cast<char>(option)} + std::string(payload) + kIAC + kSE;
}

// Reads one message ending in the prompt and the mark after it.
std::optional<std::string> message(Client& c, char mark) {
  return c.ReadUntil(std::string(kPrompt) + kIAC + mark);
}

// The subnegotiations of `option` in `bytes`, payloads with IAC IAC undone.
std::vector<std::string> subnegotiations(std::string_view bytes, int option) {
  std::vector<std::string> out;
  const std::string start{kIAC, kSB, static_cast<char>(option)};
  for (std::size_t at = bytes.find(start); at != std::string_view::npos;
       at = bytes.find(start, at + 1)) {
    std::string payload;
    for (std::size_t i = at + 3; i + 1 < bytes.size(); ++i) {
      if (bytes[i] == kIAC && bytes[i + 1] == kSE) break;
      if (bytes[i] == kIAC && bytes[i + 1] == kIAC) ++i;
      payload.push_back(bytes[i]);
    }
    out.push_back(payload);
  }
  return out;
}

// Opens a connection and answers the server's offers with `answer`; returns the greeting
// (the banner and the account question, the mark after them).
std::unique_ptr<Client> opened(Server& server, const std::string& answer, char mark) {
  auto c = server.Connect();
  EXPECT_EQ(c->ReadExact(kOffers.size()), kOffers);
  EXPECT_TRUE(c->Send(answer));
  EXPECT_TRUE(message(*c, mark));
  return c;
}

// Every "\n" as "\r\n".
std::string crlf(std::string_view s) {
  std::string out;
  for (const char ch : s) {
    if (ch == '\n') out += '\r';
    out += ch;
  }
  return out;
}

// What inetutils telnet answers: no to the MUD options, its window size, and yes to the
// echo when it comes.
const std::string kTelnetAnswer = cmd(kDONT, 25) + cmd(kDONT, 70) + cmd(kDONT, 201) +
                                  cmd(kDONT, 86) + cmd(kWILL, 31) +
                                  subneg(31, std::string("\0\x50\0\x18", 4)) + cmd(kWONT, 24);

TEST(TelnetTest, ANegotiatingClientCreatesAnAccountWithHiddenPasswords) {
  Server server(negotiating());
  ASSERT_TRUE(server.Start());
  auto c = opened(server, kTelnetAnswer, kGA);
  ASSERT_TRUE(c->SendLine(""));
  ASSERT_EQ(message(*c, kGA), Wire(AccountIntro()) + kIAC + kGA);
  // The echo goes off just before the password question, and the client agrees.
  ASSERT_TRUE(c->SendLine("ann@example.com"));
  ASSERT_EQ(c->ReadExact(3), cmd(kWILL, 1));
  ASSERT_TRUE(c->Send(cmd(kDO, 1)));
  ASSERT_EQ(message(*c, kGA), Wire(PasswordIntro()) + kIAC + kGA);
  // A hidden line too long: its line end is sent too, before the notice.
  ASSERT_TRUE(c->SendLine(std::string(300, 'x')));
  ASSERT_EQ(message(*c, kGA),
            "\r\n" + Wire("[RED]That line was too long and was ignored.") + kIAC + kGA);
  // Each hidden line's end is sent for the client, which did not show it; the echo stays
  // off for the verification.
  ASSERT_TRUE(c->SendLine("sesame-open"));
  ASSERT_EQ(message(*c, kGA), "\r\n" + Wire(kVerifyQuestion) + kIAC + kGA);
  ASSERT_TRUE(c->SendLine("sesame-open"));
  // The echo comes back before the answer to the last hidden line.
  ASSERT_EQ(message(*c, kGA), "\r\n" + cmd(kWONT, 1) + Wire(NameIntro()) + kIAC + kGA);
  ASSERT_TRUE(c->Send(cmd(kDONT, 1)));
  ASSERT_TRUE(c->SendLine("Ann"));
  ASSERT_EQ(message(*c, kGA), Wire(kGenderQuestion) + kIAC + kGA);
  ASSERT_TRUE(c->SendLine("f"));
  ASSERT_EQ(message(*c, kGA), Wire(kMenu) + kIAC + kGA);
  ASSERT_TRUE(c->SendLine("1"));
  ASSERT_TRUE(message(*c, kGA));
  // Nothing stray: the next reply is exactly the look.
  ASSERT_TRUE(c->SendLine("look"));
  ASSERT_EQ(message(*c, kGA),
            Wire(Look("Great Hall", "A draughty hall.", "[CYAN]You can see exits: [YELLOW]East")) +
                kIAC + kGA);
  ASSERT_TRUE(server.WaitForLog("Telnet for: "));
  EXPECT_EQ(server.CountLog("NAWS 80x24"), 1u);
  EXPECT_EQ(server.Log().find("sesame-open"), std::string::npos);
}

TEST(TelnetTest, AClientThatRefusesEverythingGetsThePlainDialogue) {
  Server server(negotiating());
  ASSERT_TRUE(server.Start());
  const std::string refuseAll = cmd(kDONT, 25) + cmd(kDONT, 70) + cmd(kDONT, 201) + cmd(kDONT, 86) +
                                cmd(kWONT, 31) + cmd(kWONT, 24);
  auto c = opened(server, refuseAll, kGA);
  ASSERT_TRUE(c->SendLine("ann@example.com"));
  ASSERT_EQ(c->ReadExact(3), cmd(kWILL, 1));
  ASSERT_TRUE(c->Send(cmd(kDONT, 1)));
  ASSERT_EQ(message(*c, kGA), Wire(kPasswordQuestion) + kIAC + kGA);
  // The client echoes the password itself: no line end from the server, and the echo
  // is not asked for again.
  ASSERT_TRUE(c->SendLine("wrong password"));
  ASSERT_EQ(message(*c, kGA), Wire(Join({kIncorrect, kAccountQuestion})) + kIAC + kGA);
  ASSERT_TRUE(c->SendLine("ann@example.com"));
  ASSERT_EQ(message(*c, kGA), Wire(kPasswordQuestion) + kIAC + kGA);
  ASSERT_TRUE(server.WaitForLog("Telnet for: "));
  EXPECT_EQ(server.CountLog(": none"), 1u);
}

// Sends `line` and expects `markup` as one message with the mark after it. The echo is
// refused whenever the server offers it, so no other bytes come between.
::testing::AssertionResult step(Client& c, std::string_view line, std::string_view markup) {
  if (!c.SendLine(line)) return ::testing::AssertionFailure() << "send failed";
  std::optional<std::string> got = message(c, kGA);
  if (got && got->starts_with(cmd(kWILL, 1))) {
    c.Send(cmd(kDONT, 1));
    got->erase(0, 3);
  }
  const std::string want = Wire(markup) + kIAC + kGA;
  if (got == want) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "after " << testing::PrintToString(std::string(line)) << "\n  got      "
         << testing::PrintToString(got) << "\n  expected " << testing::PrintToString(want);
}

// Creates the account of Ann on an opened connection and enters the game; the look that
// follows is left unread.
::testing::AssertionResult enterAsAnn(Client& c) {
  if (auto r = step(c, "", AccountIntro()); !r) return r;
  if (auto r = step(c, "ann@example.com", PasswordIntro()); !r) return r;
  if (auto r = step(c, "sesame-open", kVerifyQuestion); !r) return r;
  if (auto r = step(c, "sesame-open", NameIntro()); !r) return r;
  if (auto r = step(c, "Ann", kGenderQuestion); !r) return r;
  if (auto r = step(c, "f", kMenu); !r) return r;
  return c.SendLine("1") ? ::testing::AssertionSuccess() : ::testing::AssertionFailure();
}

const std::string kRefuseMud =
    cmd(kDONT, 25) + cmd(kDONT, 70) + cmd(kDONT, 201) + cmd(kDONT, 86) + cmd(kWONT, 24);

TEST(TelnetTest, WindowWidthFoldsMessagesFromTheNextOne) {
  Server server(negotiating());
  ASSERT_TRUE(server.Start());
  auto c =
      opened(server, kRefuseMud + cmd(kWILL, 31) + subneg(31, std::string("\0\x50\0\x18", 4)), kGA);
  ASSERT_TRUE(enterAsAnn(*c));
  ASSERT_TRUE(message(*c, kGA));
  const std::string words =
      "the quick brown fox jumps over the lazy dog while the lantern burns low in the old inn";
  auto said = [&](std::size_t width) {
    return crlf(text::Fold(text::Colorize("\x1b[37m[YELLOW]You say: " + words + "\x1b[35m\n>"),
                           width)) +
           kIAC + kGA;
  };
  ASSERT_TRUE(c->Send(subneg(31, std::string("\0\x28\0\x18", 4)) + "say " + words + "\r\n"));
  const auto at40 = message(*c, kGA);
  ASSERT_EQ(at40, said(40));
  EXPECT_GE(std::count(at40->begin(), at40->end(), '\n'), 3);
  // A resize takes effect from the next message.
  ASSERT_TRUE(c->Send(subneg(31, std::string("\0\x84\0\x18", 4)) + "say " + words + "\r\n"));
  ASSERT_EQ(message(*c, kGA), said(132));
}

// The status table counts the players in the world: the entry point hands the client
// the player list's count.
TEST(TelnetTest, MsspCountsThePlayersInTheWorld) {
  ServerOptions o;
  o.files["world.mrj"] = std::string(kHallAndYard);
  o.extra = {{"Mssp.Contact", "admin@example.com"}};
  Server server(o);
  ASSERT_TRUE(server.Start());
  auto ann = Entered(server, "Ann");
  auto crawler = server.Connect();
  ASSERT_TRUE(crawler->ReadUntil(std::string(kPrompt)));
  ASSERT_TRUE(crawler->SendLine("mssp-request"));
  const auto reply = crawler->ReadUntil("MSSP-REPLY-END\r\n");
  ASSERT_TRUE(reply);
  EXPECT_NE(reply->find("\r\nPLAYERS\t1\r\n"), std::string::npos) << *reply;
}

TEST(TelnetTest, MsspGivesTheStatusTable) {
  Server server(negotiating());
  ASSERT_TRUE(server.Start());
  const auto before = std::chrono::system_clock::now();
  auto c = opened(server, cmd(kDO, 70), kGA);
  const auto table = c->ReadUntil(std::string{kIAC, kSE});
  ASSERT_TRUE(table);
  const auto payloads = subnegotiations(*table, 70);
  ASSERT_EQ(payloads.size(), 1u);
  // VAR name (VAL value)*
  std::map<std::string, std::vector<std::string>> vars;
  std::string var;
  std::size_t i = 0;
  const std::string& p = payloads[0];
  while (i < p.size()) {
    ASSERT_EQ(p[i], '\1');
    const std::size_t val = p.find('\2', i);
    ASSERT_NE(val, std::string::npos);
    var = p.substr(i + 1, val - i - 1);
    i = val;
    while (i < p.size() && p[i] == '\2') {
      const std::size_t next = p.find_first_of("\1\2", i + 1);
      vars[var].push_back(
          p.substr(i + 1, next == std::string::npos ? std::string::npos : next - i - 1));
      i = next == std::string::npos ? p.size() : next;
    }
  }
  EXPECT_EQ(vars["NAME"], std::vector<std::string>{"Morvane"});
  EXPECT_EQ(vars["PLAYERS"], std::vector<std::string>{"0"});
  EXPECT_EQ(vars["PORT"], std::vector<std::string>{std::to_string(server.Port())});
  EXPECT_EQ(vars["CONTACT"], std::vector<std::string>{"admin@example.com"});
  ASSERT_EQ(vars["CODEBASE"].size(), 1u);
  EXPECT_TRUE(vars["CODEBASE"][0].starts_with("Morvane"));
  ASSERT_EQ(vars["UPTIME"].size(), 1u);
  const long long started = std::stoll(vars["UPTIME"][0]);
  const long long now =
      std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count();
  EXPECT_LE(started, now + 1);
  EXPECT_GT(started, now - 60);
}

TEST(TelnetTest, GmcpRoomInfoFollowsTheRoomTheMapperSees) {
  Server server(negotiating());
  ASSERT_TRUE(server.Start());
  auto c = opened(server, kRefuseMud.substr(0, 6) + cmd(kDO, 201) + cmd(kDONT, 86), kGA);
  ASSERT_TRUE(c->Send(subneg(201, R"(Core.Hello {"client":"Test","version":"1"})")));
  ASSERT_TRUE(enterAsAnn(*c));
  ASSERT_TRUE(message(*c, kGA));
  auto gmcp = [&](std::string_view name) -> nlohmann::json {
    const auto got = c->ReadUntil(std::string(name));
    if (!got) return nullptr;
    const auto rest = c->ReadUntil(std::string{kIAC, kSE});
    if (!rest) return nullptr;
    return nlohmann::json::parse(rest->substr(1, rest->size() - 3), nullptr, false);
  };
  EXPECT_EQ(gmcp("Char.Name"), nlohmann::json({{"name", "Ann"}, {"fullname", "Ann"}}));
  const nlohmann::json hall = gmcp("Room.Info");
  ASSERT_TRUE(hall.is_object());
  EXPECT_EQ(hall["name"], "Great Hall");
  EXPECT_EQ(hall["area"], "world");
  EXPECT_EQ(gmcp("Room.Players"), nlohmann::json::parse(R"([{"name":"Ann"}])"));
  ASSERT_TRUE(c->SendLine("e"));
  ASSERT_TRUE(message(*c, kGA));
  const nlohmann::json yard = gmcp("Room.Info");
  ASSERT_TRUE(yard.is_object());
  EXPECT_EQ(yard["name"], "Yard");
  EXPECT_EQ(hall["exits"], nlohmann::json({{"e", yard["num"]}}));
  EXPECT_EQ(yard["exits"], nlohmann::json({{"w", hall["num"]}}));
  c->Close();
  ASSERT_TRUE(server.WaitForLog("client Test 1"));
}

// Reads of 50 ms until what the compressed stream must hold has come: kTimeout in all.
constexpr int kReads = kTimeout / 50ms;

TEST(TelnetTest, Mccp2CompressesEverythingAfterItsStart) {
  Server server(negotiating());
  ASSERT_TRUE(server.Start());
  auto c = opened(server, kRefuseMud.substr(0, 9) + cmd(kDO, 86) + cmd(kWONT, 31), kGA);
  ASSERT_EQ(c->ReadExact(5), subneg(86, ""));
  test::Inflater z;
  auto expect = [&](std::string_view line, const std::string& want) -> ::testing::AssertionResult {
    if (!c->SendLine(line)) return ::testing::AssertionFailure() << "send";
    z.out.clear();
    for (int i = 0; i < kReads && z.out.size() < want.size(); ++i) {
      if (!z.Feed(c->ReadFor(50ms))) return ::testing::AssertionFailure() << "bad stream";
    }
    if (z.out == want) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << testing::PrintToString(z.out) << " != " << testing::PrintToString(want);
  };
  ASSERT_TRUE(expect("", Wire(AccountIntro()) + kIAC + kGA));
  ASSERT_TRUE(expect("ann@example.com", cmd(kWILL, 1) + Wire(PasswordIntro()) + kIAC + kGA));
  // The goodbye ends the stream before the close.
  ASSERT_TRUE(c->Send(cmd(kDONT, 1)));
  ASSERT_TRUE(c->SendLine("sesame-open"));
  ASSERT_TRUE(c->SendLine("other-password"));
  for (int i = 0; i < kReads && z.out.find("Passwords do not match") == std::string::npos; ++i) {
    ASSERT_TRUE(z.Feed(c->ReadFor(50ms)));
  }
  EXPECT_NE(z.out.find("Passwords do not match"), std::string::npos);
  EXPECT_FALSE(z.ended);
  // The goodbye ends the stream whole before the close.
  for (const char* line : {"sesame-open", "sesame-open", "Ann", "f", "3"}) {
    ASSERT_TRUE(c->SendLine(line));
  }
  std::string all = z.out;
  for (int i = 0; i < kReads && !z.ended; ++i) {
    z.out.clear();
    ASSERT_TRUE(z.Feed(c->ReadFor(50ms)));
    all += z.out;
  }
  EXPECT_TRUE(z.ended);
  EXPECT_NE(all.find("Bye Bye"), std::string::npos);
}

}  // namespace
}  // namespace morvane::e2e
