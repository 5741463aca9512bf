/*
 * Holds the server's settings as a table of global keys and fills them from the first settings
 * file found. Each key adds itself to one shared registry when it is constructed, and reading,
 * logging, resetting and the settings page all walk that registry, so the order of the definitions
 * is the order of everything else. Init builds the list of directories and a fallback data
 * directory and has to run before Read, which takes the first file it can open and hands its first
 * record to the keys. The value's type picks how a key is parsed, shown and named, unless the key
 * brings a reader of its own. Nothing here takes a lock, so values have to be in place before
 * other threads read them.
 */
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
using Origin = Key::Origin;

// The platform's path separator.
constexpr std::string_view kSeparator = "/";

// The repository's path inside a source workspace's src folder.
constexpr std::string_view kRepositoryPath = "morvane";

// The name of a family of keys ends so: Mssp.NAME stands for every key mssp.*.
constexpr std::string_view kFamily = ".NAME";

// The list is a function-local static because the keys are globals whose constructors append to
// it: the first call creates it, whatever is initialized first. A plain global defined below the
// keys would not exist yet when they register.
std::vector<Key*>& registry() {
  static std::vector<Key*> keys;
  return keys;
}

// The directories Read tries, in order and without a final separator. The list is replaced whole,
// so references to its elements do not outlive a call of Init or SetSearchPaths.
std::vector<std::string>& searchPaths() {
  static std::vector<std::string> paths;
  return paths;
}

// The working directory as a directory path with a final separator, or "./" when it
// cannot be determined.
std::string defaultDataDir() {
  // A failure is not reported to the caller: the data directory needs some value, and "./" still
  // names the working directory for whoever opens files relative to it.
  Error err;
  std::string dir = recordjar::AbsPath(".", err);
  if (err) return "./";
  // The root directory already ends with the separator, so it is tested for rather than doubled.
  if (!dir.ends_with(kSeparator)) dir += kSeparator;
  return dir;
}

// Unlike defaultDataDir, this tells the caller of a failure and adds no final separator, since
// Init appends "/data" itself. The text in out counts only when the result is true.
bool workingDirectory(std::string& out) {
  Error err;
  out = recordjar::AbsPath(".", err);
  return err.ok();
}

// A yes-or-no setting: true, yes, on or 1 (any letter case) turn it on; false, no, off,
// 0 or an empty text turn it off; anything else is logged and turns it off.
bool flag(std::string_view key, std::string_view value) {
  // Trimming and upper-casing first lets one comparison serve every spelling: " Yes " becomes YES
  // and turns the flag on.
  const std::string v = text::ToUpper(text::Trim(value));
  if (v == "TRUE" || v == "YES" || v == "ON" || v == "1") return true;
  if (!(v.empty() || v == "FALSE" || v == "NO" || v == "OFF" || v == "0")) {
    // Unlike a number out of range, a bad flag does not keep its default: "maybe" is logged and
    // the flag goes off, even for a key whose default is on.
    MLOG("Ignoring invalid value for %s: %q", key, value);
  }
  return false;
}

// The raw text of a field, empty when it is missing.
std::string_view raw(const Key::Source& from) {
  // The result is a view into the record's own text, valid while the record lives, so a key that
  // keeps the text has to copy it.
  const auto it = from.record.find(from.field);
  return it == from.record.end() ? std::string_view() : std::string_view(it->second);
}

// A number read is kept when it lies in the declared range; otherwise it is logged and
// the key keeps its built-in default.
template <class T>
bool inRange(const Key& key, std::int64_t n, std::string_view written) {
  // Both bounds are part of the range. With Talk.Rate declared 0 to 60000, the value 60000 is
  // kept, while 60001 is logged together with "0 to 60000" and the caller leaves the old value
  // alone.
  const Key::Declaration& d = key.Declared();
  if (n >= d.min && n <= d.max) return true;
  MLOG("Ignoring invalid value for %s: %q (%s)", key.Field(), written, key.RangeText());
  return false;
}

