// What players with a screen reader, MUD clients and listing crawlers get, against the
// real server: the terminal type asked to its third answer, output without colour or
// prompt, out-of-band data for mappers and chat windows, the status table as text.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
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
constexpr char kGA = '\xf9';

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
// With account creation's screen-reader question on, such a client is not asked it.
TEST(AccessTest, MttsScreenReaderBitMakesTheFirstMessagePlain) {
  for (const bool ask : {false, true}) {
    SCOPED_TRACE(ask ? "with the screen-reader question" : "without the question");
    ServerOptions o = mtts();
    if (ask) o.extra.push_back({"Account.Ask.ScreenReader", "on"});
    Server server(o);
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
    EXPECT_EQ(server.CountLog("terminal MUDLET, ANSI-TRUECOLOR, MTTS 65 (ANSI, screen reader)"),
              1u);

    // The dialogue goes on in the same plain form.
    ASSERT_TRUE(c->SendLine(""));
    const auto intro = c->ReadUntil(std::string("\r\n>") + kIAC + kEOR);
    ASSERT_TRUE(intro);
    EXPECT_EQ(*intro, plainWire(AccountIntro()) + kIAC + kEOR);
  }
}

// A client that says it has a screen reader through NEW-ENVIRON gets the same: the banner
// plain, the screen-reader question not asked, its variables on the Telnet line.
TEST(AccessTest, NewEnvironScreenReaderMakesTheFirstMessagePlain) {
  ServerOptions o = mtts();
  o.extra.push_back({"Telnet.NewEnviron", "on"});
  o.extra.push_back({"Account.Ask.ScreenReader", "on"});
  Server server(o);
  ASSERT_TRUE(server.Start());
  auto c = server.Connect();
  ASSERT_EQ(c->ReadExact(kOffers.size() + 3), kOffers + cmd(kDO, 39));
  ASSERT_TRUE(c->Send(cmd(kDONT, 25) + cmd(kDONT, 70) + cmd(kDONT, 201) + cmd(kDONT, 86) +
                      cmd(kWONT, 31) + cmd(kWONT, 24) + cmd(kWILL, 39)));
  const std::string var(1, '\0');
  const std::string send =
      subneg(39, "\x01" + var + "CLIENT_NAME" + var + "CLIENT_VERSION" + var + "TERMINAL_TYPE" +
                     var + "MTTS" + var + "CHARSET" + var + "SCREEN_READER");
  ASSERT_EQ(c->ReadExact(send.size()), send);
  // IS, a VAR and a USERVAR, each with its VALUE.
  ASSERT_TRUE(
      c->Send(subneg(39, var + var + "CLIENT_NAME\x01Mudlet" + "\x03SCREEN_READER\x01" + "1")));
  const auto greeting = c->ReadUntil(std::string("\r\n>") + kIAC + kGA);
  ASSERT_TRUE(greeting);
  EXPECT_EQ(greeting->find('\x1b'), std::string::npos);
  ASSERT_TRUE(server.WaitForLog("Telnet for: "));
  EXPECT_EQ(server.CountLog("NEW-ENVIRON; environ CLIENT_NAME=Mudlet, SCREEN_READER=1; via"), 1u);
  ASSERT_TRUE(c->SendLine(""));
  const auto intro = c->ReadUntil(std::string("\r\n>") + kIAC + kGA);
  ASSERT_TRUE(intro);
  EXPECT_EQ(*intro, plainWire(AccountIntro()) + kIAC + kGA);
}

