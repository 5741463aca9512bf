// Fuzzes the front-end dialogue: welcome, login, account creation, the menu and the game,
// driven line by line on two connections at once, with fake senders and a players
// directory of its own.
//
// Input: lines cut at line feeds. A line's first byte picks the connection (even: the
// first, odd: the second); the rest is what that connection typed. A first byte of 0xFE
// or 0xFF instead drops that connection, as a client that goes away does (its driver logs
// out), and connects it again. Lines reach the driver as the client passes them on: none
// of 255 bytes or more, through the client's line buffer (control characters and trailing
// white space removed). At the end both connections log out.
//
// Checked after every input: no account ID or password typed at a question reaches the
// log (unless the same text was also typed where it may be logged, as a name); nobody is
// left in the world. Checked after every line: player files only appear, whole and
// readable, and never change once there; no temporary file is left beside them. Checked
// for every message: no control character in it but the colour codes of its markup, line
// feeds and tabs, so that nothing typed drives another player's terminal.
//
// Setup: the data directory is a temporary directory (removed at exit, or by the next run
// after a crash) with a settings file that lowers both length limits to three characters,
// so that account creation is within the fuzzer's reach; the bundled world is loaded from
// the source tree. Player files are removed before each input; the world itself (items
// moved, identifiers handed out) carries over from one input to the next.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "client/linebuffer.h"
#include "driver/driver.h"
#include "entities/mobile/player/playerlist.h"
#include "fuzz_check.h"
#include "server/init.h"
#include "utils/config/config.h"
#include "utils/log/log.h"
#include "utils/recordjar/loader.h"
#include "utils/recordjar/recordjar.h"
#include "utils/recordjar/values.h"
#include "utils/sender/sender.h"
#include "utils/text/colorize.h"
#include "utils/text/format.h"
#include "utils/text/unicode.h"

namespace {

using namespace morvane;
namespace fs = std::filesystem;

std::string gDir;               // the data directory, ending in a separator
std::vector<std::string> gLog;  // the log lines of the current input
// With MORVANE_FUZZ_VERBOSE set, every message, typed line and log line is shown: a
// transcript of the replayed input.
bool gVerbose = false;

// What the text asks for next, by the question it ends with.
enum class Asks { kOther, kSecret };

Asks asks(std::string_view message) {
  // The account and password questions of login and of account creation.
  for (std::string_view q :
       {"account ID or just press", "Enter your new account ID:", "Enter character's password",
        "Enter a password for your account:", "Please verify your password"}) {
    if (message.find(q) != std::string_view::npos) return Asks::kSecret;
  }
  return Asks::kOther;
}

// A control character: C0 (the tab and the line feed aside), DEL or C1 (U+0080 to U+009F).
bool isControl(char32_t cp) {
  return (cp < 0x20 && cp != '\t' && cp != '\n') || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F);
}

// Whether a message would reach a terminal with a control character in it other than the
// colour codes of the markup: something a player typed that drives other terminals.
bool drivesTerminal(std::string_view message) {
  std::string s = text::Colorize(message);
  for (std::string_view code : {"\x1b[30m", "\x1b[31m", "\x1b[32m", "\x1b[33m", "\x1b[34m",
                                "\x1b[35m", "\x1b[36m", "\x1b[37m"}) {
    for (std::size_t at; (at = s.find(code)) != std::string::npos;) s.erase(at, code.size());
  }
  std::size_t i = 0, len = 0;
  while (i < s.size()) {
    if (isControl(text::DecodeRune(std::string_view(s).substr(i), len))) return true;
    i += len;
  }
  return false;
}

// A connection's output side: keeps what the last message asked for, and checks that no
// message would drive the terminal.
class FakeSender : public sender::Interface {
 public:
  std::string Prompt(std::string newPrompt) override {
    std::swap(prompt_, newPrompt);
    return newPrompt;
  }
  void Send(std::string_view format, std::span<const text::Arg> args) override {
    const std::string message = args.empty() ? std::string(format) : text::Format(format, args);
    last_ = asks(message);
    if (drivesTerminal(message)) {
      std::fprintf(stderr, "control character in the message %s\n", text::Quote(message).c_str());
      FUZZ_CHECK(!drivesTerminal(message));
    }
    if (gVerbose) std::fprintf(stderr, "-> %s\n", text::Quote(message).c_str());
  }
  // The fuzzed connection ends with its input.
  void End() override {}
  Asks last() const { return last_; }