// The blank goes in front of a word, and only once something has been written, so the text has no
// blank at either end and an empty list gives an empty text.
std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

// The values as the log and the docs show them.
std::string shown(const std::string& v) { return v; }
// A new value type needs its overloads of shown, parse and typeName above the Setting templates.
// Their arguments are mostly standard types, so argument-dependent lookup would not find an
// overload in this namespace that is declared later.
std::string shown(std::int64_t v) { return std::to_string(v); }
std::string shown(std::chrono::nanoseconds v) { return recordjar::FormatDuration(v); }
std::string shown(bool v) { return v ? "true" : "false"; }
std::string shown(const std::vector<std::string>& v) { return joined(v); }
// An unset number is shown as an empty text, which keeps it apart from a 0 that was set.
std::string shown(const std::optional<std::int64_t>& v) { return v ? std::to_string(*v) : ""; }
// Pairs come out as "NAME: value", separated by a comma and a blank, in the order they are stored.
std::string shown(const std::vector<std::pair<std::string, std::string>>& v) {
  std::string out;
  for (const auto& [name, value] : v) out += (out.empty() ? "" : ", ") + name + ": " + value;
  return out;
}

// Reading by type, for keys without a reader of their own.
void parse(const Key&, const Key::Source& from, std::string& v) { v = from.d.String(from.field); }
// On a value out of range v is not touched, so it keeps what it held before, which is the built-in
// default unless an earlier Read or Set changed it.
void parse(const Key& key, const Key::Source& from, std::int64_t& v) {
  const std::int64_t n = from.d.Int(from.field);
  if (inRange<std::int64_t>(key, n, raw(from))) v = n;
}
// The range is declared in plain integers, so a duration is compared by its count of nanoseconds.
// The log line quotes the text as written in the file, not the converted number.
void parse(const Key& key, const Key::Source& from, std::chrono::nanoseconds& v) {
  const std::chrono::nanoseconds n = from.d.Duration(from.field);
  if (inRange<std::chrono::nanoseconds>(key, n.count(), raw(from))) v = n;
}
// The raw text is handed over so that flag can quote it in its message and apply its own list of
// accepted words.
void parse(const Key&, const Key::Source& from, bool& v) { v = flag(from.field, raw(from)); }
void parse(const Key&, const Key::Source& from, std::vector<std::string>& v) {
  v = text::Fields(from.d.String(from.field));
}
// Takes the number without a range check. MemProfileRate, the one key of this type in the table,
// has its own reader and does not come through here.
void parse(const Key&, const Key::Source& from, std::optional<std::int64_t>& v) {
  v = from.d.Int(from.field);
}
// Empty, but it has to exist: Setting::read is instantiated for every value type and must find a
// parse for each. The pairs themselves are read by readMssp.
void parse(const Key&, const Key::Source&, std::vector<std::pair<std::string, std::string>>&) {}

// The pointer parameter only selects the overload. TypeName passes a null pointer of the value's
// type, so no value has to be built, and the pointer is not followed.
constexpr std::string_view typeName(const std::string*) { return "text"; }
constexpr std::string_view typeName(const std::int64_t*) { return "integer"; }
constexpr std::string_view typeName(const std::chrono::nanoseconds*) { return "duration"; }
constexpr std::string_view typeName(const bool*) { return "flag"; }
constexpr std::string_view typeName(const std::vector<std::string>*) { return "words"; }
constexpr std::string_view typeName(const std::optional<std::int64_t>*) { return "integer"; }
constexpr std::string_view typeName(const std::vector<std::pair<std::string, std::string>>*) {
  return "text";
}

// The readers of the keys that read in a way of their own.

// Relative to the settings file's directory, absolute and clean, with a final
// separator; a missing field is the empty text, without a not-found message.
bool readDataDir(const Key::Source& from, std::string& v) {
  Error err;
  // The text is always joined to the settings file's directory, even when it starts with a slash.
  // With the file in /srv/data, "../world" gives /srv/world/, and an empty or missing value gives
  // /srv/data/ itself.
  std::string dir = recordjar::AbsPath(
      std::string(from.dir) + std::string(kSeparator) + std::string(raw(from)), err);
  if (!dir.ends_with(kSeparator)) dir += kSeparator;
  v = dir;
  return true;
}

