#pragma once

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/recordjar/decoder.h"

namespace morvane::config {

// The server's settings. They come from the first record of one optional settings file,
// config.mrj, searched in a fixed list of directories; without a file the built-in
// defaults apply. Threading: Init and Read run on the entry point's thread before any
// other thread of the server exists; afterwards the values are only read, from any
// thread, without a lock.

// The name of the settings file.
inline constexpr std::string_view kConfigName = "config.mrj";

// Builds the search path list from the working directory and the directory of
// `argv0`, the path by which the program was started (a bare program name stands for
// the working directory): the working directory and its data/ subdirectory, then the
// program's directory (unless it is the first entry already), its data/ and ../data/
// subdirectories and ../src/morvane/data, the data folder of a source checkout beside
// the bin folder. Also makes the built-in data directory absolute. Call once during
// program initialisation.
void Init(const char* argv0);
// Init with the program's first command-line argument as the system recorded it.
void Init();

// Searches the list in order, logging each directory checked, and takes the settings
// from the first settings file found; every outcome is logged and nothing stops the
// server. Once a file is found, a key missing from it takes its typed zero value (and
// the decoder's not-found message). A file that holds no record (empty, only comments,
// or unreadable) keeps the built-in defaults, with a log line saying so.
void Read();

// One key of the settings file, as the table of keys declares it (keys.cpp): its name as
// written in the file, its type, built-in default, accepted range, a line of doc, and
// whether it is one of the core keys and whether the bundled data/config.mrj sets it.
//
// Core keys are always read from a file that is found: a missing one takes its typed
// zero value and the decoder's not-found message, and all of them are logged together
// after reading. Every other key keeps its built-in default, silently, while it is
// missing, and is logged when present. A value outside the accepted range is logged as
// ignored and the key keeps its built-in default.
class Key {
 public:
  enum class Origin : std::uint8_t { kCore, kExtra };
  struct Declaration {
    // As written in the file, title case ("Listen.Port"); a family of keys ends in NAME
    // ("Mssp.NAME").
    std::string_view name;
    std::string_view doc;
    Origin origin = Origin::kExtra;
    bool bundled = false;
    // For integers and durations (in nanoseconds): the accepted values, both included.
    std::int64_t min = std::numeric_limits<std::int64_t>::min();
    std::int64_t max = std::numeric_limits<std::int64_t>::max();
    // How the docs show the default, where the value alone says too little.
    std::string_view shownDefault{};
  };

  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;

  const Declaration& Declared() const { return declared_; }
  // The name in lower case, as the file's record holds it ("listen.port").
  const std::string& Field() const { return field_; }
  // For the docs: the type's name, the default and the range as text.
  virtual std::string_view TypeName() const = 0;
  virtual std::string DefaultText() const = 0;
  std::string RangeText() const;

  // What Read hands a key: the first record of the settings file found, and the
  // directory that file stands in.
  struct Source {
    const recordjar::Decoder& d;
    const recordjar::Record& record;
    std::string_view dir;
    std::string_view field;
  };
  // For Read and ResetDefaults: take the value from `from` (a missing extra key keeps
  // its value) and return whether the key is to be logged; log it; go back to the
  // built-in default.
  virtual bool read(const Source& from) = 0;
  virtual void log() const = 0;
  virtual void reset() = 0;

 protected:
  explicit Key(const Declaration& d);
  virtual ~Key() = default;

 private:
  Declaration declared_;
  std::string field_;
};

// A key and its value: `Setting()` reads it. The value is written only by Init, Read
// and the test helpers, on the entry point's thread before other threads exist.
template <class T>
class Setting final : public Key {
 public:
  // A reader of its own reads the key (logging what it must) and returns whether the
  // usual "name: value" line follows; without one the type's reading serves.
  using Reader = bool (*)(const Source& from, T& value);

  Setting(const Declaration& d, T builtIn, Reader reader = nullptr)
      : Key(d), builtIn_(builtIn), value_(std::move(builtIn)), reader_(reader) {}

  const T& operator()() const { return value_; }
  // For Init and tests.
  void Set(T value) { value_ = std::move(value); }

  std::string_view TypeName() const override;
  std::string DefaultText() const override;
  bool read(const Source& from) override;
  void log() const override;
  void reset() override { value_ = builtIn_; }

