/*
 * Feeds a Driver one line at a time and compares what reaches its sender with exact texts, colour
 * tags such as [CYAN] still unexpanded. Driver::New already sends the banner and first question,
 * so the tests that are not about the banner empty the sender before they compare. Each test or
 * case declares its sender before its driver, so the driver is destroyed first. Typed lines go in
 * through Process, while the last test calls Respond and flush directly to show how several
 * replies become one message.
 */
#include "driver/driver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/recording_sender.h"

namespace morvane::driver {
namespace {

const std::string kAccountQuestion =
    "Please enter your account ID or just press [CYAN]ENTER[WHITE] to create a new account:";
const std::string kPasswordQuestion =
    "Enter character's password or just press [CYAN]ENTER[WHITE] to abort:";
const std::string kIncorrect = "[RED]Account or password is incorrect. Please try again.";

using Texts = std::vector<std::string>;

TEST(DriverTest, NewSendsBannerAndAccountQuestionAsOneMessage) {
  test::RecordingSender s;
  auto d = Driver::New(s, "127.0.0.1:1");
  const auto sent = s.Messages();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].args.empty());
  const std::string& text = sent[0].format;
  // The banner is whatever precedes this tail. The tail begins with the same "[WHITE]\n" that
  // flush puts between two replies.
  const std::string tail = "[WHITE]\n" + kAccountQuestion;
  // Fatal, because the unsigned subtraction below would wrap on a shorter text and substr would
  // throw.
  ASSERT_GT(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  const std::string banner = text.substr(0, text.size() - tail.size());

  // Two empty lines, a title starting with the server's name split green and white, an
  // empty line, four motto lines, three line feeds.
  EXPECT_EQ(banner.rfind("\n\n[GREEN]Mor[WHITE]vane ", 0), 0u) << banner;
  // The search starts at 2 to skip the two leading line feeds, so it finds the one that ends the
  // title.
  const std::size_t titleEnd = banner.find('\n', 2);
  EXPECT_NE(banner.find("Copyright", 2), std::string::npos);
  EXPECT_LT(banner.find("Copyright", 2), titleEnd);
  EXPECT_EQ(banner.substr(titleEnd, 2), "\n\n");
  std::size_t at = titleEnd + 2;
  for (int i = 0; i < 4; ++i) {
    // Four spaces and the seven characters of [GREEN] make 11. [WHITE] must then start at offset
    // 12, which leaves exactly one green byte, at offset 11.
    EXPECT_EQ(banner.substr(at, 11), "    [GREEN]") << "motto line " << i;
    EXPECT_EQ(banner.substr(at + 12, 7), "[WHITE]") << "motto line " << i;
    at = banner.find('\n', at) + 1;
  }
  // Stepping back one includes the line feed that ends the fourth motto line, so it counts as the
  // first of the three.
  EXPECT_EQ(banner.substr(at - 1), "\n\n\n");
  EXPECT_FALSE(d->IsQuitting());
}

TEST(DriverTest, LoginDialogue) {
  struct Case {
    const char* name;
    Texts lines;
    Texts want;  // messages sent for the last line
  };
  const Case cases[] = {
      {"an ID asks for the password", {"someone"}, {kPasswordQuestion}},
      {"ENTER at the password aborts silently", {"someone", ""}, {kAccountQuestion}},
      {"QUIT at the password sends nothing", {"someone", "QUIT"}, {}},
      {"the password question stays after QUIT", {"someone", "QUIT", ""}, {kAccountQuestion}},
      {"quit in lower case is a password",
       {"someone", "quit"},
       {kIncorrect + "[WHITE]\n" + kAccountQuestion}},
      {"an unknown account is refused",
       {"someone", "secret password"},
       {kIncorrect + "[WHITE]\n" + kAccountQuestion}},
      {"the account question follows a refusal",
       {"someone", "secret", "again"},
       {kPasswordQuestion}},
  };
  for (const auto& c : cases) {
    test::RecordingSender s;
    auto d = Driver::New(s, "127.0.0.1:1");
    for (const auto& line : c.lines) {
      // Emptied before each line, so the final Take holds only the answer to the last one; the
      // first pass discards the banner.
      s.Take();
      d->Process(line);
    }
    EXPECT_EQ(s.Take(), c.want) << c.name;
    // Holds for the QUIT cases too: at the password question QUIT does not end the connection.
    EXPECT_FALSE(d->IsQuitting()) << c.name;
  }
}

// A sender that keeps one transcript of the messages (their last line) and the echo
// changes, in the order they came.
class EchoTranscript : public sender::Interface {
 public:
  std::string Prompt(std::string p) override { return p; }
  void Send(std::string_view format, std::span<const text::Arg>) override {
    // Keeping only the text after the last line feed reduces a refusal joined to the account
    // question to the question alone. A message without a line feed is kept whole.
    const std::size_t lf = format.rfind('\n');
    events.emplace_back(lf == std::string_view::npos ? format : format.substr(lf + 1));
  }
  using sender::Interface::Send;
  void End() override {}
  void Echo(bool on) override { events.emplace_back(on ? "<echo on>" : "<echo off>"); }
  // One list for both kinds of event, so a test can check that echo goes off before the password
  // question and on before the answer.
  Texts events;
};

TEST(DriverTest, EchoIsOffExactlyWhilePasswordsAreTyped) {
  const std::string kNewPassword = "Enter a password for your account:";
  const std::string kVerify = "Please verify your password by entering it again:";
  const std::string kName = "Enter a name for your character:";
  struct Case {
    const char* name;
    Texts lines;
    Texts want;  // the transcript after the banner
  };
  // In the creation case "short" brings the password question back and "not the same" restarts it
  // from the verify step. Neither adds an echo event, so seven lines give nine events with a
  // single off and a single on.
  const Case cases[] = {
      {"login: off for the password, on before the answer",
       {"someone", "QUIT", "wrong password"},
       {"<echo off>", kPasswordQuestion, "<echo on>", kAccountQuestion}},
      {"login: ENTER at the password shows again",
       {"someone", ""},
       {"<echo off>", kPasswordQuestion, "<echo on>", kAccountQuestion}},
      {"creation: password and verify stay hidden together, a retry too",
       {"", "someone@example.com", "short", "long enough!", "not the same", "long enough!",
        "long enough!"},
       {"Enter your new account ID:", "<echo off>", kNewPassword, kNewPassword, kVerify,
        kNewPassword, kVerify, "<echo on>", kName}},
  };
  for (const auto& c : cases) {
    EchoTranscript s;
    auto d = Driver::New(s, "127.0.0.1:1");
    s.events.clear();
    for (const auto& line : c.lines) d->Process(line);
    EXPECT_EQ(s.events, c.want) << c.name;
  }
}

TEST(DriverTest, FlushJoinsRepliesAndTheirArgumentsIntoOneSend) {
  test::RecordingSender s;
  auto d = Driver::New(s, "127.0.0.1:1");
  s.Take();

  d->flush();
  EXPECT_TRUE(s.Messages().empty()) << "nothing pending sends nothing";

  // Arguments are joined in reply order, so 3, 10 and "Ann" line up with %d, %d and %s in the
  // combined format.
  d->Respond("[RED]You only entered %d characters, minimum length is %d characters.", {3, 10});
  d->Respond("Hello %s", {"Ann"});
  d->Respond("[GREEN]done");
  d->flush();
  const auto sent = s.Messages();
  ASSERT_EQ(sent.size(), 1u);
  // The separator stands only between replies: three replies, two separators, none after "done".
  EXPECT_EQ(sent[0].format,
            "[RED]You only entered %d characters, minimum length is %d characters.[WHITE]\n"
            "Hello %s[WHITE]\n[GREEN]done");
  ASSERT_EQ(sent[0].args.size(), 3u);
  EXPECT_EQ(sent[0].args[0].AsSigned(), 3);
  EXPECT_EQ(sent[0].args[1].AsSigned(), 10);
  EXPECT_EQ(sent[0].args[2].AsText(), "Ann");

  // The buffer starts empty again.
  s.Take();
  d->Respond("again");
  d->flush();
  EXPECT_EQ(s.Take(), Texts{"again"});
}

}  // namespace
}  // namespace morvane::driver