// Applied to the heap profiler at once.
bool readMemProfileRate(const Key::Source& from, std::optional<std::int64_t>& v) {
  // A reader runs whether or not the field is present. For a file without this key the number is
  // therefore 0, like any missing core number, and the profiler is turned off.
  v = from.d.Int(from.field);
  profile::SetHeapSampleRate(*v);
  return true;
}

// Upper case, the way character names compare.
bool readNames(const Key::Source& from, std::vector<std::string>& v) {
  // Setting::read makes no presence check for a key with its own reader, so it is made here. False
  // leaves the list as it was and keeps Read from logging the key.
  if (!from.record.contains(std::string(from.field))) return false;
  v = from.d.KeywordList(from.field);
  return true;
}

// Every key mssp.NAME as the MSSP variable NAME (upper case, dots as spaces:
// mssp.crawl.delay is CRAWL DELAY), in key order, each logged as it is read.
bool readMssp(const Key::Source& from, std::vector<std::pair<std::string, std::string>>& v) {
  // The field is the declared name in lower case, "mssp.name", 9 characters. Taking off the 5 of
  // ".NAME" and adding 1 back for the dot leaves 5, which is "mssp.". The declared name therefore
  // has to end with kFamily.
  const std::string_view prefix =
      from.field.substr(0, from.field.size() - kFamily.size() + 1);  // "mssp."
  for (const auto& [key, value] : from.record) {
    // A key that is just "mssp." would give a variable without a name, so it is passed over.
    if (!key.starts_with(prefix) || key.size() == prefix.size()) continue;
    std::string name = text::ToUpper(key.substr(prefix.size()));
    std::replace(name.begin(), name.end(), '.', ' ');
    v.emplace_back(name, std::string(text::Trim(value)));
    MLOG("%s: %s", key, v.back().second);
  }
  // False although values may have been read: each was logged in the loop, and true would make
  // Read log the whole list a second time.
  return false;
}

}  // namespace

// The table of settings: one declaration per key, in the order the keys are read and
// logged. The core keys come first, in the order of their log lines; a new key is one
// entry here and its `extern` in config.h. A test checks docs/settings.md and the header
// of data/config.mrj against this table.

Text ListenAddress({.name = "Listen.Address",
                    .doc = "address to listen on (host name or IP literal)",
                    .origin = Origin::kCore,
                    .bundled = true},
                   "127.0.0.1");
// The port is kept as text, so it goes through no numeric range check here. A settings file
// without this core key leaves it empty instead of "4001".
Text ListenPort(
    {.name = "Listen.Port", .doc = "port number", .origin = Origin::kCore, .bundled = true},
    "4001");
// The default is an empty optional rather than a number, so "not set" differs from 0, which turns
// the profiler off. The default shown in the settings page therefore has to be given by hand.
Setting<std::optional<std::int64_t>> MemProfileRate(
    {.name = "Mem.Profile.Rate",
     .doc = "heap profiler: one sample per this many bytes allocated on average; 1 records "
            "every allocation, 0 turns it off",
     .origin = Origin::kCore,
     .bundled = true,
     .shownDefault = "the profiler's own (524288)"},
    std::nullopt, readMemProfileRate);
Duration StatsRate({.name = "Stats.Rate",
                    .doc = "interval of the statistics line in the log; 0 turns it off",
                    .origin = Origin::kCore,
                    .bundled = true},
                   5min);
// The built-in "./" is a placeholder for the time before Init, which puts the absolute working
// directory in its place. ResetDefaults does the same after it has reset the keys.
Text DataDir({.name = "Data.Dir",
              .doc = "data directory, relative to the directory of the settings file",
              .origin = Origin::kCore,
              .bundled = true,
              .shownDefault = "the working directory"},
             "./", readDataDir);
