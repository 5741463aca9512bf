#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// The address and port the listener binds: "127.0.0.1" and "4001" by default.
const std::string& ListenAddress();
const std::string& ListenPort();
// The data directory: absolute (once Init ran) and ending in a separator. By default the
// working directory; from a settings file, data.dir taken relative to the file's own
// directory.
const std::string& DataDir();
// The interval of the statistics line; zero turns it off. Five minutes by default.
std::chrono::nanoseconds StatsRate();
// The heap profiler's sampling rate as the settings file set it; empty when no file set
// it, so that the profiler keeps its own default. A value read is applied to the
// profiler at once.
std::optional<std::int64_t> MemProfileRate();
// The shortest account ID and password accepted, in characters: 10 by default.
std::int64_t AccountIdMin();
std::int64_t AccountPasswordMin();

// Game settings beyond the core set above. Each key is optional: a missing key, also in
// a settings file that is found, keeps the behaviour the server has without it and logs
// nothing; a key that is present logs its value after the core settings.
//
// Game.Staff: the character names of the staff, who may use ANNOUNCE, KICK and
// SHUTDOWN; upper case, in the order written. Empty by default: nobody is staff.
const std::vector<std::string>& Staff();
// Game.StaffOnlyProfiling: CPUSTART, CPUSTOP and MEMPROF are staff commands; others are
// answered as for any unknown command. Off by default: everybody may profile.
bool StaffOnlyProfiling();
// Game.WhoListsSelf: WHO lists the asking player too, first and marked. Off by default.
bool WhoListsSelf();
// Player.Options: the OPTIONS command (colour, prompt, screen reader, width), the
// options kept per account when there is a state store. Off by default: OPTIONS is
// answered as any unknown command.
bool PlayerOptions();
// Log.Accounts: the login line names the character and the first 8 digits of the
// account hash beside the connection, and each new account is logged with its
// character's name and the address it came from. Off by default.
bool LogAccounts();

// Admission and abuse bounds. Each is off (no cap, no delay, no check) while its key is
// missing from the settings file, and is read and logged only when the key is present.
//
// The most connections open at once from one IP address, and in total; 0: no cap.
std::int64_t ConnectionsPerAddress();
std::int64_t ConnectionsMax();
// How long a connection may take from its greeting to the menu; zero: no limit.
std::chrono::nanoseconds LoginTimeout();
// The wait before the answer to a failed password: LoginDelay after the first failure,
// doubling with each further failure on the connection or from its address within
// LoginFailureWindow, at most LoginDelayMax. Zero LoginDelay: no wait.
std::chrono::nanoseconds LoginDelay();
std::chrono::nanoseconds LoginDelayMax();
std::chrono::nanoseconds LoginFailureWindow();
// The most accounts created from one IP address in an hour; 0: no cap.
std::int64_t AccountCreatePerHour();
// Whether new character names must not be able to pass for another (mixed-script
// look-alikes, invisible characters, the look of an existing player's name).
bool NameSpoofCheck();

// Telnet.Negotiate: offer Telnet options at connect (end-of-prompt marks, window size,
// MSSP, GMCP, MCCP2) and hide passwords with ECHO. Off by default: the connection stays
// a plain byte stream, though a client's own Telnet commands are still understood and
// refused.
bool TelnetNegotiate();
// The MSSP variables the operator set, as (NAME, value) in key order: every key
// Mssp.NAME of the settings file, NAME upper-cased with dots as spaces.
const std::vector<std::pair<std::string, std::string>>& MsspFields();
// For tests: turns negotiation on or off.
void SetTelnetNegotiate(bool on);
// Telnet.Mtts: ask a negotiating client's terminal type up to three times (MTTS: its
// name, its terminal, its flags); a client that announces a screen reader gets
// screen-reader output. Off by default: the type is asked once.
bool TelnetMtts();
// Telnet.Charset: ask a negotiating client for CHARSET and request UTF-8. Off by default.
bool TelnetCharset();
// Telnet.Greeting.Wait: how long the greeting may wait for a negotiating client to
// answer the offers (its terminal type above all), so that the first message already
// suits it. Zero by default: the greeting goes out at once.
std::chrono::nanoseconds TelnetGreetingWait();

// The TLS and web listeners. Each is off while its port is missing or 0, and every key
// is read, and logged, only when present.
//
// The port of the TLS listener: the same game as the plain listener inside TLS.
const std::string& ListenTlsPort();
// The PEM certificate chain and private key of both TLS uses, as written in the settings
// file: a relative path is taken from the data directory.
const std::string& TlsCert();
const std::string& TlsKey();
// How long a TLS handshake may take before the connection is dropped; zero: 10 seconds.
std::chrono::nanoseconds TlsHandshakeTimeout();
// The port of the web listener: the browser client's page and its WebSocket.
const std::string& ListenWebPort();
// Whether the web listener speaks HTTPS (with the TLS certificate) rather than HTTP.
bool WebTls();
// Origins, besides the server's own address, whose pages may open the WebSocket
// ("https://mud.example.org"), separated by white space.
const std::vector<std::string>& WebOrigins();

// The state store, which keeps items' holders, players' places and what they carry,
// and account preferences across QUIT and restarts. Off while State.File is missing or
// empty: nothing is kept, as the game has always been.
//
// State.File: the store's SQLite file, taken relative to the data directory.
const std::string& StateFile();
// State.Flush.Interval: the longest a change waits before the writer commits it; 1 s
// when missing.
std::chrono::nanoseconds StateFlushInterval();
// For tests.
void SetStateFile(std::string file);

// The directories Read searches, in order.
const std::vector<std::string>& SearchPaths();

// For tests: replaces the search path list, or restores every value to its built-in
// default (the search path list stays).
void SetSearchPaths(std::vector<std::string> paths);
void ResetDefaults();

}  // namespace morvane::config