// A negotiating client that refuses every offer (so its prompts carry GA), whose new
// character `name` has entered the game; what came with entering has been read.
std::unique_ptr<Client> gaPlayer(Server& server, const std::string& name) {
  auto c = server.Connect();
  const std::string end = std::string("\r\n>") + kIAC + kGA;
  EXPECT_TRUE(c->ReadUntil(cmd(kDO, 24)));
  EXPECT_TRUE(c->Send(cmd(kDONT, 25) + cmd(kDONT, 70) + cmd(kDONT, 201) + cmd(kDONT, 86) +
                      cmd(kWONT, 31) + cmd(kWONT, 24) + cmd(kWONT, 39)));
  EXPECT_TRUE(c->ReadUntil(end));
  for (const std::string& line :
       {std::string(), name + "@example.com", std::string("sesame-open-wide"),
        std::string("sesame-open-wide"), name, std::string("f"), std::string("1")}) {
    EXPECT_TRUE(c->SendLine(line));
    EXPECT_TRUE(c->ReadUntil(end)) << line;
  }
  return c;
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

// --- Player options ----------------------------------------------------------------

ServerOptions withOptions() {
  ServerOptions o;
  o.files["world.mrj"] = std::string(kHallAndYard);
  o.extra = {{"Player.Options", "on"}};
  return o;
}

// Reads one message of a player without the prompt's colour: up to the bare prompt.
std::optional<std::string> plainReply(Client& c) { return c.ReadUntil("\r\n>"); }

// Colour off: not one escape byte reaches the player, neither in its own replies nor in
// what others say or do around it; colour on brings the codes back.
TEST(AccessTest, ColourOffSendsNoEscapeByteAtAll) {
  Server server(withOptions());
  ASSERT_TRUE(server.Start());
  auto ann = Entered(server, "Ann");
  auto bob = Entered(server, "Bob");
  ASSERT_TRUE(ann->ReadReply());  // Bob's arrival
  ASSERT_TRUE(ann->SendLine("options colour off"));
  ASSERT_EQ(plainReply(*ann), plainWire("Colour is now off."));
  ASSERT_TRUE(ann->SendLine("look"));
  ASSERT_EQ(plainReply(*ann),
            plainWire(Look("Great Hall", "A draughty hall.",
                           "[CYAN]You can see exits: [YELLOW]East", "You can see Bob here.")));
  ASSERT_TRUE(bob->SendLine("say hello"));
  ASSERT_TRUE(bob->ReadReply());
  ASSERT_EQ(plainReply(*ann), plainWire("\n[CYAN]Bob says: hello"));
  ASSERT_TRUE(bob->SendLine("xyzzy"));
  ASSERT_TRUE(bob->ReadReply());
  ASSERT_TRUE(ann->SendLine("xyzzy"));
  ASSERT_EQ(plainReply(*ann), plainWire("[RED]Eh?"));
  ASSERT_TRUE(ann->SendLine("options colour on"));
  ASSERT_TRUE(Expect(*ann, "Colour is now on."));
}

TEST(AccessTest, PromptOffEndsEachMessageAtALineEnd) {
  Server server(withOptions());
  ASSERT_TRUE(server.Start());
  auto ann = Entered(server, "Ann");
  ASSERT_TRUE(ann->SendLine("options prompt off"));
  ASSERT_EQ(ann->ReadUntil("off.\r\n"), Wire("The prompt is now off.", "\n"));
  ASSERT_TRUE(ann->SendLine("exits"));
  ASSERT_EQ(ann->ReadUntil("East\r\n"), Wire("[CYAN]You can see exits: [YELLOW]East", "\n"));
  EXPECT_TRUE(ann->ReadFor(100ms).empty());
}

// Screen-reader mode: no colour, and the exits one a line.
TEST(AccessTest, ScreenReaderModeIsPlainAndLinear) {
  Server server(withOptions());
  ASSERT_TRUE(server.Start());
  auto ann = Entered(server, "Ann");
  ASSERT_TRUE(ann->SendLine("options screenreader on"));
  ASSERT_EQ(plainReply(*ann),
            plainWire("Screen-reader mode is now on: no colour, and lists one item a line."));
  ASSERT_TRUE(ann->SendLine("look"));
  ASSERT_EQ(plainReply(*ann),
            plainWire("Great Hall\nA draughty hall.\nYou can see exits:\nEast\n"));
  ASSERT_TRUE(ann->SendLine("east"));
  ASSERT_EQ(plainReply(*ann), plainWire("Yard\nA muddy yard.\nYou can see exits:\nWest\n"));
  ASSERT_TRUE(ann->SendLine("options"));
  ASSERT_EQ(plainReply(*ann),
            plainWire("Your options:\n  colour on\n  prompt on\n  screenreader on\n  width auto\n"
                      "Type OPTIONS, a name and a value to change one, for example: OPTIONS "
                      "colour off"));
}

// Every list a screen-reader user reads goes one item a line, without the padding that
// lines up columns; the same lists stay as they were for everyone else (the community
// and command tests hold their bytes).
TEST(AccessTest, ScreenReaderListsGoOneItemALine) {
  ServerOptions o = withOptions();
  o.files["help.mrj"] =
      "%%\n    Type: help\n    Name: SAY, '\n Aliases: SAY '\n Summary: talk to the room\n\n"
      "SAY and what you want to say.\n%%\n    Type: help\n    Name: HELP, ?\n Aliases: HELP ?\n"
      " Summary: this list\n\nHELP and a command.\n%%\n";
  for (const auto& kv :
       std::vector<std::pair<std::string, std::string>>{{"Game.Talk", "on"},
                                                        {"Game.Help", "on"},
                                                        {"Game.Community", "on"},
                                                        {"Game.WhoAtLogin", "on"},
                                                        {"Telnet.Negotiate", "on"},
                                                        {"Telnet.NewEnviron", "on"},
                                                        {"Telnet.Greeting.Wait", "5s"}}) {
    o.extra.push_back(kv);
  }
  Server server(o);
  ASSERT_TRUE(server.Start());
  auto ann = gaPlayer(server, "Ann");
  auto bob = gaPlayer(server, "Bob");
  auto cid = gaPlayer(server, "Cid");
  const std::string end = std::string("\r\n>") + kIAC + kGA;
  ASSERT_TRUE(ann->SendLine("options screenreader on"));
  ASSERT_TRUE(ann->ReadUntil("line.\r\n>" + std::string{kIAC, kGA}));
  ann->ReadFor(100ms);  // the others' arrivals
  ASSERT_TRUE(ann->SendLine("ignore bob"));
  ASSERT_TRUE(ann->ReadUntil(end));
  ASSERT_TRUE(ann->SendLine("ignore cid"));
  ASSERT_TRUE(ann->ReadUntil(end));
  const std::pair<const char*, const char*> cases[] = {
      {"ignore", "You are ignoring:\nBOB\nCID"},
      {"help",
       "Commands (type HELP and a command to read more):\nSAY, ' - talk to the room\nHELP, ? - "
       "this list"},
      {"exits", "You can see exits:\nEast"},
  };
  for (const auto& [line, want] : cases) {
    SCOPED_TRACE(line);
    ASSERT_TRUE(ann->SendLine(line));
    EXPECT_EQ(ann->ReadUntil(end), plainWire(want) + kIAC + kGA);
  }

  // WHO at the account question, for a client that said it has a screen reader.
  auto guest = server.Connect();
  ASSERT_TRUE(guest->ReadExact(kOffers.size() + 3));
  ASSERT_TRUE(guest->Send(cmd(kDONT, 25) + cmd(kDONT, 70) + cmd(kDONT, 201) + cmd(kDONT, 86) +
                          cmd(kWONT, 31) + cmd(kWONT, 24) + cmd(kWILL, 39)));
  ASSERT_TRUE(guest->ReadUntil("SCREEN_READER" + std::string{kIAC, kSE}));
  ASSERT_TRUE(guest->Send(subneg(39, std::string(2, '\0') + "SCREEN_READER\x01" + "1")));
  ASSERT_TRUE(guest->ReadUntil(end));
  ASSERT_TRUE(guest->SendLine("who"));
  EXPECT_EQ(
      guest->ReadUntil(end),
      plainWire(Join({"[YELLOW]In the world now:\nAnn\nBob\nCid", kAccountQuestion})) + kIAC + kGA);
}

TEST(AccessTest, WidthFoldsAtTheChosenColumn) {
  Server server(withOptions());
  ASSERT_TRUE(server.Start());
  auto ann = Entered(server, "Ann");
  ASSERT_TRUE(ann->SendLine("options width 30"));
  ASSERT_EQ(ann->ReadReply(), Wire("Messages now wrap at 30\ncolumns."));
  const std::string words = "the quick brown fox jumps over the lazy dog by the inn";
  ASSERT_TRUE(ann->SendLine("say " + words));
  ASSERT_EQ(
      ann->ReadReply(),
      crlf(text::Fold(text::Colorize("\x1b[37m[YELLOW]You say: " + words + "\x1b[35m\n>"), 30)));
  ASSERT_TRUE(ann->SendLine("options width auto"));
  ASSERT_TRUE(Expect(*ann, "Messages now wrap at your window's width."));
}

TEST(AccessTest, OptionsRefusesWhatItDoesNotKnow) {
  Server server(withOptions());
  ASSERT_TRUE(server.Start());
  auto ann = Entered(server, "Ann");
  const std::pair<const char*, const char*> cases[] = {
      {"options sparkle on",
       "[RED]There is no option called sparkle. The options are colour, prompt, screenreader "
       "and width."},
      {"options colour maybe", "[RED]Please give on or off after colour."},
      {"options prompt", "[RED]Please give on or off after prompt."},
      {"options width 10",
       "[RED]The width must be a number from 20 to 250, or auto for your window's width."},
      {"options width wide",
       "[RED]The width must be a number from 20 to 250, or auto for your window's width."},
  };
  for (const auto& [line, answer] : cases) {
    ASSERT_TRUE(Say(*ann, line, answer)) << line;
  }
}

TEST(AccessTest, WithoutTheSettingOptionsIsUnknown) {
  ServerOptions o = withOptions();
  o.extra.clear();
  Server server(o);
  ASSERT_TRUE(server.Start());
  auto ann = Entered(server, "Ann");
  ASSERT_TRUE(Say(*ann, "options colour off", "[RED]Eh?"));
}

// With a state store the options are the account's: they come back on the next login.
TEST(AccessTest, OptionsFollowTheAccountWithAStateStore) {
  ServerOptions o = withOptions();
  o.extra.push_back({"State.File", "state.db"});
  Server server(o);
  ASSERT_TRUE(server.Start());
  {
    auto ann = Entered(server, "Ann");
    ASSERT_TRUE(ann->SendLine("options colour off"));
    ASSERT_TRUE(plainReply(*ann));
    ASSERT_TRUE(ann->SendLine("quit"));
    ASSERT_TRUE(ann->ReadUntil("3 - Quit\r\n"));
  }
  // The account is free again once the server has seen the connection go.
  ASSERT_TRUE(server.WaitForLog("Logout: "));
  auto again = Greeted(server);
  ASSERT_TRUE(Login(*again, "Ann@example.com", "sesame-open-wide", "Ann"));
  ASSERT_TRUE(again->SendLine("1"));
  const auto look = plainReply(*again);
  ASSERT_TRUE(look);
  EXPECT_EQ(look->find('\x1b'), std::string::npos);
  EXPECT_NE(look->find("Great Hall"), std::string::npos);
}

// --- The screen-reader question at account creation --------------------------------

constexpr std::string_view kScreenReaderQuestion =
    "Do you use a screen reader? Please type yes or no:";
constexpr std::string_view kScreenReaderOn =
    "Screen-reader mode is now on: no colour, and lists one item a line.";

ServerOptions asking(bool store) {
  ServerOptions o;
  o.files["world.mrj"] = std::string(kHallAndYard);
  o.extra = {{"Account.Ask.ScreenReader", "on"}};
  if (store) o.extra.push_back({"State.File", "state.db"});
  return o;
}

// ENTER at the account question asks first, in plain words, whether the player uses a
// screen reader. Yes makes the rest of the dialogue plain at once, no keeps its colour,
// anything else asks again.
TEST(AccessTest, AccountCreationAsksAboutAScreenReaderFirst) {
  Server server(asking(false));
  ASSERT_TRUE(server.Start());
  {
    auto c = Greeted(server);
    ASSERT_TRUE(Say(*c, "", kScreenReaderQuestion));
    ASSERT_TRUE(Say(*c, "", Join({"[RED]Please type yes or no.", kScreenReaderQuestion})));
    ASSERT_TRUE(
        Say(*c, "yes please", Join({"[RED]Please type yes or no.", kScreenReaderQuestion})));
  }
  for (const char* yes : {"yes", "Y"}) {
    SCOPED_TRACE(yes);
    auto c = Greeted(server);
    ASSERT_TRUE(Say(*c, "", kScreenReaderQuestion));
    ASSERT_TRUE(c->SendLine(yes));
    ASSERT_EQ(plainReply(*c), plainWire(Join({kScreenReaderOn, AccountIntro()})));
    ASSERT_TRUE(c->SendLine(std::string("Ann") + yes + "@example.com"));
    ASSERT_EQ(plainReply(*c), plainWire(PasswordIntro()));
  }
  for (const char* no : {"no", "N"}) {
    SCOPED_TRACE(no);
    auto c = Greeted(server);
    ASSERT_TRUE(Say(*c, "", kScreenReaderQuestion));
    ASSERT_TRUE(Say(*c, no, AccountIntro()));
    ASSERT_TRUE(Say(*c, std::string("Bob") + no + "@example.com", PasswordIntro()));
  }
}

// The question comes once a connection: after a deleted character, a new account on the
// same connection starts at the account ID.
TEST(AccessTest, TheScreenReaderQuestionComesOnceAConnection) {
  ServerOptions o = asking(false);
  o.extra.push_back({"Game.Community", "on"});
  Server server(o);
  ASSERT_TRUE(server.Start());
  auto c = Greeted(server);
  ASSERT_TRUE(Say(*c, "", kScreenReaderQuestion));
  ASSERT_TRUE(Say(*c, "no", AccountIntro()));
  ASSERT_TRUE(CreateAccountFromId(*c, "Ann@example.com", "sesame-open-wide", "Ann"));
  ASSERT_TRUE(c->SendLine("1"));
  ASSERT_TRUE(c->ReadReply());
  ASSERT_TRUE(c->SendLine("delete"));
  ASSERT_TRUE(c->ReadReply());
  ASSERT_TRUE(c->SendLine("sesame-open-wide"));
  ASSERT_TRUE(c->ReadUntil("create a new account:" + std::string(kPrompt)));
  ASSERT_TRUE(Say(*c, "", AccountIntro()));
}

// With a state store a yes is the account's: its next visit enters the world in
// screen-reader mode; a no stores nothing, so the default (colour) stays.
TEST(AccessTest, TheScreenReaderAnswerFollowsTheAccount) {
  Server server(asking(true));
  ASSERT_TRUE(server.Start());
  struct Case {
    const char* name;
    const char* answer;
    bool plain;
  };
  std::size_t logouts = 0;
  for (const Case& k : {Case{"Ann", "yes", true}, Case{"Bob", "no", false}}) {
    SCOPED_TRACE(k.answer);
    const std::string id = std::string(k.name) + "@example.com";
    {
      auto c = Greeted(server);
      ASSERT_TRUE(Say(*c, "", kScreenReaderQuestion));
      ASSERT_TRUE(c->SendLine(k.answer));
      ASSERT_TRUE(c->ReadUntil("\r\n>"));
      for (const std::string_view line :
           {std::string_view(id), std::string_view("sesame-open-wide"),
            std::string_view("sesame-open-wide"), std::string_view(k.name)}) {
        ASSERT_TRUE(c->SendLine(line));
        ASSERT_TRUE(c->ReadUntil("\r\n>")) << line;
      }
      ASSERT_TRUE(c->SendLine("f"));
      ASSERT_TRUE(c->ReadUntil(" - Quit\r\n"));
    }
    // The account is free again once the server has seen the connection go.
    ASSERT_TRUE(server.WaitForLog("Logout: ", kTimeout, ++logouts));
    auto again = Greeted(server);
    ASSERT_TRUE(Login(*again, id, "sesame-open-wide", k.name));
    ASSERT_TRUE(again->SendLine("1"));
    const auto look = again->ReadUntil("\r\n>");
    ASSERT_TRUE(look);
    EXPECT_NE(look->find("Great Hall"), std::string::npos) << *look;
    EXPECT_EQ(look->find('\x1b') == std::string::npos, k.plain) << *look;
    ++logouts;
  }
}

// --- MSSP as text ------------------------------------------------------------------

// A crawler's "mssp-request" at the account question gets the status table as text,
// with negotiation off or on, once MSSP settings are set; the dialogue stays at the
// account question. Without them the line is an account ID as any other.
TEST(AccessTest, MsspRequestGetsTheStatusTableAsText) {
  for (const bool negotiate : {false, true}) {
    SCOPED_TRACE(negotiate ? "negotiating" : "plain");
    ServerOptions o;
    o.files["world.mrj"] = std::string(kBareHall);
    o.extra = {{"Mssp.Contact", "admin@example.com"}, {"Mssp.Hostname", "mud.example.org"}};
    if (negotiate) o.extra.push_back({"Telnet.Negotiate", "on"});
    Server server(o);
    ASSERT_TRUE(server.Start());
    auto c = server.Connect();
    ASSERT_TRUE(c->ReadUntil(std::string(kPrompt)));
    if (negotiate) {
      ASSERT_TRUE(c->ReadUntil(std::string{kIAC, '\xf9'}));  // the go-ahead after the prompt
    }
    ASSERT_TRUE(c->SendLine("mssp-request"));
    const auto reply = c->ReadUntil("MSSP-REPLY-END\r\n");
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->starts_with("\r\nMSSP-REPLY-START\r\n")) << *reply;
    for (const char* line :
         {"\r\nNAME\tMorvane\r\n", "\r\nPLAYERS\t0\r\n", "\r\nCONTACT\tadmin@example.com\r\n",
          "\r\nHOSTNAME\tmud.example.org\r\n"}) {
      EXPECT_NE(reply->find(line), std::string::npos) << line;
    }
    EXPECT_EQ(reply->find('\x1b'), std::string::npos);
    ASSERT_TRUE(server.WaitForLog("MSSP request as text from: "));
    // Still at the account question.
    ASSERT_TRUE(c->SendLine(""));
    const auto intro = c->ReadUntil(std::string(kPrompt));
    ASSERT_TRUE(intro);
    EXPECT_NE(intro->find("Enter your new account ID:"), std::string::npos);
  }
  Server plain(ServerOptions{});
  ASSERT_TRUE(plain.Start());
  auto c = Greeted(plain);
  ASSERT_TRUE(Say(*c, "mssp-request", kPasswordQuestion));
}

