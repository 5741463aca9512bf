#include "utils/config/config.h"

#include <algorithm>
#include <fstream>

#include "utils/log/log.h"
#include "utils/profile/profile.h"
#include "utils/recordjar/decoder.h"
#include "utils/recordjar/paths.h"
#include "utils/recordjar/recordjar.h"
#include "utils/recordjar/values.h"
#include "utils/text/unicode.h"

namespace morvane::config {

namespace {

using namespace std::chrono_literals;

// The platform's path separator.
constexpr std::string_view kSeparator = "/";

// The repository's path inside a source workspace's src folder.
constexpr std::string_view kRepositoryPath = "morvane";

// Written during start-up on the entry point's thread, read-only afterwards.
struct Settings {
  std::string listenAddress = "127.0.0.1";
  std::string listenPort = "4001";
  std::string dataDir = "./";
  std::chrono::nanoseconds statsRate = 5min;
  std::optional<std::int64_t> memProfileRate;
  std::int64_t accountIdMin = 10;
  std::int64_t accountPasswordMin = 10;

  // Game settings: optional keys whose absence keeps the behaviour without them.
  std::vector<std::string> staff;
  bool staffOnlyProfiling = false;
  bool whoListsSelf = false;
  bool playerOptions = false;
  bool logAccounts = false;
  // Admission and abuse bounds: off unless the settings file names them.
  std::int64_t connectionsPerAddress = 0;
  std::int64_t connectionsMax = 0;
  std::chrono::nanoseconds loginTimeout{0};
  std::chrono::nanoseconds loginDelay{0};
  std::chrono::nanoseconds loginDelayMax{0};
  std::chrono::nanoseconds loginFailureWindow{0};
  std::int64_t accountCreatePerHour = 0;
  bool nameSpoofCheck = false;

  // Telnet settings: optional keys whose absence keeps the plain byte stream.
  bool telnetNegotiate = false;
  bool telnetMtts = false;
  bool telnetCharset = false;
  std::chrono::nanoseconds telnetGreetingWait{0};
  std::vector<std::pair<std::string, std::string>> mssp;

  // The TLS and web listeners: off unless the settings file names their ports.
  std::string listenTlsPort;
  std::string tlsCert;
  std::string tlsKey;
  std::chrono::nanoseconds tlsHandshakeTimeout{0};
  std::string listenWebPort;
  bool webTls = false;
  std::vector<std::string> webOrigins;