 private:
  std::string prompt_ = "\n>";
  Asks last_ = Asks::kOther;
};

struct Connection {
  FakeSender sender;
  std::unique_ptr<driver::Driver> driver;
};

constexpr std::string_view kDirPrefix = "morvane-dialogue-fuzz-";

void removeDataDir() {
  std::error_code ec;
  fs::remove_all(gDir, ec);
}

// Removes the data directories that runs ended by a crash or a signal left behind: those
// named after a process that no longer exists.
void removeStaleDataDirs(const fs::path& base) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(base, ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(kDirPrefix)) continue;
    const long pid = std::strtol(name.c_str() + kDirPrefix.size(), nullptr, 10);
    if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
      fs::remove_all(entry.path(), ec);
    }
  }
}

// A typed secret that, found in a log line, cannot be there by chance: long enough, and
// holding a byte that no log text of the server holds on its own.
bool telling(std::string_view secret) {
  if (secret.size() < 8) return false;
  for (char c : secret) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x80 || std::string_view("!#$&*;<=>?@^{|}~").find(c) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

bool isPlayerFile(const fs::path& p) { return p.extension() == ".mrj"; }

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Player files only appear: once there, a file keeps its bytes, and nothing else (no
// temporary file) stays in the directory.
void checkFilesKept(std::map<std::string, std::string>& files) {
  std::error_code ec;
  std::size_t seen = 0;
  for (const auto& entry : fs::directory_iterator(gDir + "players", ec)) {
    FUZZ_CHECK(isPlayerFile(entry.path()));
    const std::string bytes = readFile(entry.path());
    const auto [it, fresh] = files.emplace(entry.path().string(), bytes);
    if (!fresh) FUZZ_CHECK(it->second == bytes);
    ++seen;
  }
  FUZZ_CHECK(!ec);
  FUZZ_CHECK(seen == files.size());
}

void checkPlayerFile(const fs::path& path, const std::string& bytes) {
  const recordjar::ReadResult read = recordjar::ReadString(bytes);
  FUZZ_CHECK(read.err.ok());
  FUZZ_CHECK(read.jar.size() == 1);
  const recordjar::Record& r = read.jar[0];
  const auto field = [&r](std::string_view name) {
    const auto it = r.find(name);
    FUZZ_CHECK(it != r.end());
    return it->second;
  };
  FUZZ_CHECK(field("type") == "PLAYER");
  FUZZ_CHECK(field("ref") == "PLAYER");
  FUZZ_CHECK(path.stem().string() == field("account"));
  FUZZ_CHECK(field("account").size() == 32);
  FUZZ_CHECK(field("password").size() == 88);
  FUZZ_CHECK(field("salt").size() == 10);
  const std::string gender = field("gender");
  FUZZ_CHECK(gender == "FEMALE" || gender == "MALE");
  const std::string name = field("name");
  FUZZ_CHECK(!name.empty());
  std::size_t i = 0, len = 0;
  while (i < name.size()) {
    FUZZ_CHECK(text::IsLetter(text::DecodeRune(std::string_view(name).substr(i), len)));
    i += len;
  }
  Error err;
  recordjar::ParseTime(field("created"), err);
  FUZZ_CHECK(err.ok());
}

// The line as the client's input loop hands it to the driver: through a line buffer,
// which takes out control characters and trailing white space.
std::string asTheClientPassesOn(std::string_view raw) {
  client::LineBuffer buffer;
  std::memcpy(buffer.Free().data(), raw.data(), raw.size());
  buffer.Free()[raw.size()] = '\n';
  buffer.Commit(raw.size() + 1);
  std::string line;
  FUZZ_CHECK(buffer.Next(line) == client::Cut::kLine);
  return line;
}

bool isProfilerCommand(std::string_view line) {
  const std::vector<std::string> words = text::Fields(text::ToUpper(line));
  // They start and stop the process-wide profilers and write into the working directory.
  return !words.empty() &&
         (words[0] == "CPUSTART" || words[0] == "CPUSTOP" || words[0] == "MEMPROF");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  server::Initialise();
  // Player files are flushed to disk as they are saved: on a memory file system, when
  // there is one, that costs nothing.
  const fs::path base = fs::is_directory("/dev/shm") && ::access("/dev/shm", W_OK) == 0
                            ? fs::path("/dev/shm")
                            : fs::temp_directory_path();
  removeStaleDataDirs(base);
  std::string tmpl =
      (base / (std::string(kDirPrefix) + std::to_string(::getpid()) + "-XXXXXX")).string();
  if (::mkdtemp(tmpl.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  gDir = std::string(tmpl) + "/";
  std::atexit(removeDataDir);
  fs::create_directories(gDir + "players");
  std::ofstream(gDir + "config.mrj") << "Data.Dir: .\nAccount.Id.Min: 3\nAccount.Password.Min: 3\n"
                                        "Listen.Address: 127.0.0.1\nListen.Port: 4001\n";
  gVerbose = std::getenv("MORVANE_FUZZ_VERBOSE") != nullptr;
  log::SetSink([](std::string_view line) {
    if (gVerbose) std::fprintf(stderr, "log: %.*s", static_cast<int>(line.size()), line.data());
    gLog.emplace_back(line);
  });
  config::SetSearchPaths({tmpl});
  config::Read();
  FUZZ_CHECK(config::DataDir() == gDir);
  // The bundled world, from the source tree this target was built from.
  const fs::path data = fs::path(__FILE__).parent_path().parent_path() / "data";
  recordjar::LoadDir(data.string() + "/");
  gLog.clear();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(gDir + "players", ec)) {
    fs::remove_all(entry.path(), ec);
  }
  gLog.clear();

  Connection conns[2];
  const char* const peers[2] = {"fuzz-1:1", "fuzz-2:2"};
  for (int k = 0; k < 2; ++k) conns[k].driver = driver::Driver::New(conns[k].sender, peers[k]);

  // Every player file seen so far, with its bytes as first seen.
  std::map<std::string, std::string> files;
  std::vector<std::string> secrets;
  // What was typed at any other question or in the game: a name, say, may be logged, and
  // a password may be the same text.
  std::vector<std::string> typedInOpen;
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  std::size_t start = 0;
  while (start < in.size()) {
    std::size_t end = in.find('\n', start);
    if (end == std::string_view::npos) end = in.size();
    std::string_view raw = in.substr(start, end - start);
    start = end + 1;
    if (raw.empty()) continue;
    const auto pick = static_cast<unsigned char>(raw[0]);
    Connection& c = conns[pick % 2];
    raw.remove_prefix(1);
    if (pick >= 0xFE) {
      if (gVerbose) std::fprintf(stderr, "-- %s drops and connects again\n", peers[pick % 2]);
      c.driver->Logout();
      c.driver = driver::Driver::New(c.sender, peers[pick % 2]);
      continue;
    }
    // The client drops a line that does not fit its buffer, and trims what it passes on.
    if (raw.size() >= 255) continue;
    const std::string line = asTheClientPassesOn(raw);
    if (c.driver->IsQuitting() || isProfilerCommand(line)) continue;
    if (c.sender.last() == Asks::kSecret) {
      if (telling(line)) secrets.emplace_back(line);
    } else {
      typedInOpen.emplace_back(line);
    }
    if (gVerbose) std::fprintf(stderr, "<- %s %s\n", peers[pick % 2], text::Quote(line).c_str());
    c.driver->Process(line);
    checkFilesKept(files);
  }
  for (Connection& c : conns) {
    c.driver->Logout();
    c.driver->Logout();
  }

  std::erase_if(secrets, [&typedInOpen](const std::string& s) {
    return std::any_of(typedInOpen.begin(), typedInOpen.end(),
                       [&s](const std::string& open) { return open.find(s) != std::string::npos; });
  });
  for (const std::string& line : gLog) {
    for (const std::string& s : secrets) {
      if (line.find(s) != std::string::npos) {
        std::fprintf(stderr, "typed secret %s in the log line %s", text::Quote(s).c_str(),
                     line.c_str());
        FUZZ_CHECK(line.find(s) == std::string::npos);
      }
    }
  }
  FUZZ_CHECK(player::PlayerList.Length() == 0);
  checkFilesKept(files);
  for (const auto& [path, bytes] : files) checkPlayerFile(path, bytes);
  return 0;
}