// --- GMCP for chat windows and mappers ---------------------------------------------

ServerOptions gmcp(bool extras) {
  ServerOptions o;
  o.files["world.mrj"] = std::string(kHallAndYard);
  o.extra = {{"Telnet.Negotiate", "on"}, {"Game.Talk", "on"}};
  if (extras) {
    o.extra.push_back({"Gmcp.Extras", "on"});
    o.extra.push_back({"Gmcp.Client.Gui", "https://example.org/morvane.mpackage"});
  }
  return o;
}

// A client that takes GMCP only, whose new character `name` has entered the game; what
// came with entering has been read, up to `until`.
std::unique_ptr<Client> gmcpPlayer(Server& server, const std::string& name,
                                   const std::string& until) {
  auto c = server.Connect();
  EXPECT_EQ(c->ReadExact(kOffers.size()), kOffers);
  EXPECT_TRUE(c->Send(cmd(kDONT, 25) + cmd(kDONT, 70) + cmd(kDO, 201) + cmd(kDONT, 86) +
                      cmd(kWONT, 31) + cmd(kWONT, 24)));
  const std::string end = std::string(kPrompt) + kIAC + kGA;
  EXPECT_TRUE(c->ReadUntil(end));
  for (const std::string& line :
       {std::string(), name + "@example.com", std::string("sesame-open-wide"),
        std::string("sesame-open-wide"), name, std::string("f")}) {
    EXPECT_TRUE(c->SendLine(line));
    EXPECT_TRUE(c->ReadUntil(end)) << line;
  }
  EXPECT_TRUE(c->SendLine("1"));
  EXPECT_TRUE(c->ReadUntil(until));
  return c;
}

