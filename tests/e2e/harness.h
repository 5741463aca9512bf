#pragma once

// End-to-end harness: runs the real server binary in a temporary directory with its own
// settings file on a free port, and talks to it over TCP, byte for byte.
//
//   e2e::Server server;                 // temporary directory, config.mrj, players/
//   ASSERT_TRUE(server.Start());        // waits for "Accepting connections on:"
//   auto c = server.Connect();
//   auto greeting = c->ReadReply();     // everything up to and including the prompt
//
// Threading: each object is used by one test thread.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvane::e2e {

using namespace std::chrono_literals;
using Millis = std::chrono::milliseconds;

// How long a wait for the server lasts before a test gives up.
inline constexpr Millis kTimeout = 10s;
// The prompt that ends every message, as it appears on the wire.
inline constexpr std::string_view kPrompt = "\x1b[35m\r\n>";

// A TCP port on 127.0.0.1 that was free a moment ago: bound on port 0, then closed.
int FreePort();

// The bytes the server writes for one message given in colour markup, sent without
// arguments and with the default prompt: white, the text, the prompt; colour codes;
// wrapped to 80 columns; CR LF line ends.
std::string Wire(std::string_view markup, std::string_view prompt = "\x1b[35m\n>");

// What a test sets up before the server starts.
struct ServerOptions {
  // Write config.mrj into the directory; false leaves the server to its defaults.
  bool writeConfig = true;
  std::string listenAddress = "127.0.0.1";
  // The listen.port text; empty: a free port.
  std::string listenPort;
  std::string statsRate = "0";
  int accountIdMin = 10;
  int accountPasswordMin = 10;
  // Further settings fields, written after the others as "Name: value".
  std::vector<std::pair<std::string, std::string>> extra;
  // Create players/ in the data directory.
  bool playersDir = true;
  // World files written into the data directory: file name -> content.
  std::map<std::string, std::string> files;
  // Files of the repository's data/ copied into the data directory, by name
  // (for example "lanthorn.mrj").
  std::vector<std::string> bundled;
  // The program to run; empty: the server built with the tests.
  std::string binary;
  // Standard error is a pipe of one page (4 KiB) that the harness empties into server.log
  // only inside Start, Log, WaitForLog, CountLog and WaitExit: between those calls a test
  // leaves the server a standard error that takes nothing.
  bool logPipe = false;
};

class Client;

// One run of the server binary. The temporary directory is its working directory and
// its data directory (data.dir "."); its standard error goes to server.log there. The
// destructor kills a server still running and removes the directory.
class Server {
 public:
  explicit Server(ServerOptions options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Starts the binary and waits until it logs "Accepting connections on:". Fails, with
  // the log in the message, when it does not within `timeout` or when it exits.
  ::testing::AssertionResult Start(Millis timeout = kTimeout);
  // Starts the binary without waiting for anything.
  ::testing::AssertionResult Launch();

  // The options the server was set up with; listenPort holds the port written to the
  // settings file.
  const ServerOptions& Options() const { return options_; }
  // The working and data directory.
  const std::filesystem::path& Dir() const { return dir_; }
  // The port the server listens on, taken from its "Accepting connections on:" line
  // (0 before Start has seen it).
  int Port() const { return port_; }
  pid_t Pid() const { return pid_; }

  // Everything the server has written to standard error so far.
  std::string Log() const;
  // Waits until the log holds `needle` at least `count` times.
  bool WaitForLog(std::string_view needle, Millis timeout = kTimeout, std::size_t count = 1);
  // How often `needle` occurs in the log now.
  std::size_t CountLog(std::string_view needle) const;

  // Waits for the server to exit by itself; its exit status, or nothing when it is still
  // running after `timeout` or ended by a signal (see Signal).
  std::optional<int> WaitExit(Millis timeout = kTimeout);
  // The signal that ended the server, 0 when none did.
  int Signal() const { return signal_; }
  bool Running();
  // Kills the server (SIGKILL) and reaps it.
  void Kill();

  // Opens a connection to the server's port, from `source` when given.
  std::unique_ptr<Client> Connect(const std::string& source = "");

 private:
  bool reap(bool block);

  ServerOptions options_;
  std::filesystem::path dir_;
  std::filesystem::path log_;
  int logPipe_ = -1;  // the read end of the log pipe, when there is one
  pid_t pid_ = -1;
  int port_ = 0;
  std::optional<int> status_;
  int signal_ = 0;
};

// A TCP connection to the server with a receive buffer: reads wait with a timeout and
// keep the bytes after what they looked for for the next read.
class Client {
 public:
  // Connects to host:port; Connected() tells whether that worked. A `source` address
  // (such as 127.0.0.2) makes the connection come from there.
  explicit Client(int port, const std::string& host = "127.0.0.1", const std::string& source = "");
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool Connected() const { return fd_ >= 0; }
  int Fd() const { return fd_; }

  // Sends all of `bytes` in one write where the system allows. False on failure.
  bool Send(std::string_view bytes);
  // Sends `line` followed by "\r\n".
  bool SendLine(std::string_view line) { return Send(std::string(line) + "\r\n"); }

  // Reads until `needle` has arrived; returns everything up to and including it. Nothing
  // when it does not arrive within `timeout` or the connection ends first; Pending()
  // then holds what did arrive.
  std::optional<std::string> ReadUntil(std::string_view needle, Millis timeout = kTimeout);
  // ReadUntil(kPrompt): one whole message.
  std::optional<std::string> ReadReply(Millis timeout = kTimeout) {
    return ReadUntil(kPrompt, timeout);
  }
  // Reads exactly `n` bytes, or nothing when they do not arrive in time.
  std::optional<std::string> ReadExact(std::size_t n, Millis timeout = kTimeout);
  // Reads until the server ends the connection (end of stream or reset) and returns all
  // bytes not read before. Ended() tells whether the end came within `timeout`.
  std::string ReadToEnd(Millis timeout = kTimeout);
  // Collects whatever arrives during `period` (to show that nothing more is sent).
  std::string ReadFor(Millis period);

  // True once the server has ended the connection.
  bool Ended() const { return ended_; }
  // True when the end came as a reset (ECONNRESET) rather than an end of stream.
  bool Reset() const { return reset_; }
  // Bytes received and not yet returned.
  const std::string& Pending() const { return pending_; }

  // Shuts down the sending side: the server sees the end of the stream.
  void HalfClose();
  // Closes the connection.
  void Close();
  // Closes with linger zero: the server sees a reset.
  void Abort();

 private:
  // Waits up to `timeout` for more bytes into pending_. False on timeout or end.
  bool fill(Millis timeout);

  int fd_ = -1;
  std::string pending_;
  bool ended_ = false;
  bool reset_ = false;
};

}  // namespace morvane::e2e
