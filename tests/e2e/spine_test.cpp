// The server over TCP: the greeting, line cutting, the input buffer limit, independent
// clients, the end of a connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "e2e/harness.h"
#include "utils/text/format.h"

namespace morvane::e2e {
namespace {

const std::string kAccountQ =
    Wire("Please enter your account ID or just press [CYAN]ENTER[WHITE] to create a new account:");
const std::string kPasswordQ =
    Wire("Enter character's password or just press [CYAN]ENTER[WHITE] to abort:");
const std::string kRefused = Wire(
    "[RED]Account or password is incorrect. Please try again.[WHITE]\n"
    "Please enter your account ID or just press [CYAN]ENTER[WHITE] to create a new account:");

// The local port of a connected socket.
int localPort(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

class SpineTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.Start()); }

  // A client that has read its greeting and stands at the account question.
  std::unique_ptr<Client> connect() {
    auto c = server_.Connect();
    EXPECT_TRUE(c->Connected());
    EXPECT_TRUE(c->ReadReply().has_value()) << "no greeting; log:\n" << server_.Log();
    return c;
  }

  // Sends `bytes` and checks that exactly `want` comes back: the replies, and then, for
  // an empty line at the password question, the account question (which shows that
  // nothing else was sent in between).
  void expectExchange(Client& c, const std::string& bytes, const std::string& want) {
    ASSERT_TRUE(c.Send(bytes));
    const auto got = c.ReadExact(want.size());
    ASSERT_TRUE(got.has_value()) << "got only " << text::Quote(c.Pending());
    EXPECT_EQ(*got, want) << text::Quote(*got);
  }

  Server server_;
};

TEST_F(SpineTest, GreetingComesBeforeAnyInput) {
  auto c = server_.Connect();
  ASSERT_TRUE(c->Connected());
  const auto greeting = c->ReadReply();
  ASSERT_TRUE(greeting.has_value()) << server_.Log();
  EXPECT_EQ(greeting->rfind("\x1b[37m\r\n\r\n\x1b[32mMor\x1b[37mvane", 0), 0u)
      << text::Quote(*greeting);
  const std::string tail = "\r\n" + kAccountQ.substr(5);  // the question after the join
  ASSERT_GT(greeting->size(), tail.size());
  EXPECT_EQ(greeting->substr(greeting->size() - tail.size()), tail);
  for (std::size_t i = 0; i < greeting->size(); ++i) {
    if ((*greeting)[i] == '\n') {
      ASSERT_GT(i, 0u);
      EXPECT_EQ((*greeting)[i - 1], '\r') << "bare line feed at " << i;
    }
  }
  EXPECT_EQ(c->Pending(), "");
  // The listener logged the client before the greeting went out.
  EXPECT_GE(
      server_.CountLog("Connection from: 127.0.0.1:" + std::to_string(localPort(c->Fd())) + "\n"),
      1u);
}

TEST_F(SpineTest, LinesAreCutAndTrailingWhiteSpaceRemoved) {
  auto c = connect();
  // At the password question a line of white space is empty (back to the account
  // question, no message), and QUIT with trailing white space is QUIT (no answer).
  expectExchange(*c, "someone\r\n", kPasswordQ);
  expectExchange(*c, " \t\r\n", kAccountQ);
  expectExchange(*c, "someone \t\r\n", kPasswordQ);
  expectExchange(*c, "QUIT \t\r\n\r\n", kAccountQ);
  // Leading white space stays: "  QUIT" is a password.
  expectExchange(*c, "someone\r\n", kPasswordQ);
  expectExchange(*c, "  QUIT\r\n", kRefused);
  // Two lines in one packet are two lines, in order.
  expectExchange(*c, "someone\r\nsecret\r\n", kPasswordQ + kRefused);
  // A line in two packets is one line.
  expectExchange(*c, "someone\n", kPasswordQ);
  ASSERT_TRUE(c->Send("QU"));
  EXPECT_EQ(c->ReadFor(100ms), "");
  expectExchange(*c, "IT\r\n\n", kAccountQ);
}

