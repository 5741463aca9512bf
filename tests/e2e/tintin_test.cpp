// A real MUD client against the real server with negotiation on: tintin++ logs in by
// its triggers, walks one room and reports what it negotiated, decoded and received;
// and tintin++'s own mapper, fed by contrib/tintin/morvane-map.tin from GMCP alone,
// maps the whole bundled world while a script explores it.

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/dialogue.h"
#include "e2e/harness.h"
#include "utils/recordjar/recordjar.h"
#include "utils/text/unicode.h"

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

// tintin++ with its screen-reader setting announces it (MTTS bit 64, in the terminal type
// and in NEW-ENVIRON), so account creation goes straight to the account ID (the access
// tests show the question asked of a client that announced none). The greeting waits
// for the announcement: tintin++ answers the terminal type and NEW-ENVIRON at once,
// though it leaves some offers unanswered, so the wait runs out.
TEST(TintinTest, ItsScreenReaderSettingSparesItTheQuestion) {
  ASSERT_EQ(::access(kTintin, X_OK), 0)
      << kTintin << " is missing: scripts/install-deps installs it";
  ServerOptions o;
  o.files["world.mrj"] = std::string(kHallAndYard);
  o.extra = {{"Telnet.Negotiate", "on"},
             {"Telnet.Mtts", "on"},
             {"Telnet.NewEnviron", "on"},
             {"Telnet.Greeting.Wait", "3s"},
             {"Account.Ask.ScreenReader", "on"}};
  Server server(o);
  ASSERT_TRUE(server.Start());
  const std::string script = (server.Dir() / "ask.tin").string();
  std::ofstream(script)
      << "#config {screen reader} on\n"
         "#action {to create a new account:} {#send {}}\n"
         "#action {Do you use a screen reader?} {#showme READER-QUESTION;#send {no}}\n"
         "#action {Enter your new account ID:} {#showme ID-QUESTION;#delay 1 #end}\n"
         "#session mud 127.0.0.1 "
      << server.Port() << "\n#delay 20 #end\n";
  const std::string shown = runTintin(script, server.Dir().string(), 30s);
  EXPECT_NE(shown.find("ID-QUESTION"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("READER-QUESTION"), std::string::npos) << shown;
  ASSERT_TRUE(server.WaitForLog("Telnet for: "));
  EXPECT_EQ(server.CountLog("(ANSI, VT100, UTF-8, 256 colours, screen reader, truecolour)"), 1u)
      << server.Log();
  EXPECT_EQ(server.CountLog("environ CLIENT_NAME=TinTin++"), 1u);
}

// The brace groups of one line of a map file, in order: R {  1} {0} {} {Hall} ... gives
// "  1", "0", "", "Hall", ...
std::vector<std::string> braced(const std::string& line) {
  std::vector<std::string> out;
  int depth = 0;
  std::string item;
  for (const char c : line) {
    if (c == '{' && depth++ == 0) continue;
    if (c == '}' && --depth == 0) {
      out.push_back(item);
      item.clear();
      continue;
    }
    if (depth > 0) item.push_back(c);
  }
  return out;
}

// A location as the data files or the map have it: name, area, terrain, and its exits
// as lower-case short direction -> the name of the location they lead to.
struct Place {
  std::string area;
  std::string terrain;
  std::map<std::string, std::string> exits;
  bool operator==(const Place&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Place& p) {
  os << "{area " << p.area << ", terrain " << p.terrain << ", exits";
  for (const auto& [d, to] : p.exits) os << " " << d << ":" << to;
  return os << "}";
}

std::string fieldOf(const recordjar::Record& r, std::string_view name) {
  const auto it = r.find(name);
  return it == r.end() ? std::string() : std::string(text::Trim(it->second));
}

// Every location of the world files of data/, by name, as written.
std::map<std::string, Place> writtenWorld(std::vector<std::string>& files) {
  namespace fs = std::filesystem;
  std::map<std::string, Place> places;
  for (const auto& e : fs::directory_iterator(fs::path(MORVANE_SOURCE_DIR) / "data")) {
    const std::string base = e.path().filename().string();
    if (!base.ends_with(".mrj") || base == "config.mrj") continue;
    files.push_back(base);
    recordjar::InputFile in;
    EXPECT_FALSE(in.Open(e.path().string())) << base;
    const recordjar::RecordJar jar = recordjar::Read(in).jar;
    std::map<std::string, std::string> nameOf;  // ref -> name
    for (const recordjar::Record& r : jar) nameOf[fieldOf(r, "ref")] = fieldOf(r, "name");
    for (const recordjar::Record& r : jar) {
      const std::string type = text::ToUpper(fieldOf(r, "type"));
      if (type != "BASIC" && type != "START") continue;
      Place& p = places[fieldOf(r, "name")];
      p.area = base.substr(0, base.size() - 4);
      p.terrain = text::ToLower(fieldOf(r, "terrain"));
      for (const std::string& word : text::Fields(fieldOf(r, "exits"))) {
        const std::size_t colon = word.find(':');
        if (colon == std::string::npos) continue;
        p.exits[text::ToLower(word.substr(0, colon))] = nameOf[word.substr(colon + 1)];
      }
    }
  }
  return places;
}

// The rooms of a map file that #map write made, by name, with the room ids (the server's
// room numbers) and any room seen without a name (dug, never entered).
struct Mapped {
  std::map<std::string, Place> byName;
  std::set<std::string> ids;
  std::size_t rooms = 0;
  std::size_t unnamed = 0;
};

Mapped readMap(const std::string& path) {
  std::ifstream in(path);
  std::map<std::string, std::string> nameOf;  // vnum -> name
  std::vector<std::pair<std::string, std::vector<std::string>>> lines;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("R ") || line.starts_with("E "))
      lines.emplace_back(line.substr(0, 1), braced(line));
  }
  Mapped m;
  for (const auto& [kind, f] : lines) {
    if (kind == "R" && f.size() >= 12) nameOf[std::string(text::Trim(f[0]))] = f[3];
  }
  Place* room = nullptr;
  for (const auto& [kind, f] : lines) {
    if (kind == "R" && f.size() >= 12) {
      ++m.rooms;
      if (f[3].empty()) {
        ++m.unnamed;
        room = nullptr;
        continue;
      }
      room = &m.byName[f[3]];
      room->area = f[6];
      room->terrain = f[8];
      m.ids.insert(f[11]);
    } else if (kind == "E" && f.size() >= 2 && room != nullptr) {
      room->exits[f[1]] = nameOf[std::string(text::Trim(f[0]))];
    }
  }
  return m;
}

