// A real MUD client against the real server with negotiation on: tintin++ logs in by
// its triggers, walks one room and reports what it negotiated, decoded and received.

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <fstream>
#include <string>

#include "e2e/dialogue.h"
#include "e2e/harness.h"

namespace morvane::e2e {
namespace {

constexpr const char* kTintin = "/usr/games/tt++";

// `s` without terminal escape sequences: CSI (ESC [ ... letter), OSC (ESC ] ... BEL) and
// two-byte ones (ESC =, ESC >).
std::string withoutEscapes(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\x1b' || i + 1 >= s.size()) {
      out.push_back(s[i]);
      continue;
    }
    const char kind = s[++i];
    if (kind == '[') {
      while (i + 1 < s.size() && !std::isalpha(static_cast<unsigned char>(s[i + 1]))) ++i;
      ++i;
    } else if (kind == ']') {
      while (i + 1 < s.size() && s[i + 1] != '\x07') ++i;
      ++i;
    }
  }
  return out;
}

// Runs tintin++ on `script` in a terminal of 40 by 132 until it ends or `limit` passes;
// returns everything it showed, escape sequences removed.
std::string runTintin(const std::string& script, const std::string& home, Millis limit) {
  winsize size{};
  size.ws_row = 40;
  size.ws_col = 132;
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) return "forkpty failed";
  if (pid == 0) {
    ::setenv("TERM", "xterm", 1);
    ::setenv("HOME", home.c_str(), 1);
    ::execl(kTintin, "tt++", "-G", script.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 200))) > 0) {
      char buf[4096];
      const ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) break;  // the terminal closed: tintin++ has ended
      out.append(buf, static_cast<std::size_t>(n));
    }
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ::close(master);
  return withoutEscapes(out);
}

TEST(TintinTest, LogsInWalksAndGetsGmcpMsspEorAndACompressedStream) {
  ASSERT_EQ(::access(kTintin, X_OK), 0)
      << kTintin << " is missing: scripts/install-deps installs it";
  ServerOptions o;
  o.files["world.mrj"] = std::string(kHallAndYard);
  o.extra = {{"Telnet.Negotiate", "on"}};
  Server server(o);
  ASSERT_TRUE(server.Start());

  const std::string script = (server.Dir() / "play.tin").string();
  std::ofstream(script) << "#config {debug telnet} on\n"
                           // tintin++ takes GMCP only when asked to by a script.
                           "#event {IAC WILL GMCP} {#send {\\xFF\\xFD\\xC9\\}}\n"
                           "#event {IAC SB GMCP} {#showme GMCPMSG %0 %1}\n"
                           "#event {IAC SB MSSP} {#showme MSSPVAR %0=%1}\n"
                           "#action {to create a new account:} {#send {}}\n"
                           "#action {Enter your new account ID:} {#send {tina@example.com}}\n"
                           "#action {Enter a password for your account:} {#send {secret-word}}\n"
                           "#action {verify your password} {#send {secret-word}}\n"
                           "#action {Enter a name for your character:} {#send {Tina}}\n"
                           "#action {M - Male} {#send {f}}\n"
                           "#action {3 - Quit} {#send {1}}\n"
                           "#action {You can see exits: East} {#send {e}}\n"
                           "#action {A muddy yard.} {#delay 1 #end}\n"
                           "#session mud 127.0.0.1 "
                        << server.Port() << "\n#delay 30 #end\n";
  const std::string shown = runTintin(script, server.Dir().string(), 40s);
  auto has = [&](std::string_view s) { return shown.find(s) != std::string::npos; };

  EXPECT_TRUE(has("RCVD IAC WILL ECHO")) << shown;
  EXPECT_TRUE(has("SENT IAC DO ECHO"));
  EXPECT_TRUE(has("RCVD IAC EOR"));
  EXPECT_TRUE(has("MSSPVAR NAME=Morvane"));
  EXPECT_TRUE(has("MSSPVAR PLAYERS=0"));
  EXPECT_TRUE(has("INFO MCCP2 INITIALIZED"));
  // Everything from the first room on came compressed and was read.
  EXPECT_TRUE(has("GMCPMSG Room.Info {area}{world}")) << shown;
  EXPECT_TRUE(has("{name}{Great Hall}"));
  EXPECT_TRUE(has("{name}{Yard}"));
  EXPECT_TRUE(has("GMCPMSG Char.Name {fullname}{Tina}{name}{Tina}"));
  EXPECT_TRUE(has("A muddy yard."));
  EXPECT_TRUE(server.WaitForLog("terminal TINTIN++"));
  EXPECT_EQ(server.Log().find("secret-word"), std::string::npos);
}

}  // namespace
}  // namespace morvane::e2e
