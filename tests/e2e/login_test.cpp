// Logging in, creating accounts and the menu, over TCP against the real server.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "e2e/dialogue.h"
#include "e2e/harness.h"
#include "entities/mobile/player/playerfile.h"
#include "utils/recordjar/recordjar.h"

namespace morvane::e2e {
namespace {

namespace fs = std::filesystem;

// One start location, so that entering the game shows a known place.
constexpr std::string_view kWorld =
    "%%\n"
    "  Ref: HALL\n"
    " Type: start\n"
    " Name: Great Hall\n"
    "\n"
    "A draughty hall.\n"
    "%%\n";

ServerOptions withWorld() {
  ServerOptions o;
  o.files["world.mrj"] = std::string(kWorld);
  return o;
}

const std::string kHallAlone =
    Look("Great Hall", "A draughty hall.", "[CYAN]You can see no immediate exits from here.");

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

fs::path playerFile(Server& s, std::string_view id) {
  return s.Dir() / "players" / (player::HashAccount(id) + ".mrj");
}

TEST(LoginTest, CreatedAccountLogsInOnALaterConnection) {
  Server server(withWorld());
  ASSERT_TRUE(server.Start());
  {
    auto c = Greeted(server);
    ASSERT_TRUE(CreateAccount(*c, "ann@example.com", "sesame-open", "Ann"));
    ASSERT_TRUE(server.WaitForLog("Successful login: "));
    c->Close();
    ASSERT_TRUE(server.WaitForLog("Logout: "));
  }
  // The file is named by the hash of the ID and holds its eight fields; neither the ID
  // nor the password appears in it or in the log.
  const fs::path file = playerFile(server, "ann@example.com");
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::others_all, fs::perms::none);
  const recordjar::ReadResult read = recordjar::ReadString(readFile(file));
  ASSERT_EQ(read.jar.size(), 1u);
  const recordjar::Record& r = read.jar[0];
  EXPECT_EQ(r.size(), 8u);
  EXPECT_EQ(r.at("type"), "PLAYER");
  EXPECT_EQ(r.at("ref"), "PLAYER");
  EXPECT_EQ(r.at("account"), player::HashAccount("ann@example.com"));
  EXPECT_EQ(r.at("password").size(), 88u);
  EXPECT_EQ(r.at("salt").size(), 10u);
  EXPECT_EQ(r.at("name"), "Ann");
  EXPECT_EQ(r.at("gender"), "FEMALE");
  EXPECT_NE(r.at("created").find(" UTC"), std::string::npos);
  for (const std::string secret : {"ann@example.com", "sesame-open"}) {
    EXPECT_EQ(readFile(file).find(secret), std::string::npos);
    EXPECT_EQ(server.Log().find(secret), std::string::npos);
  }