// The script explores depth first, from GMCP alone: from each room it takes the first
// exit to a room it has not been in, and when there is none it walks back the way it
// came; back where it started, it writes the map and ends. What it knows of rooms it
// has from the mapper's handler (mmap_entered runs after each room is mapped).
TEST(TintinTest, ItsMapperFedByGmcpMapsTheBundledWorldAsTheDataFilesHaveIt) {
  ASSERT_EQ(::access(kTintin, X_OK), 0)
      << kTintin << " is missing: scripts/install-deps installs it";
  std::vector<std::string> files;
  const std::map<std::string, Place> written = writtenWorld(files);
  ASSERT_GE(written.size(), 2u);
  ServerOptions o;
  o.bundled = files;
  o.extra = {{"Telnet.Negotiate", "on"}, {"Gmcp.Extras", "on"}};
  Server server(o);
  ASSERT_TRUE(server.Start());

  const std::string map = (server.Dir() / "world.map").string();
  const std::string script = (server.Dir() / "explore.tin").string();
  std::ofstream(script)
      << "#read " MORVANE_SOURCE_DIR
         "/contrib/tintin/morvane-map.tin\n"
         "#var seen {}\n"
         "#var path {}\n"
         "#alias {mmap_entered} {\n"
         "    #var here $mmap_info[num];\n"
         "    #var {seen[$here]} {1};\n"
         "    #if {&path[] == 0} {#list path add {$here}} {\n"
         "        #if {\"$path[-1]\" != \"$here\"} {#list path add {$here}}\n"
         "    };\n"
         "    #var next {};\n"
         "    #foreach {*mmap_info[exits][]} {d} {\n"
         "        #if {\"$next\" == \"\" && &seen[$mmap_info[exits][$d]] == 0} {#var next $d}\n"
         "    };\n"
         "    #if {\"$next\" == \"\"} {\n"
         "        #list path delete {-1};\n"
         "        #if {&path[] == 0} {#map write {"
      << map
      << "}; #showme EXPLORED; #end} {\n"
         "            #foreach {*mmap_info[exits][]} {d} {\n"
         "                #if {\"$mmap_info[exits][$d]\" == \"$path[-1]\"} {#var next $d}\n"
         "            }\n"
         "        }\n"
         "    };\n"
         "    #if {\"$next\" != \"\"} {#send {$next}}\n"
         "}\n"
         "#action {to create a new account:} {#send {}}\n"
         "#action {Enter your new account ID:} {#send {mapper@example.com}}\n"
         "#action {Enter a password for your account:} {#send {secret-word}}\n"
         "#action {verify your password} {#send {secret-word}}\n"
         "#action {Enter a name for your character:} {#send {Mapper}}\n"
         "#action {M - Male} {#send {f}}\n"
         "#action {3 - Quit} {#send {1}}\n"
         "#session mud 127.0.0.1 "
      << server.Port() << "\n#delay 100 #end\n";
  const std::string shown = runTintin(script, server.Dir().string(), 120s);
  ASSERT_TRUE(std::filesystem::exists(map))
      << shown.substr(shown.size() > 4000 ? shown.size() - 4000 : 0);

  const Mapped mapped = readMap(map);
  EXPECT_EQ(mapped.unnamed, 0u) << "rooms dug but never entered";
  EXPECT_EQ(mapped.rooms, written.size());
  EXPECT_EQ(mapped.ids.size(), written.size()) << "a room number for every room";
  for (const auto& [name, place] : written) {
    const auto it = mapped.byName.find(name);
    if (it == mapped.byName.end()) {
      ADD_FAILURE() << name << " is not on the map";
      continue;
    }
    EXPECT_EQ(it->second, place) << name;
  }
}

}  // namespace
}  // namespace morvane::e2e