std::string gmcpMessage(std::string_view payload) { return subneg(201, payload); }
std::string channelText(std::string_view channel, std::string_view talker, std::string_view text) {
  return gmcpMessage("Comm.Channel.Text {\"channel\":\"" + std::string(channel) +
                     "\",\"talker\":\"" + std::string(talker) + "\",\"text\":\"" +
                     std::string(text) + "\"}");
}

// The others in a room hear of arrivals and departures; every talk verb comes with its
// text for chat windows, to the hearers and to the talker; Client.GUI names the package.
TEST(AccessTest, GmcpFollowsOthersAndTalk) {
  Server server(gmcp(true));
  ASSERT_TRUE(server.Start());
  const std::string gui = gmcpMessage(
      "Client.GUI {\"url\":\"https://example.org/morvane.mpackage\",\"version\":\"1\"}");
  auto ann = gmcpPlayer(server, "Ann", gui);
  auto bob = gmcpPlayer(server, "Bob", "Room.Players");
  ASSERT_TRUE(
      ann->ReadUntil(gmcpMessage("Room.AddPlayer {\"fullname\":\"Bob\",\"name\":\"Bob\"}")));
  ASSERT_TRUE(bob->SendLine("east"));
  ASSERT_TRUE(ann->ReadUntil(gmcpMessage("Room.RemovePlayer \"Bob\"")));
  ASSERT_TRUE(bob->SendLine("west"));
  ASSERT_TRUE(
      ann->ReadUntil(gmcpMessage("Room.AddPlayer {\"fullname\":\"Bob\",\"name\":\"Bob\"}")));

  struct Case {
    const char* line;
    const char* channel;
    const char* heard;
    const char* said;
  };
  const Case cases[] = {
      {"say hello there", "say", "Bob says: hello there", "You say: hello there"},
      {"emote waves", "emote", "Bob waves", "You emote: Bob waves"},
      {"shout fire", "shout", "Bob shouts: fire", "You shout: fire"},
      {"tell ann psst", "tell", "Bob tells you: psst", "You tell Ann: psst"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ASSERT_TRUE(bob->SendLine(c.line));
    ASSERT_TRUE(ann->ReadUntil(channelText(c.channel, "Bob", c.heard)));
    ASSERT_TRUE(bob->ReadUntil(channelText(c.channel, "Bob", c.said)));
  }
  ASSERT_TRUE(bob->SendLine("quit"));
  ASSERT_TRUE(ann->ReadUntil(gmcpMessage("Room.RemovePlayer \"Bob\"")));
}

TEST(AccessTest, WithoutGmcpExtrasNeitherArrivalsNorTalkAreSent) {
  Server server(gmcp(false));
  ASSERT_TRUE(server.Start());
  auto ann = gmcpPlayer(server, "Ann", "Room.Players");
  auto bob = gmcpPlayer(server, "Bob", "Room.Players");
  ASSERT_TRUE(bob->SendLine("say hi"));
  ASSERT_TRUE(ann->ReadUntil("Bob says: hi"));
  const std::string more = ann->ReadFor(200ms);
  for (const std::string& seen : {more, bob->ReadFor(200ms)}) {
    EXPECT_EQ(seen.find("Room.AddPlayer"), std::string::npos);
    EXPECT_EQ(seen.find("Comm.Channel"), std::string::npos);
    EXPECT_EQ(seen.find("Client.GUI"), std::string::npos);
  }
}

}  // namespace
}  // namespace morvane::e2e