  auto again = Greeted(server);
  EXPECT_TRUE(Login(*again, "ann@example.com", "sesame-open", "Ann"));
}

TEST(LoginTest, WrongPasswordAndUnknownAccountGetTheSameAnswer) {
  Server server(withWorld());
  ASSERT_TRUE(server.Start());
  auto c = Greeted(server);
  ASSERT_TRUE(CreateAccount(*c, "bob@example.com", "hunter2hunter2", "Bob", "m"));
  c->Close();
  ASSERT_TRUE(server.WaitForLog("Logout: "));

  auto d = Greeted(server);
  const std::string again = Join({kIncorrect, kAccountQuestion});
  ASSERT_TRUE(Say(*d, "bob@example.com", kPasswordQuestion));
  EXPECT_TRUE(Say(*d, "Hunter2hunter2", again));
  ASSERT_TRUE(Say(*d, "nobody@example.com", kPasswordQuestion));
  EXPECT_TRUE(Say(*d, "hunter2hunter2", again));
  // ENTER at the password question goes back to the account question without a word.
  ASSERT_TRUE(Say(*d, "bob@example.com", kPasswordQuestion));
  EXPECT_TRUE(Say(*d, "", kAccountQuestion));
  // QUIT is no password: nothing at all comes back and the question stays in force.
  ASSERT_TRUE(Say(*d, "bob@example.com", kPasswordQuestion));
  ASSERT_TRUE(d->SendLine("QUIT"));
  EXPECT_EQ(d->ReadFor(300ms), "");
  EXPECT_TRUE(Say(*d, "hunter2hunter2",
                  Join({"[GREEN]A loud voice booms 'You have been brought back Bob'.", kMenu})));
}

TEST(LoginTest, DamagedPlayerFileIsAnsweredWithTheApology) {
  // The password matches, but the file holds no player under the ref PLAYER; another
  // holds no record at all.
  const player::PasswordHash h = player::HashPassword("right-password");
  ServerOptions o = withWorld();
  Server server(o);
  std::ofstream(playerFile(server, "odd@example.com"))
      << "Type: player\nRef: other\nName: Odd\nAccount: " << player::HashAccount("odd@example.com")
      << "\nPassword: " << h.hash << "\nSalt: " << h.salt << "\n%%\n";
  std::ofstream(playerFile(server, "empty@example.com")) << "";
  ASSERT_TRUE(server.Start());

  const std::string apology =
      Join({"[RED]An embarrassed sounding little voice squeaks 'Sorry... there seems to be a "
            "problem restoring you. Please contact the MUD Admin staff.",
            kAccountQuestion});
  auto c = Greeted(server);
  ASSERT_TRUE(Say(*c, "odd@example.com", kPasswordQuestion));
  EXPECT_TRUE(Say(*c, "right-password", apology));
  EXPECT_TRUE(server.WaitForLog("Error loading player: "));
  ASSERT_TRUE(Say(*c, "empty@example.com", kPasswordQuestion));
  EXPECT_TRUE(Say(*c, "anything at all", apology));
  // The log shows neither the hash nor the salt.
  EXPECT_EQ(server.Log().find(h.hash), std::string::npos);
  EXPECT_EQ(server.Log().find(h.salt), std::string::npos);
}

TEST(LoginTest, DuplicateLoginIsRefusedWhileTheFirstStays) {
  Server server(withWorld());
  ASSERT_TRUE(server.Start());
  auto first = Greeted(server);
  ASSERT_TRUE(CreateAccount(*first, "cat@example.com", "whiskers-42", "Cat"));

  const std::string refused = Join({kAlreadyLoggedIn, kAccountQuestion});
  auto second = Greeted(server);
  ASSERT_TRUE(Say(*second, "cat@example.com", kPasswordQuestion));
  EXPECT_TRUE(Say(*second, "whiskers-42", refused));
  // The log names the second client by its address.
  sockaddr_in local{};
  socklen_t len = sizeof local;
  ASSERT_EQ(::getsockname(second->Fd(), reinterpret_cast<sockaddr*>(&local), &len), 0);
  EXPECT_TRUE(
      server.WaitForLog("Duplicate login: 127.0.0.1:" + std::to_string(ntohs(local.sin_port))));
  second->Close();
  // The refused connection ends; it held no login, so it releases none.
  ASSERT_TRUE(server.WaitForLog("Comms error for: "));

  // The first login is still in force: another attempt is refused too, and the first
  // connection still plays.
  auto third = Greeted(server);
  ASSERT_TRUE(Say(*third, "cat@example.com", kPasswordQuestion));
  EXPECT_TRUE(Say(*third, "whiskers-42", refused));
  EXPECT_EQ(server.CountLog("Logout: "), 0u);
  EXPECT_TRUE(Say(*first, "2", Join({"[YELLOW]Latest news is - we have no news...", kMenu})));

  // Once the first leaves, the account logs in at once.
  ASSERT_TRUE(first->SendLine("3"));
  first->ReadToEnd();
  ASSERT_TRUE(server.WaitForLog("Logout: "));
  EXPECT_TRUE(Login(*third, "cat@example.com", "whiskers-42", "Cat"));
}

TEST(LoginTest, MenuOptions) {
  Server server(withWorld());
  ASSERT_TRUE(server.Start());
  auto c = Greeted(server);
  ASSERT_TRUE(CreateAccount(*c, "dan@example.com", "letmein-please", "Dan", "Male"));

  const std::string invalid = Join({"[RED]Invalid option selected.", kMenu});
  EXPECT_TRUE(Say(*c, "2", Join({"[YELLOW]Latest news is - we have no news...", kMenu})));
  EXPECT_TRUE(Say(
      *c, "42",
      Join({"[YELLOW]You have found a backdoor! Unfortunatly someone has locked it ;)", kMenu})));
  for (const char* line : {"4", "x", "", " 1", "1x", "0x1", "99999999999999999999", "-1"}) {
    EXPECT_TRUE(Say(*c, line, invalid)) << line;
  }
  // 1, +1 and 01 enter the game; QUIT brings the menu back after the farewell output.
  for (const char* line : {"1", "+1", "01"}) {
    ASSERT_TRUE(Say(*c, line, kHallAlone)) << line;
    ASSERT_TRUE(c->SendLine("QUIT"));
    EXPECT_TRUE(Expect(*c, kMenu)) << line;
  }
  ASSERT_TRUE(c->SendLine("3"));
  const std::string rest = c->ReadToEnd();
  EXPECT_NE(rest.find("Bye Bye"), std::string::npos) << rest;
  EXPECT_TRUE(c->Ended());
  EXPECT_TRUE(server.WaitForLog("Logout: "));
}

TEST(LoginTest, AccountCreationChecksItsAnswers) {
  Server server(withWorld());
  ASSERT_TRUE(server.Start());
  auto c = Greeted(server);
  ASSERT_TRUE(Say(*c, "", AccountIntro()));
  EXPECT_TRUE(Say(*c, "", Join({ShortEntry(0, 10), kNewIdQuestion})));
  EXPECT_TRUE(Say(*c, "123456789", Join({ShortEntry(9, 10), kNewIdQuestion})));
  // Ten characters, twenty bytes: long enough.
  ASSERT_TRUE(Say(*c, "ééééééééé\xc3\xa9", PasswordIntro()));
  EXPECT_TRUE(Say(*c, "", Join({ShortEntry(0, 10), kNewPasswordQuestion})));
  EXPECT_TRUE(Say(*c, "short", Join({ShortEntry(5, 10), kNewPasswordQuestion})));
  ASSERT_TRUE(Say(*c, "long enough pw", kVerifyQuestion));
  // A mismatch asks for the password again, without the introduction.
  EXPECT_TRUE(Say(*c, "long enough PW",
                  Join({"[RED]Passwords do not match. Please try again.", kNewPasswordQuestion})));
  ASSERT_TRUE(Say(*c, "long enough pw", kVerifyQuestion));
  ASSERT_TRUE(Say(*c, "long enough pw", NameIntro()));
  EXPECT_TRUE(Say(*c, "", kNameQuestion));
  const std::string badName =
      Join({"[RED]Names can only contain upper or lower cased letters in the range A to Z.",
            kNameQuestion});
  for (const char* name : {"Ann Lee", "R2D2", "Jean-Luc", "O'Neil"}) {
    EXPECT_TRUE(Say(*c, name, badName)) << name;
  }
  ASSERT_TRUE(Say(*c, "Zoë", kGenderQuestion));
  EXPECT_TRUE(Say(*c, "x", Join({"[RED]Please enter M, F, Male or Female.", kGenderQuestion})));
  EXPECT_TRUE(Say(*c, " f", Join({"[RED]Please enter M, F, Male or Female.", kGenderQuestion})));
  ASSERT_TRUE(Say(*c, "fEmAlE", kMenu));
  ASSERT_TRUE(Say(
      *c, "1",
      Look("Great Hall", "A draughty hall.", "[CYAN]You can see no immediate exits from here.")));
  // The name keeps its letters and case.
  EXPECT_TRUE(Say(*c, "say hi", "[YELLOW]You say: hi"));
}

TEST(LoginTest, CreatingAnExistingAccountFailsAndKeepsTheFile) {
  Server server(withWorld());
  ASSERT_TRUE(server.Start());
  auto c = Greeted(server);
  ASSERT_TRUE(CreateAccount(*c, "eve@example.com", "first-password", "Eve"));
  const std::string before = readFile(playerFile(server, "eve@example.com"));

  auto d = Greeted(server);
  ASSERT_TRUE(Say(*d, "", AccountIntro()));
  ASSERT_TRUE(Say(*d, "eve@example.com", PasswordIntro()));
  ASSERT_TRUE(Say(*d, "other-password", kVerifyQuestion));
  ASSERT_TRUE(Say(*d, "other-password", NameIntro()));
  ASSERT_TRUE(Say(*d, "Mallory", kGenderQuestion));
  EXPECT_TRUE(Say(*d, "m",
                  Join({"[RED]Oops, there was an error creating your account :(", kNameQuestion})));
  EXPECT_TRUE(server.WaitForLog("Error creating account: "));
  EXPECT_EQ(readFile(playerFile(server, "eve@example.com")), before);
  // Only the file itself is in the directory: no temporary file was left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(server.Dir() / "players"), {}), 1);
}

// Creating an account up to the point where the player file is written.
::testing::AssertionResult createUntilSave(Client& c, std::string_view id) {
  if (auto r = Say(c, "", AccountIntro()); !r) return r;
  if (auto r = Say(c, id, PasswordIntro()); !r) return r;
  if (auto r = Say(c, "a fine password", kVerifyQuestion); !r) return r;
  if (auto r = Say(c, "a fine password", NameIntro()); !r) return r;
  if (auto r = Say(c, "Fay", kGenderQuestion); !r) return r;
  return ::testing::AssertionSuccess();
}

const std::string kCreateFailed =
    Join({"[RED]Oops, there was an error creating your account :(", kNameQuestion});

TEST(LoginTest, MissingPlayersDirectoryIsAnsweredAndLogged) {
  ServerOptions o = withWorld();
  o.playersDir = false;
  Server server(o);
  ASSERT_TRUE(server.Start());
  auto c = Greeted(server);
  ASSERT_TRUE(createUntilSave(*c, "fay@example.com"));
  EXPECT_TRUE(Say(*c, "f", kCreateFailed));
  EXPECT_TRUE(server.WaitForLog("Error creating account: "));
  EXPECT_NE(server.Log().find("No such file or directory"), std::string::npos);
  // Logging in finds no account; the server goes on serving.
  auto d = Greeted(server);
  ASSERT_TRUE(Say(*d, "fay@example.com", kPasswordQuestion));
  EXPECT_TRUE(Say(*d, "a fine password", Join({kIncorrect, kAccountQuestion})));
}

TEST(LoginTest, UnwritablePlayersDirectoryIsAnsweredAndLogged) {
  // A file where the directory should be: nothing can be created in it, even by root.
  ServerOptions o = withWorld();
  o.playersDir = false;
  o.files["players"] = "not a directory\n";
  Server server(o);
  ASSERT_TRUE(server.Start());
  auto c = Greeted(server);
  ASSERT_TRUE(createUntilSave(*c, "fay@example.com"));
  EXPECT_TRUE(Say(*c, "f", kCreateFailed));
  EXPECT_TRUE(server.WaitForLog("Error creating account: "));
  EXPECT_NE(server.Log().find("Not a directory"), std::string::npos);
  EXPECT_EQ(readFile(server.Dir() / "players"), "not a directory\n");
  // The dialogue goes on at the name question.
  EXPECT_TRUE(Say(*c, "Fay", kGenderQuestion));
}

// A tiny file system mounted over a directory for the life of the object; unmounted
// before the directory goes.
class SmallMount {
 public:
  explicit SmallMount(const fs::path& at) : at_(at) {
    mounted_ = ::mount("morvane-test", at.c_str(), "tmpfs", 0, "size=8k") == 0;
    if (!mounted_) reason_ = std::strerror(errno);
  }
  ~SmallMount() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  bool Mounted() const { return mounted_; }
  const std::string& Reason() const { return reason_; }