// Regression: a line too long lost only its first 256 bytes and its tail arrived as a
// line of its own. Now the whole line is ignored, and the player is told once.
TEST_F(SpineTest, ALineTooLongIsIgnoredWhole) {
  const std::string tooLong = Wire("[RED]That line was too long and was ignored.");
  auto c = connect();
  // 254 characters and the line feed fit.
  expectExchange(*c, std::string(254, 'x') + "\n", kPasswordQ);
  // 300 bytes at once, ending in QUIT and blanks: nothing of it is taken as a line.
  const std::string line = std::string(256, 'y') + "QUIT" + std::string(39, ' ') + "\n";
  ASSERT_EQ(line.size(), 300u);
  expectExchange(*c, line, tooLong);
  expectExchange(*c, "\n", kAccountQ);
  // 255 characters and a line feed, and a line of 3000 over several packets.
  expectExchange(*c, std::string(255, 'z') + "\n", tooLong);
  ASSERT_TRUE(c->Send(std::string(1000, 'e')));
  EXPECT_EQ(c->ReadReply(), tooLong);
  ASSERT_TRUE(c->Send(std::string(1000, 'e')));
  ASSERT_TRUE(c->Send(std::string(1000, 'e') + "\n"));
  EXPECT_EQ(c->ReadFor(200ms), "");  // told once, when the line began
  // Lines before and after one too long, all in one packet, are all taken.
  ASSERT_TRUE(c->Send("someone\n" + std::string(300, 'w') + "\n\n"));
  EXPECT_EQ(c->ReadReply(), kPasswordQ);
  EXPECT_EQ(c->ReadReply(), tooLong);
  EXPECT_EQ(c->ReadReply(), kAccountQ);
}

TEST_F(SpineTest, ClientsAreServedIndependently) {
  auto quiet = connect();
  ASSERT_TRUE(quiet->Send("half a li"));  // and nothing more for now
  auto busy = connect();
  expectExchange(*busy, "someone\r\n", kPasswordQ);
  expectExchange(*busy, "secret\r\n", kRefused);
  EXPECT_EQ(quiet->ReadFor(50ms), "");
  expectExchange(*quiet, "ne\r\n", kPasswordQ);
}

TEST_F(SpineTest, ClientClosingItsSideEndsTheConnection) {
  auto c = connect();
  const std::string name = "127.0.0.1:" + std::to_string(localPort(c->Fd()));
  c->HalfClose();
  EXPECT_EQ(c->ReadToEnd(), "") << "nothing more is sent";
  EXPECT_TRUE(c->Ended());
  const std::string comms = "Comms error for: " + name + ", EOF\n";
  const std::string closed = "Clean player exit, socket closed for: " + name + "\n";
  ASSERT_TRUE(server_.WaitForLog(closed)) << server_.Log();
  const std::string log = server_.Log();
  ASSERT_NE(log.find(comms), std::string::npos) << log;
  EXPECT_LT(log.find(comms), log.find(closed));
}

// A peer that resets while replies are on their way: the writes fail, and the server
// goes on serving others.
TEST_F(SpineTest, ResetPeerDoesNotStopTheServer) {
  for (int i = 0; i < 20; ++i) {
    auto c = server_.Connect();
    ASSERT_TRUE(c->Connected());
    std::string burst;
    for (int j = 0; j < 50; ++j) burst += "someone\nsecret\n";
    c->Send(burst.substr(0, 200));
    c->Abort();
  }
  ASSERT_TRUE(server_.WaitForLog("Clean player exit", kTimeout, 20)) << server_.Log();
  EXPECT_TRUE(server_.Running());
  auto c = connect();
  expectExchange(*c, "someone\n", kPasswordQ);
}

// Leaving from the menu: the goodbye with the bare prompt, then the close. Lines sent
// behind the 3 in the same packet are not processed.
TEST_F(SpineTest, QuitEndsWithTheGoodbye) {
  auto c = connect();
  // Create an account to reach the menu; the dialogue's texts are tested elsewhere.
  for (const char* line :
       {"", "spine@example.com", "a long password", "a long password", "Spine", "f"}) {
    ASSERT_TRUE(c->SendLine(line));
    ASSERT_TRUE(c->ReadReply().has_value()) << line << ": " << text::Quote(c->Pending());
  }
  const std::string name = "127.0.0.1:" + std::to_string(localPort(c->Fd()));
  ASSERT_TRUE(c->Send("3\r\nsomeone\r\n\r\n"));
  EXPECT_EQ(c->ReadToEnd(), Wire("[YELLOW]Bye Bye[WHITE]\n", "\n"));
  EXPECT_TRUE(c->Ended());
  ASSERT_TRUE(server_.WaitForLog("Clean player exit, socket closed for: " + name + "\n"))
      << server_.Log();
  const std::string log = server_.Log();
  EXPECT_NE(log.find("Logout: " + name + "\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("Comms error for: " + name), std::string::npos) << log;
}

}  // namespace
}  // namespace morvane::e2e
