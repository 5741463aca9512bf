// The install steps of docs/operations.md as an operator runs them: `scripts/install`
// (what `make install` runs) into a fresh prefix and world directory, then the installed
// checker on the installed world and the installed server started from there, serving
// telnet and the browser client's page.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include "e2e/harness.h"

namespace morvane::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs `argv` in `cwd` with its output appended to `log`; its exit status, or -1.
int run(const std::vector<std::string>& args, const fs::path& cwd, const fs::path& log,
        pid_t* background = nullptr) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  if (background != nullptr) {
    *background = pid;
    return 0;
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Sets `key` of the settings file to `value`.
void setKey(const fs::path& config, const std::string& key, const std::string& value) {
  const std::regex line("^( *" + key + ":).*$", std::regex::multiline);
  const std::string text = readFile(config);
  ASSERT_TRUE(std::regex_search(text, line)) << key;
  std::ofstream(config, std::ios::binary | std::ios::trunc)
      << std::regex_replace(text, line, "$1 " + value);
}

class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = ::testing::TempDir() + "/install_test.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    if (server_ > 0) {
      ::kill(server_, SIGKILL);
      ::waitpid(server_, nullptr, 0);
    }
    fs::remove_all(dir_);
  }
  int install() {
    const fs::path build = fs::path(MORVANE_BINARY).parent_path();
    return run({std::string(MORVANE_SOURCE_DIR) + "/scripts/install", build.string(),
                (dir_ / "opt").string(), (dir_ / "srv").string()},
               dir_, dir_ / "install.log");
  }

  fs::path dir_;
  pid_t server_ = -1;
};

TEST_F(InstallTest, TheInstalledServerRunsTheBundledWorldFromItsDirectory) {
  ASSERT_EQ(install(), 0) << readFile(dir_ / "install.log");
  const fs::path opt = dir_ / "opt";
  const fs::path srv = dir_ / "srv";
  for (const char* program : {"bin/morvane", "bin/morvane-check"}) {
    EXPECT_EQ(::access((opt / program).c_str(), X_OK), 0) << program;
  }
  EXPECT_TRUE(fs::exists(opt / "bin/web/index.html"));
  // The client scripts docs/clients.md points players at.
  EXPECT_TRUE(fs::exists(opt / "share/morvane/clients/tintin/morvane-map.tin"));
  EXPECT_TRUE(fs::exists(opt / "share/morvane/clients/mudlet/MorvaneMapper.lua"));
  EXPECT_EQ(::access((opt / "share/morvane/clients/mudlet/package").c_str(), X_OK), 0);
  // The unit's Documentation= names the installed guide.
  const std::string unit = readFile(opt / "share/morvane/morvane.service");
  constexpr std::string_view kDoc = "Documentation=file:/opt/morvane/";
  const std::size_t doc = unit.find(kDoc);
  ASSERT_NE(doc, std::string::npos);
  const std::size_t from = doc + kDoc.size();
  const std::string docPath = unit.substr(from, unit.find('\n', from) - from);
  EXPECT_TRUE(fs::exists(opt / docPath)) << docPath;

  // The world holds the settings, the data files and an empty players/: no accounts, no
  // TLS keys, nothing else that a run from the source tree leaves in data/.
  for (const fs::directory_entry& e : fs::directory_iterator(srv)) {
    const std::string name = e.path().filename().string();
    if (name == "players") {
      EXPECT_TRUE(fs::is_empty(e.path()));
    } else {
      EXPECT_TRUE(e.is_regular_file() && name.ends_with(".mrj")) << name;
    }
  }
  EXPECT_TRUE(fs::exists(srv / "config.mrj"));
  EXPECT_TRUE(fs::exists(srv / "help.mrj"));
  EXPECT_EQ(run({(opt / "bin/morvane-check").string(), srv.string()}, dir_, dir_ / "check.log"), 0)
      << readFile(dir_ / "check.log");

  // Installing again leaves the world as the operator made it.
  const fs::path config = srv / "config.mrj";
  const int port = FreePort();
  const int webPort = FreePort();
  setKey(config, "Listen.Port", std::to_string(port));
  setKey(config, "Listen.Tls.Port", "0");
  setKey(config, "Listen.Web.Port", std::to_string(webPort));
  const std::string edited = readFile(config);
  ASSERT_EQ(install(), 0) << readFile(dir_ / "install.log");
  EXPECT_EQ(readFile(config), edited);

  const fs::path log = dir_ / "server.log";
  ASSERT_EQ(run({(opt / "bin/morvane").string()}, srv, log, &server_), 0);
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (readFile(log).find("Accepting connections on:") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_NE(readFile(log).find("Accepting connections on: 127.0.0.1:" + std::to_string(port)),
            std::string::npos)
      << readFile(log);
  EXPECT_NE(readFile(log).find("Using: " + fs::canonical(srv).string() + "/config.mrj"),
            std::string::npos);

  Client telnet(port);
  ASSERT_TRUE(telnet.Connected());
  const std::optional<std::string> greeting = telnet.ReadReply();
  ASSERT_TRUE(greeting.has_value());
  EXPECT_NE(greeting->find("create a new account"), std::string::npos) << *greeting;

  Client web(webPort);
  ASSERT_TRUE(web.Send("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  EXPECT_TRUE(web.ReadToEnd().starts_with("HTTP/1.1 200 OK\r\n"));

  ASSERT_EQ(::kill(server_, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(server_, &status, 0), server_);
  server_ = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace morvane::e2e