// The 10 applies while no settings file is used. Once a file is found that lacks this core key,
// the missing number reads as 0, so a file should name the key if a minimum length matters.
Integer AccountIdMin({.name = "Account.Id.Min",
                      .doc = "shortest account ID accepted, in characters",
                      .origin = Origin::kCore,
                      .bundled = true},
                     10);
Integer AccountPasswordMin({.name = "Account.Password.Min",
                            .doc = "shortest password accepted, in characters",
                            .origin = Origin::kCore,
                            .bundled = true},
                           10);

Words Staff({.name = "Game.Staff",
             .doc = "character names of the staff, separated by blanks (any letter case): "
                    "they may ANNOUNCE, KICK and SHUTDOWN",
             .bundled = true,
             .shownDefault = "nobody"},
            {}, readNames);
Flag StaffOnlyProfiling({.name = "Game.StaffOnlyProfiling",
                         .doc = "CPUSTART, CPUSTOP and MEMPROF for staff only",
                         .bundled = true},
                        false);
Flag WhoListsSelf({.name = "Game.WhoListsSelf",
                   .doc = "WHO lists the asking player too, first, marked \"(you)\"",
                   .bundled = true},
                  false);
Flag PlayerOptions({.name = "Player.Options",
                    .doc = "the OPTIONS command (colour, prompt, screen-reader mode, width), kept "
                           "per account when State.File is set",
                    .bundled = true},
                   false);
Flag LogAccounts({.name = "Log.Accounts",
                  .doc = "the login line names the character and the first 8 digits of the "
                         "account hash; each new account is logged with its name and address",
                  .bundled = true},
                 false);
// The shift is done on a 64-bit integer, the type of the bounds; the largest value accepted is
// 1073741824 bytes, 1 GiB. The default 0 lies in the range and stands for the queue's own size.
Integer LogQueue({.name = "Log.Queue",
                  .doc = "bytes of log lines that may wait for standard error while it takes "
                         "nothing; past them lines are dropped, and how many is logged once it "
                         "takes lines again; 0: 1 MiB",
                  .min = 0,
                  .max = std::int64_t{1} << 30},
                 0);
Flag GameTalk({.name = "Game.Talk",
               .doc = "TELL, SHOUT and EMOTE (and :), talk beyond the room's SAY",
               .bundled = true},
              false);
Flag GameHelp({.name = "Game.Help",
               .doc = "HELP (and ? and COMMANDS) and the help pages of the data files",
               .bundled = true},
              false);