 private:
  const T builtIn_;
  T value_;
  Reader reader_;
};

using Text = Setting<std::string>;
using Integer = Setting<std::int64_t>;
using Duration = Setting<std::chrono::nanoseconds>;
using Flag = Setting<bool>;
using Words = Setting<std::vector<std::string>>;

// Every key, in the order of the table: the order keys are read and logged in.
const std::vector<Key*>& Keys();
// docs/settings.md, as the table says it.
std::string SettingsDoc();

// The core keys.
//
// The address and port the listener binds: "127.0.0.1" and "4001" by default.
extern Text ListenAddress;
extern Text ListenPort;
// The data directory: absolute (once Init ran) and ending in a separator. By default the
// working directory; from a settings file, data.dir taken relative to the file's own
// directory.
extern Text DataDir;
// The interval of the statistics line; zero turns it off. Five minutes by default.
extern Duration StatsRate;
// The heap profiler's sampling rate as the settings file set it; empty when no file set
// it, so that the profiler keeps its own default. A value read is applied to the
// profiler at once.
extern Setting<std::optional<std::int64_t>> MemProfileRate;
// The shortest account ID and password accepted, in characters: 10 by default.
extern Integer AccountIdMin;
extern Integer AccountPasswordMin;

// Game settings beyond the core set. Each keeps the behaviour the server has without it
// while its key is missing.
//
// Game.Staff: the character names of the staff, who may use ANNOUNCE, KICK and
// SHUTDOWN; upper case, in the order written. Empty by default: nobody is staff.
extern Words Staff;
// Game.StaffOnlyProfiling: CPUSTART, CPUSTOP and MEMPROF are staff commands; others are
// answered as for any unknown command. Off by default: everybody may profile.
extern Flag StaffOnlyProfiling;
// Game.WhoListsSelf: WHO lists the asking player too, first and marked. Off by default.
extern Flag WhoListsSelf;
// Player.Options: the OPTIONS command (colour, prompt, screen reader, width), the
// options kept per account when there is a state store. Off by default: OPTIONS is
// answered as any unknown command.
extern Flag PlayerOptions;
// Log.Accounts: the login line names the character and the first 8 digits of the
// account hash beside the connection, and each new account is logged with its
// character's name and the address it came from. Off by default.
extern Flag LogAccounts;
// Log.Queue: the bytes of log lines that may wait for standard error; 0 (the default):
// the log's own bound, 1 MiB.
extern Integer LogQueue;
// Game.Community: the players' own community commands: REPLY (R), IGNORE, UNIGNORE,
// DOING, PASSWORD and DELETE, and WHO with each player's time on, idle time and DOING
// line. Off by default.
extern Flag Community;
// Game.WhoAtLogin: WHO typed at the account question lists the players in the world.
// Off by default.
extern Flag WhoAtLogin;
// Game.Moderation: the staff's BAN, UNBAN, MUTE and UNMUTE, bans checked at admission
// and login, and WHO for staff with each player's address. Off by default.
extern Flag Moderation;

// Game.Talk: TELL, SHOUT, EMOTE and ":". Off by default: they are unknown commands.
extern Flag GameTalk;
// Game.Help: HELP, "?" and COMMANDS, and the loadable kind of help pages. Off by default:
// the commands are unknown and help records are of an unregistered kind.
extern Flag GameHelp;
// Talk.Rate and Talk.Burst: one player's TELL, SHOUT and EMOTE lines, Talk.Burst at once
// and then Talk.Rate a minute; beyond them the line is refused. A zero Talk.Rate (the
// default): no limit.
extern Integer TalkRate;
extern Integer TalkBurst;
// Output.Others.Share: the per cent of a connection's output queue that messages from
// other connections' threads may fill; past it they are dropped for that connection
// with one notice. 0 (the default): they queue up to the whole bound, at which the
// connection ends.
extern Integer OutputOthersShare;

// Admission and abuse bounds, each off (no cap, no delay, no check) while its key is
// missing.
//
// The most connections open at once from one IP address, and in total; 0: no cap.
extern Integer ConnectionsPerAddress;
extern Integer ConnectionsMax;
// How long a connection may take from its greeting to the menu; zero: no limit.
extern Duration LoginTimeout;
// The wait before the answer to a failed password: LoginDelay after the first failure,
// doubling with each further failure on the connection or from its address within
// LoginFailureWindow, at most LoginDelayMax. Zero LoginDelay: no wait.
extern Duration LoginDelay;
extern Duration LoginDelayMax;
extern Duration LoginFailureWindow;
// The most accounts created from one IP address in an hour; 0: no cap.
extern Integer AccountCreatePerHour;
// Whether new character names must not be able to pass for another (mixed-script
// look-alikes, invisible characters, the look of an existing player's name).
extern Flag NameSpoofCheck;
// Account.Ask.ScreenReader: account creation first asks whether the player uses a screen
// reader, unless its client announced one; yes turns screen-reader mode on. Off by
// default: the dialogue starts with the account ID.
extern Flag AccountAskScreenReader;

// Telnet.Negotiate: offer Telnet options at connect (end-of-prompt marks, window size,
// MSSP, GMCP, MCCP2) and hide passwords with ECHO. Off by default: the connection stays
// a plain byte stream, though a client's own Telnet commands are still understood and
// refused.
extern Flag TelnetNegotiate;
// The MSSP variables the operator set, as (NAME, value) in key order: every key
// Mssp.NAME of the settings file, NAME upper-cased with dots as spaces.
extern Setting<std::vector<std::pair<std::string, std::string>>> MsspFields;
// For tests: turns negotiation on or off.
void SetTelnetNegotiate(bool on);
// Telnet.Mtts: ask a negotiating client's terminal type up to three times (MTTS: its
// name, its terminal, its flags); a client that announces a screen reader gets
// screen-reader output. Off by default: the type is asked once.
extern Flag TelnetMtts;
// Telnet.Charset: ask a negotiating client for CHARSET and request UTF-8. Off by default.
extern Flag TelnetCharset;
// Telnet.NewEnviron: ask a negotiating client for its NEW-ENVIRON variables (client name
// and version, MTTS, charset, screen reader); a client announcing a screen reader gets
// screen-reader output. Off by default: NEW-ENVIRON is neither asked for nor agreed.
extern Flag TelnetNewEnviron;
// Gmcp.Extras: Room.AddPlayer and Room.RemovePlayer to the others in a room as players
// come and go, and Comm.Channel.Text for each talk command. Off by default.
extern Flag GmcpExtras;
// Gmcp.Client.Gui: the address of a client package, announced with Client.GUI when a
// player enters the game. Empty by default: nothing is announced.
extern Text GmcpClientGui;
// Telnet.Greeting.Wait: how long the greeting may wait for a negotiating client to
// answer the offers (its terminal type above all), so that the first message already
// suits it. Zero by default: the greeting goes out at once.
extern Duration TelnetGreetingWait;

// The TLS and web listeners, each off while its port is missing or 0.
//
// The port of the TLS listener: the same game as the plain listener inside TLS.
extern Text ListenTlsPort;
// The PEM certificate chain and private key of both TLS uses, as written in the settings
// file: a relative path is taken from the data directory.
extern Text TlsCert;
extern Text TlsKey;
// How long a TLS handshake may take before the connection is dropped; zero: 10 seconds.
extern Duration TlsHandshakeTimeout;
// The port of the web listener: the browser client's page and its WebSocket.
extern Text ListenWebPort;
// Whether the web listener speaks HTTPS (with the TLS certificate) rather than HTTP.
extern Flag WebTls;
// Origins, besides the server's own address, whose pages may open the WebSocket
// ("https://mud.example.org"), separated by white space.
extern Words WebOrigins;
// Whether accepted connections of every listener send each write at once (TCP_NODELAY)
// rather than let Nagle's algorithm hold a small one back until the peer acknowledges
// the last. Off while the key is missing.
extern Flag ListenNoDelay;

// The state store, which keeps items' holders, players' places and what they carry,
// and account preferences across QUIT and restarts. Off while State.File is missing or
// empty: nothing is kept, as the game has always been.
//
// State.File: the store's SQLite file, taken relative to the data directory.
extern Text StateFile;
// State.Flush.Interval: the longest a change waits before the writer commits it; 1 s
// when missing.
extern Duration StateFlushInterval;
// For tests.
void SetStateFile(std::string file);

// The directories Read searches, in order.
const std::vector<std::string>& SearchPaths();

// For tests: replaces the search path list, or restores every value to its built-in
// default (the search path list stays).
void SetSearchPaths(std::vector<std::string> paths);
void ResetDefaults();

}  // namespace morvane::config