  // The state store: off unless the settings file names its file.
  std::string stateFile;
  std::chrono::nanoseconds stateFlushInterval = 1s;
};

Settings& settings() {
  static Settings s;
  return s;
}

std::vector<std::string>& searchPaths() {
  static std::vector<std::string> paths;
  return paths;
}

// The working directory as a directory path with a final separator, or "./" when it
// cannot be determined.
std::string defaultDataDir() {
  Error err;
  std::string dir = recordjar::AbsPath(".", err);
  if (err) return "./";
  if (!dir.ends_with(kSeparator)) dir += kSeparator;
  return dir;
}

bool workingDirectory(std::string& out) {
  Error err;
  out = recordjar::AbsPath(".", err);
  return err.ok();
}

// A yes-or-no setting: true, yes, on or 1 (any letter case) turn it on; false, no, off,
// 0 or an empty text turn it off; anything else is logged and turns it off.
bool flag(std::string_view key, std::string_view value) {
  const std::string v = text::ToUpper(text::Trim(value));
  if (v == "TRUE" || v == "YES" || v == "ON" || v == "1") return true;
  if (!(v.empty() || v == "FALSE" || v == "NO" || v == "OFF" || v == "0")) {
    MLOG("Ignoring invalid value for %s: %q", key, value);
  }
  return false;
}

// Reads the game settings that `record` holds; a missing key is left at its default
// without a log line.
void readGame(recordjar::Record& record, Settings& s) {
  const recordjar::Decoder d(record);
  if (record.contains("game.staff")) {
    s.staff = d.KeywordList("game.staff");
    std::string names;
    for (const std::string& n : s.staff) names += (names.empty() ? "" : " ") + n;
    MLOG("game.staff: %s", names);
  }
  if (const auto it = record.find("game.staffonlyprofiling"); it != record.end()) {
    s.staffOnlyProfiling = flag("game.staffonlyprofiling", it->second);
    MLOG("game.staffonlyprofiling: %s", s.staffOnlyProfiling ? "true" : "false");
  }
  if (const auto it = record.find("game.wholistsself"); it != record.end()) {
    s.whoListsSelf = flag("game.wholistsself", it->second);
    MLOG("game.wholistsself: %s", s.whoListsSelf ? "true" : "false");
  }
  if (const auto it = record.find("player.options"); it != record.end()) {
    s.playerOptions = flag("player.options", it->second);
    MLOG("player.options: %s", s.playerOptions ? "true" : "false");
  }
  if (const auto it = record.find("log.accounts"); it != record.end()) {
    s.logAccounts = flag("log.accounts", it->second);
    MLOG("log.accounts: %s", s.logAccounts ? "true" : "false");
  }
}

// The admission and abuse bounds: each key is read, and logged, only when present, so a
// settings file without them logs exactly what it always did.
void readBounds(recordjar::Record& record, Settings& s) {
  const recordjar::Decoder d(record);
  const auto has = [&](std::string_view key) { return record.contains(std::string(key)); };
  const auto integer = [&](std::string_view key, std::int64_t& into) {
    if (!has(key)) return;
    into = d.Int(key);
    MLOG("%s: %d", key, into);
  };
  const auto duration = [&](std::string_view key, std::chrono::nanoseconds& into) {
    if (!has(key)) return;
    into = d.Duration(key);
    MLOG("%s: %s", key, recordjar::FormatDuration(into));
  };
  integer("connections.per.address", s.connectionsPerAddress);
  integer("connections.max", s.connectionsMax);
  duration("login.timeout", s.loginTimeout);
  duration("login.delay", s.loginDelay);
  duration("login.delay.max", s.loginDelayMax);
  duration("login.failure.window", s.loginFailureWindow);
  integer("account.create.per.hour", s.accountCreatePerHour);
  if (const auto it = record.find("names.spoof.check"); it != record.end()) {
    s.nameSpoofCheck = flag("names.spoof.check", it->second);
    MLOG("names.spoof.check: %s", s.nameSpoofCheck ? "true" : "false");
  }
}

// Reads the Telnet settings that `record` holds: telnet.negotiate, and every key
// mssp.NAME as the MSSP variable NAME (upper case, dots as spaces: mssp.crawl.delay is
// CRAWL DELAY). A missing key is left at its default without a log line.
void readTelnet(recordjar::Record& record, Settings& s) {
  if (const auto it = record.find("telnet.negotiate"); it != record.end()) {
    s.telnetNegotiate = flag("telnet.negotiate", it->second);
    MLOG("telnet.negotiate: %s", s.telnetNegotiate ? "true" : "false");
  }
  const auto yesNo = [&](std::string_view key, bool& into) {
    const auto it = record.find(std::string(key));
    if (it == record.end()) return;
    into = flag(key, it->second);
    MLOG("%s: %s", key, into ? "true" : "false");
  };
  yesNo("telnet.mtts", s.telnetMtts);
  yesNo("telnet.charset", s.telnetCharset);
  if (record.contains("telnet.greeting.wait")) {
    s.telnetGreetingWait = recordjar::Decoder(record).Duration("telnet.greeting.wait");
    MLOG("telnet.greeting.wait: %s", recordjar::FormatDuration(s.telnetGreetingWait));
  }
  constexpr std::string_view kMssp = "mssp.";
  for (const auto& [key, value] : record) {
    if (!key.starts_with(kMssp) || key.size() == kMssp.size()) continue;
    std::string name = text::ToUpper(key.substr(kMssp.size()));
    std::replace(name.begin(), name.end(), '.', ' ');
    s.mssp.emplace_back(name, std::string(text::Trim(value)));
    MLOG("%s: %s", key, s.mssp.back().second);
  }
}

// The TLS and web listener keys: each is read, and logged, only when present, so a
// settings file without them logs exactly what it always did.
void readListeners(recordjar::Record& record, Settings& s) {
  const recordjar::Decoder d(record);
  const auto has = [&](std::string_view key) { return record.contains(std::string(key)); };
  const auto string = [&](std::string_view key, std::string& into) {
    if (!has(key)) return;
    into = d.String(key);
    MLOG("%s: %s", key, into);
  };
  string("listen.tls.port", s.listenTlsPort);
  string("tls.cert", s.tlsCert);
  string("tls.key", s.tlsKey);
  if (has("tls.handshake.timeout")) {
    s.tlsHandshakeTimeout = d.Duration("tls.handshake.timeout");
    MLOG("tls.handshake.timeout: %s", recordjar::FormatDuration(s.tlsHandshakeTimeout));
  }
  string("listen.web.port", s.listenWebPort);
  if (const auto it = record.find("web.tls"); it != record.end()) {
    s.webTls = flag("web.tls", it->second);
    MLOG("web.tls: %s", s.webTls ? "true" : "false");
  }
  if (has("web.origins")) {
    s.webOrigins = text::Fields(d.String("web.origins"));
    MLOG("web.origins: %s", d.String("web.origins"));
  }
}

// The state store's keys: each is read, and logged, only when present.
void readState(recordjar::Record& record, Settings& s) {
  const recordjar::Decoder d(record);
  if (record.contains("state.file")) {
    s.stateFile = d.String("state.file");
    MLOG("state.file: %s", s.stateFile);
  }
  if (record.contains("state.flush.interval")) {
    s.stateFlushInterval = d.Duration("state.flush.interval");
    MLOG("state.flush.interval: %s", recordjar::FormatDuration(s.stateFlushInterval));
  }
}

}  // namespace

void Init(const char* argv0) {
  std::vector<std::string> paths;
  std::string cwd;
  if (workingDirectory(cwd)) {
    paths.push_back(cwd);
    paths.push_back(cwd + "/data");
  }
  const std::string program = argv0 == nullptr ? "" : argv0;
  Error err;
  const std::string selfBin = recordjar::AbsPath(recordjar::DirName(program), err);
  if (err.ok()) {
    if (paths.empty() || paths.front() != selfBin) paths.push_back(selfBin);
    paths.push_back(selfBin + "/data");
    paths.push_back(selfBin + "/../data");
    paths.push_back(selfBin + "/../src/" + std::string(kRepositoryPath) + "/data");
  }
  // The entries are written with '/', which is the platform's separator already.
  searchPaths() = std::move(paths);
  settings().dataDir = defaultDataDir();
}

void Init() {
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  std::string argv0;
  std::getline(cmdline, argv0, '\0');
  Init(argv0.c_str());
}

void Read() {
  Settings& s = settings();
  for (const std::string& path : searchPaths()) {
    MLOG("Checking for %s in: %s", kConfigName, path);
    const std::string filename = path + std::string(kSeparator) + std::string(kConfigName);
    recordjar::InputFile file;
    if (const Error err = file.Open(filename)) {
      if (!err.IsNotFound()) MLOG("Error checking for %s: %s", kConfigName, err);
      continue;
    }
    MLOG("Using: %s%s%s", path, kSeparator, kConfigName);
    recordjar::ReadResult read = recordjar::Read(file);
    if (read.err) {
      MLOG("Error reading settings: %s. Using built-in defaults", read.err);
      return;
    }
    if (read.jar.empty()) {
      MLOG("No settings found in %s. Using built-in defaults", filename);
      return;
    }
    recordjar::Record& record = read.jar.front();
    const recordjar::Decoder d(record);
    s.listenAddress = d.String("listen.address");
    s.listenPort = d.String("listen.port");
    const std::int64_t rate = d.Int("mem.profile.rate");
    s.memProfileRate = rate;
    profile::SetHeapSampleRate(rate);
    s.statsRate = d.Duration("stats.rate");
    s.accountIdMin = d.Int("account.id.min");
    s.accountPasswordMin = d.Int("account.password.min");

    const auto field = record.find("data.dir");
    const std::string dataDir = field == record.end() ? "" : field->second;
    Error err;
    std::string dir = recordjar::AbsPath(path + std::string(kSeparator) + dataDir, err);
    if (!dir.ends_with(kSeparator)) dir += kSeparator;
    s.dataDir = dir;

    MLOG("listen.address: %s", s.listenAddress);
    MLOG("listen.port: %s", s.listenPort);
    MLOG("mem.profile.rate: %d", rate);
    MLOG("stats.rate: %s", recordjar::FormatDuration(s.statsRate));
    MLOG("data.dir: %s", s.dataDir);
    MLOG("account.id.min: %d", s.accountIdMin);
    MLOG("account.password.min: %d", s.accountPasswordMin);
    readGame(record, s);
    readBounds(record, s);
    readTelnet(record, s);
    readListeners(record, s);
    readState(record, s);
    return;
  }
}

const std::string& ListenAddress() { return settings().listenAddress; }
const std::string& ListenPort() { return settings().listenPort; }
const std::string& DataDir() { return settings().dataDir; }
std::chrono::nanoseconds StatsRate() { return settings().statsRate; }
std::optional<std::int64_t> MemProfileRate() { return settings().memProfileRate; }
std::int64_t AccountIdMin() { return settings().accountIdMin; }
std::int64_t AccountPasswordMin() { return settings().accountPasswordMin; }

const std::vector<std::string>& Staff() { return settings().staff; }
bool StaffOnlyProfiling() { return settings().staffOnlyProfiling; }
bool WhoListsSelf() { return settings().whoListsSelf; }
bool PlayerOptions() { return settings().playerOptions; }
bool LogAccounts() { return settings().logAccounts; }
std::int64_t ConnectionsPerAddress() { return settings().connectionsPerAddress; }
std::int64_t ConnectionsMax() { return settings().connectionsMax; }
std::chrono::nanoseconds LoginTimeout() { return settings().loginTimeout; }
std::chrono::nanoseconds LoginDelay() { return settings().loginDelay; }
std::chrono::nanoseconds LoginDelayMax() { return settings().loginDelayMax; }
std::chrono::nanoseconds LoginFailureWindow() { return settings().loginFailureWindow; }
std::int64_t AccountCreatePerHour() { return settings().accountCreatePerHour; }
bool NameSpoofCheck() { return settings().nameSpoofCheck; }

bool TelnetNegotiate() { return settings().telnetNegotiate; }
const std::vector<std::pair<std::string, std::string>>& MsspFields() { return settings().mssp; }
void SetTelnetNegotiate(bool on) { settings().telnetNegotiate = on; }
bool TelnetMtts() { return settings().telnetMtts; }
bool TelnetCharset() { return settings().telnetCharset; }
std::chrono::nanoseconds TelnetGreetingWait() { return settings().telnetGreetingWait; }

const std::string& ListenTlsPort() { return settings().listenTlsPort; }
const std::string& TlsCert() { return settings().tlsCert; }
const std::string& TlsKey() { return settings().tlsKey; }
std::chrono::nanoseconds TlsHandshakeTimeout() { return settings().tlsHandshakeTimeout; }
const std::string& ListenWebPort() { return settings().listenWebPort; }
bool WebTls() { return settings().webTls; }
const std::vector<std::string>& WebOrigins() { return settings().webOrigins; }

const std::string& StateFile() { return settings().stateFile; }
std::chrono::nanoseconds StateFlushInterval() { return settings().stateFlushInterval; }
void SetStateFile(std::string file) { settings().stateFile = std::move(file); }

const std::vector<std::string>& SearchPaths() { return searchPaths(); }

void SetSearchPaths(std::vector<std::string> paths) { searchPaths() = std::move(paths); }

void ResetDefaults() {
  settings() = Settings();
  settings().dataDir = defaultDataDir();
  profile::SetHeapSampleRate(profile::kDefaultHeapSampleRate);
}

}  // namespace morvane::config