 private:
  fs::path at_;
  bool mounted_ = false;
  std::string reason_;
};

TEST(LoginTest, FullPlayersDirectoryLeavesNoFileAndTheIdStaysFree) {
  Server server(withWorld());
  SmallMount mount(server.Dir() / "players");
  if (!mount.Mounted()) GTEST_SKIP() << "cannot mount a small file system: " << mount.Reason();
  // Fill it to the last byte.
  const fs::path filler = server.Dir() / "players" / "filler";
  {
    std::ofstream out(filler, std::ios::binary);
    const std::string block(512, 'x');
    while (out.write(block.data(), block.size())) {
    }
  }
  ASSERT_TRUE(server.Start());
  auto c = Greeted(server);
  ASSERT_TRUE(createUntilSave(*c, "gil@example.com"));
  EXPECT_TRUE(Say(*c, "f", kCreateFailed));
  EXPECT_TRUE(server.WaitForLog("Error creating account: "));
  EXPECT_NE(server.Log().find("No space left on device"), std::string::npos) << server.Log();
  // Neither a partial player file nor a temporary file is left.
  EXPECT_FALSE(fs::exists(playerFile(server, "gil@example.com")));
  EXPECT_EQ(std::distance(fs::directory_iterator(server.Dir() / "players"), {}), 1);

  // With room again, the same ID can be created.
  fs::remove(filler);
  auto d = Greeted(server);
  ASSERT_TRUE(CreateAccount(*d, "gil@example.com", "a fine password", "Gil"));
  EXPECT_TRUE(fs::exists(playerFile(server, "gil@example.com")));
}

}  // namespace
}  // namespace morvane::e2e