Integer TalkRate({.name = "Talk.Rate",
                  .doc = "lines of TELL, SHOUT and EMOTE one player may send per minute, once "
                         "Talk.Burst lines have gone at once; 0: no limit",
                  .bundled = true,
                  .min = 0,
                  .max = 60'000},
                 0);
Integer TalkBurst({.name = "Talk.Burst",
                   .doc = "lines of TELL, SHOUT and EMOTE one player may send at once",
                   .bundled = true,
                   .min = 0,
                   .max = 1'000},
                  0);
Integer OutputOthersShare(
    {.name = "Output.Others.Share",
     .doc = "per cent of a connection's output queue that other players' messages may fill: "
            "past it they are dropped for that connection, with one notice, rather than "
            "ending it; 0: no share, the connection ends when the queue is full",
     .bundled = true,
     .min = 0,
     .max = 100},
    0);
Flag Community({.name = "Game.Community",
                .doc = "REPLY (R) to the last TELL, IGNORE and UNIGNORE, DOING (a line of your "
                       "own in WHO), PASSWORD and DELETE of your own character, and WHO with "
                       "everyone's time on and idle time",
                .bundled = true},
               false);
Flag WhoAtLogin({.name = "Game.WhoAtLogin",
                 .doc = "WHO typed at the account question lists who is in the world",
                 .bundled = true},
                false);
Flag Moderation({.name = "Game.Moderation",
                 .doc = "the staff may BAN and UNBAN accounts and addresses (kept in "
                        "players/bans.jar), MUTE and UNMUTE players, and see in WHO where each "
                        "player connects from",
                 .bundled = true},
                false);

constexpr std::int64_t kManyConnections = 1'000'000;
// Bounds are plain integers and durations are checked in nanoseconds, so the day is given as
// 86,400,000,000,000. A bound written in seconds would refuse nearly every duration.
constexpr std::int64_t kDay = std::chrono::nanoseconds(24h).count();
Integer ConnectionsPerAddress(
    {.name = "Connections.Per.Address",
     .doc = "most connections open at once from one IP address; 0: no cap",
     .bundled = true,
     .min = 0,
     .max = kManyConnections},
    0);
Integer ConnectionsMax({.name = "Connections.Max",
                        .doc = "most connections open at once in total; 0: no cap",
                        .bundled = true,
                        .min = 0,
                        .max = kManyConnections},
                       0);
Duration LoginTimeout({.name = "Login.Timeout",
                       .doc = "time from the greeting to the menu before a connection is closed; "
                              "0: no limit",
                       .bundled = true,
                       .min = 0,
                       .max = kDay},
                      0s);
Duration LoginDelay({.name = "Login.Delay",
                     .doc = "wait before answering after a failed password, doubling with each "
                            "further failure; 0: no wait",
                     .bundled = true,
                     .min = 0,
                     .max = kDay},
                    0s);
Duration LoginDelayMax({.name = "Login.Delay.Max",
                        .doc = "the longest of those waits",
                        .bundled = true,
                        .min = 0,
                        .max = kDay},
                       0s);
Duration LoginFailureWindow({.name = "Login.Failure.Window",
                             .doc = "how long failures from one address count",
                             .bundled = true,
                             .min = 0,
                             .max = kDay},
                            0s);
Integer AccountCreatePerHour({.name = "Account.Create.Per.Hour",
                              .doc = "most accounts created from one address in an hour; 0: no cap",
                              .bundled = true,
                              .min = 0,
                              .max = kManyConnections},
                             0);
Flag NameSpoofCheck({.name = "Names.Spoof.Check",
                     .doc = "refuse character names that can pass for another (mixed scripts, "
                            "invisible characters, the look of an existing name)",
                     .bundled = true},
                    false);

Flag AccountAskScreenReader({.name = "Account.Ask.ScreenReader",
                             .doc = "account creation first asks whether the player uses a "
                                    "screen reader, unless the client said so; yes turns "
                                    "screen-reader mode on, kept per account when State.File "
                                    "is set",
                             .bundled = true},
                            false);

Flag TelnetNegotiate({.name = "Telnet.Negotiate",
                      .doc = "offer Telnet options at connect (ECHO for passwords, NAWS, EOR or "
                             "GA, MSSP, GMCP, MCCP2); off: a plain byte stream",
                      .bundled = true},
                     false);
Flag TelnetMtts({.name = "Telnet.Mtts",
                 .doc = "ask the terminal type three times (MTTS: client, terminal, flags); a "
                        "client announcing a screen reader gets screen-reader output",
                 .bundled = true},
                false);
Flag TelnetCharset({.name = "Telnet.Charset",
                    .doc = "ask the client for CHARSET and request UTF-8",
                    .bundled = true},
                   false);
Flag TelnetNewEnviron({.name = "Telnet.NewEnviron",
                       .doc = "ask a negotiating client for its NEW-ENVIRON variables (client "
                              "name and version, MTTS, charset, screen reader) for the log; a "
                              "client announcing a screen reader gets screen-reader output",
                       .bundled = true},
                      false);
Flag GmcpExtras({.name = "Gmcp.Extras",
                 .doc = "GMCP for chat windows and mappers: Room.AddPlayer and "
                        "Room.RemovePlayer as others come and go, Comm.Channel.Text for SAY, "
                        "TELL, SHOUT and EMOTE",
                 .bundled = true},
                false);
Text GmcpClientGui({.name = "Gmcp.Client.Gui",
                    .doc = "address of the client package (a Mudlet GMCP mapper) announced "
                           "with Client.GUI on entering the game; empty: none",
                    .bundled = false},
                   "");
// The upper bound is 60,000,000,000 nanoseconds, so "1m" is the longest wait accepted and anything
// longer is logged and leaves the default of 0.
Duration TelnetGreetingWait({.name = "Telnet.Greeting.Wait",
                             .doc = "the longest the greeting waits for a negotiating client's "
                                    "answers; 0: it goes out at once",
                             .bundled = true,
                             .min = 0,
                             .max = std::chrono::nanoseconds(1min).count()},
                            0s);
// The one entry that stands for many keys in the file. Its name has to keep the ".NAME" ending,
// since readMssp works out from it which keys belong to the family.
Setting<std::vector<std::pair<std::string, std::string>>> MsspFields(
    {.name = "Mssp.NAME",
     .doc = "the MSSP variable NAME for listing sites (Mssp.Crawl.Delay is CRAWL DELAY)",
     .bundled = true,
     .shownDefault = "none"},
    {}, readMssp);

Text ListenTlsPort({.name = "Listen.Tls.Port",
                    .doc = "port of the TLS listener, the same game inside TLS; missing or 0: off",
                    .bundled = true},
                   "");
Text TlsCert({.name = "Tls.Cert",
              .doc = "PEM certificate chain, relative to the data directory",
              .bundled = true},
             "");
Text TlsKey({.name = "Tls.Key", .doc = "PEM private key of that certificate", .bundled = true}, "");
Duration TlsHandshakeTimeout({.name = "Tls.Handshake.Timeout",
                              .doc = "how long a TLS handshake may take; 0: 10 seconds",
                              .min = 0,
                              .max = kDay},
                             0s);
Text ListenWebPort({.name = "Listen.Web.Port",
                    .doc = "port of the browser client, its page and its WebSocket; missing or "
                           "0: off",
                    .bundled = true},
                   "");
Flag WebTls({.name = "Web.Tls",
             .doc = "the browser client over HTTPS with the TLS certificate",
             .bundled = true},
            false);
Words WebOrigins({.name = "Web.Origins",
                  .doc = "origins besides the server's own whose pages may open the WebSocket, "
                         "separated by blanks",
                  .shownDefault = "none"},
                 {});
Flag ListenNoDelay({.name = "Listen.NoDelay",
                    .doc = "send each write at once (TCP_NODELAY) on every listener's "
                           "connections; off: Nagle's algorithm may hold a small write back",
                    .bundled = true},
                   false);

Text StateFile({.name = "State.File",
                .doc = "SQLite file of the world's state, relative to the data directory; "
                       "missing: nothing is kept",
                .bundled = true},
               "");
Duration StateFlushInterval({.name = "State.Flush.Interval",
                             .doc = "the longest a change waits before it is committed",
                             .bundled = true,
                             .min = 0,
                             .max = kDay},
                            1s);

// The registry keeps the address of the key, so a key must stay in place for as long as the
// registry is used, as a global does. The name is put in lower case because that is how fields are
// looked up in a record.
Key::Key(const Declaration& d) : declared_(d), field_(text::ToLower(d.name)) {
  registry().push_back(this);
}

// The text serves both the log line for a refused value and the Range column of the settings page.
// It is empty when neither bound limits anything.
std::string Key::RangeText() const {
  constexpr std::int64_t kLow = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kHigh = std::numeric_limits<std::int64_t>::max();
  if (declared_.min == kLow && declared_.max == kHigh) return "";
  // The bounds of a duration are nanoseconds, so they are formatted as durations; Login.Timeout
  // would otherwise show a 14-digit number as its maximum.
  const bool duration = TypeName() == "duration";
  const auto one = [duration](std::int64_t n) {
    return duration ? recordjar::FormatDuration(std::chrono::nanoseconds(n)) : std::to_string(n);
  };
  if (declared_.max == kHigh) return "at least " + one(declared_.min);
  if (declared_.min == kLow) return "at most " + one(declared_.max);
  return one(declared_.min) + " to " + one(declared_.max);
}

template <class T>
std::string_view Setting<T>::TypeName() const {
  return typeName(static_cast<const T*>(nullptr));
}

// Works from the built-in value, not the current one, so the text is the same before and after a
// settings file is read. A declared shownDefault wins, for defaults that say little as plain
// values, such as an empty staff list.
template <class T>
std::string Setting<T>::DefaultText() const {
  const std::string_view shownDefault = Declared().shownDefault;
  return shownDefault.empty() ? shown(builtIn_) : std::string(shownDefault);
}

// The result tells Read whether to log an extra key. It is true even when parse refused the value,
// so the log shows the refusal and then the value kept. A key's own reader decides on presence,
// range and result by itself.
template <class T>
bool Setting<T>::read(const Source& from) {
  if (reader_ != nullptr) return reader_(from, value_);
  // A missing extra key stops here and keeps its value. A missing core key goes on to parse and
  // takes the zero value the decoder gives for it.
  if (Declared().origin == Origin::kExtra && !from.record.contains(Field())) return false;
  parse(*this, from, value_);
  return true;
}

template <class T>
void Setting<T>::log() const {
  MLOG("%s: %s", Field(), shown(value_));
}

// These members are defined here and not in the header, so each value type used for a setting has
// to be listed for other source files to link. A new type needs a line here as well as its
// overloads above.
template class Setting<std::string>;
template class Setting<std::int64_t>;
template class Setting<std::chrono::nanoseconds>;
template class Setting<bool>;
template class Setting<std::vector<std::string>>;
template class Setting<std::optional<std::int64_t>>;
template class Setting<std::vector<std::pair<std::string, std::string>>>;

// The list is complete once this file's globals are constructed. An initializer of a global in
// another source file may run earlier and see it empty or short.
const std::vector<Key*>& Keys() { return registry(); }

// Builds the page from declarations and built-in defaults alone, one table row per key in registry
// order, so it does not depend on settings read before.
std::string SettingsDoc() {
  std::string out =
      "# Settings\n\n"
      "The server reads its settings from the first record of `config.mrj`, searched in the\n"
      "working directory, its `data/` subdirectory, the program's directory and its `data/`\n"
      "and `../data/` subdirectories. Keys are written in any letter case. Without a file\n"
      "the built-in defaults below apply.\n\n"
      "Once a file is found, a core key missing from it takes its zero value (empty text,\n"
      "0, zero duration) with a log line saying it was not found; every other key keeps\n"
      "its default while it is missing and is logged when it is present. A value outside\n"
      "the accepted range is logged as ignored and the key keeps its default. Flags take\n"
      "true, yes, on or 1 and false, no, off or 0.\n\n"
      "This page is made from the table of keys in `src/utils/config/config.cpp`; a test\n"
      "fails when the two disagree. Bundled: set in the bundled `data/config.mrj`.\n\n"
      "| Key | Type | Default | Range | Core | Bundled | What it does |\n"
      "|---|---|---|---|---|---|---|\n";
  // Texts go into the row unescaped, so a vertical bar or a line break in a doc string would break
  // the table. An empty default is written as "(empty)", while an empty range leaves its cell
  // blank.
  for (const Key* k : Keys()) {
    const Key::Declaration& d = k->Declared();
    std::string def = k->DefaultText();
    out += "| `" + std::string(d.name) + "` | " + std::string(k->TypeName()) + " | " +
           (def.empty() ? "(empty)" : def) + " | " + k->RangeText() + " | " +
           (d.origin == Origin::kCore ? "yes" : "") + " | " + (d.bundled ? "yes" : "") + " | " +
           std::string(d.doc) + " |\n";
  }
  return out;
}

// Order is priority, because Read stops at the first file it can use: the working directory, then
// the program's. Call this before Read, since it also sets DataDir and would overwrite a directory
// taken from the file.
void Init(const char* argv0) {
  std::vector<std::string> paths;
  std::string cwd;
  if (workingDirectory(cwd)) {
    paths.push_back(cwd);
    paths.push_back(cwd + "/data");
  }
  // Building a string from a null pointer is undefined, so a null argv0 becomes an empty text.
  const std::string program = argv0 == nullptr ? "" : argv0;
  Error err;
  const std::string selfBin = recordjar::AbsPath(recordjar::DirName(program), err);
  if (err.ok()) {
    // The list is empty when the working directory could not be found, and front() must not be
    // called then, so emptiness is tested first. The program's directory is left out when it is
    // the working directory already listed.
    if (paths.empty() || paths.front() != selfBin) paths.push_back(selfBin);
    paths.push_back(selfBin + "/data");
    paths.push_back(selfBin + "/../data");
    // For a program in the bin folder of a source workspace: from /w/bin this leads to
    // /w/src/morvane/data.
    paths.push_back(selfBin + "/../src/" + std::string(kRepositoryPath) + "/data");
  }
  // The entries are written with '/', which is the platform's separator already.
  searchPaths() = std::move(paths);
  DataDir.Set(defaultDataDir());
}

// Finds the program's path without help from main. Linux keeps the arguments in this file with a
// zero byte after each, so reading up to the first zero gives argv[0]. If the file cannot be
// opened, the text stays empty.
void Init() {
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  std::string argv0;
  std::getline(cmdline, argv0, '\0');
  Init(argv0.c_str());
}

// Does not reset anything first: an extra key absent from the file keeps what an earlier Read or
// Set gave it. Call ResetDefaults before reading again if the old values should not show through.
void Read() {
  for (const std::string& path : searchPaths()) {
    MLOG("Checking for %s in: %s", kConfigName, path);
    const std::string filename = path + std::string(kSeparator) + std::string(kConfigName);
    recordjar::InputFile file;
    // A directory without the file is the normal case and passes silently. Any other failure to
    // open is logged, and the search still goes on to the next directory.
    if (const Error err = file.Open(filename)) {
      if (!err.IsNotFound()) MLOG("Error checking for %s: %s", kConfigName, err);
      continue;
    }
    MLOG("Using: %s%s%s", path, kSeparator, kConfigName);
    recordjar::ReadResult read = recordjar::Read(file);
    // Once a file has opened, the search is over. A file that cannot be read, or that holds no
    // record, ends here before any key is changed; later directories are not tried.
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
    // The source holds views and references to the record, the decoder and the path, all of which
    // belong to this turn of the loop. Readers have to copy what they keep.
    const auto source = [&](const Key& k) {
      return Key::Source{.d = d, .record = record, .dir = path, .field = k.Field()};
    };
    // The core keys are all read, then all logged; every other key is logged as it is
    // read, and only when present.
    for (Key* k : Keys()) {
      // The result is ignored because core keys are logged in any case. Logging them in a second
      // pass puts messages about missing or refused values before the block of core lines.
      if (k->Declared().origin == Origin::kCore) k->read(source(*k));
    }
    for (Key* k : Keys()) {
      if (k->Declared().origin == Origin::kCore) k->log();
    }
    for (Key* k : Keys()) {
      // The order of the two tests matters: read changes the key, so it may run only for extra
      // keys, the core ones having been read above.
      if (k->Declared().origin == Origin::kExtra && k->read(source(*k))) k->log();
    }
    return;
  }
}

// Like SetStateFile below, this sets the value directly, without a log line. A Read that follows
// replaces it if the file names the key, so call it after Read for the value to hold.
void SetTelnetNegotiate(bool on) { TelnetNegotiate.Set(on); }
void SetStateFile(std::string file) { StateFile.Set(std::move(file)); }

const std::vector<std::string>& SearchPaths() { return searchPaths(); }

void SetSearchPaths(std::vector<std::string> paths) { searchPaths() = std::move(paths); }

// Resetting the keys is not enough for two of them. DataDir goes back to its placeholder and is
// set again, which has to come after the loop. The profiler holds its own copy of the rate, given
// to it by readMemProfileRate, and has to be told separately.
void ResetDefaults() {
  for (Key* k : Keys()) k->reset();
  DataDir.Set(defaultDataDir());
  profile::SetHeapSampleRate(profile::kDefaultHeapSampleRate);
}

}  // namespace morvane::config
