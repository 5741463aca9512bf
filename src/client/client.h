#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "client/handover.h"
#include "client/linebuffer.h"
#include "client/link.h"
#include "client/negotiation.h"
#include "client/outbox.h"
#include "client/registry.h"
#include "client/share.h"
#include "client/socket.h"
#include "client/telnetencoder.h"
#include "client/transport.h"
#include "utils/config/config.h"
#include "utils/errors/error.h"
#include "utils/sender/sender.h"
#include "utils/sync/mutex.h"

namespace morvane::driver {
class Driver;
}

namespace morvane::client {

// Ten minutes without input end a connection.
inline constexpr std::chrono::milliseconds kIdleTimeout = std::chrono::minutes(10);
// The longest the bytes waiting for a connection may stay without the peer taking any;
// past it the connection ends as on a failed write.
inline constexpr std::chrono::milliseconds kWriteTimeout = std::chrono::seconds(60);
// The longest the goodbye may wait for the peer to take it before the reset.
inline constexpr std::chrono::milliseconds kGoodbyeWait = std::chrono::seconds(5);
// Switch to magenta, a line feed and ">": each message ends with a magenta ">" at the
// start of a fresh line.
inline constexpr std::string_view kInitialPrompt = "\x1b[35m\n>";
// The width every message is word-wrapped to.
inline constexpr std::size_t kWidth = 80;

// Tunables of one connection; the server uses the defaults, tests shorten them.
struct Options {
  std::chrono::milliseconds idle = kIdleTimeout;
  std::chrono::milliseconds write = kWriteTimeout;
  std::chrono::milliseconds goodbye = kGoodbyeWait;
  // How long the connection may take to reach the menu (the login deadline setting);
  // zero: no limit.
  std::chrono::milliseconds login =
      std::chrono::duration_cast<std::chrono::milliseconds>(config::LoginTimeout());
  // The connection's name in the log, ip:port; empty: the socket's peer. A bridge that
  // hands over a connection through a socket of its own (TLS, WebSocket) names the real
  // peer here.
  std::string peer{};
  // The most output bytes that may wait for the peer (see kMaxQueued).
  std::size_t maxQueued = kMaxQueued;
  // The per cent of maxQueued that messages from other connections' threads may fill
  // (Output.Others.Share; see OthersShare); 0: no share.
  std::int64_t othersShare = config::OutputOthersShare();
  // How the connection arrived, for the log.
  Transport transport = Transport::kTelnet;
  // What the socket's bytes pass through (TLS, WebSocket framing, both), set up already
  // (handshake or upgrade done); null for plain TCP. Any stream bytes it decoded before
  // the client starts are taken first.
  std::shared_ptr<Link> link{};
  // A connection handed over by the previous process image: where it stood, taken up
  // in place of the greeting.
  std::optional<handover::Connection> resume{};
};

// Hands over how to count the players in the world, for the status table (MSSP's
// PLAYERS): the players live above the client, which knows them only through this. 0
// until it is called. Call once during start-up, before the first connection.
void CountPlayersWith(std::function<std::int64_t()> count);

// Serves one accepted connection until it ends, then closes it: greets through the
// connection's driver, hands it every input line, and ends when the driver quits, the
// line fails or no input comes for `options.idle`. Runs on the calling thread (the
// listener gives each connection a thread of its own). Never throws: anything thrown
// while serving is logged with the client's address and ends only this connection.
// The connection takes a place in Connections() without a check of the caps.
void Spawn(Socket conn, Options options = {});
// Spawn for a connection admitted already (see Admit in registry.h): `place` is its place
// in Connections(), freed when the connection ends.
void Serve(Registry::Place place, Socket conn, Options options = {});

// One connection, as the driver and players see it: the output side, writing each
// message whole as terminal text.
//
// Output: Send renders a message and queues it whole in the connection's outbox. Only the
// connection's own thread writes its socket, never blocking there: it writes what waits on
// its way back to its wait for input, and watches the socket, its wake-up (wake_) and its
// input at once, so an End, a full queue or a failed write acts as soon as it comes. Any
// other thread only queues and wakes it. So no socket is written under a world lock,
// messages to one connection keep the order the locks gave them, everything one command
// produced leaves in one write, and a peer that stops reading holds up nobody but itself.
//
// Threading: Send, Prompt, SetEncoder, Notify and End are safe to call from any thread;
// the input loop (serve) runs only on the connection's own thread.
class Client final : public sender::Interface {
 public:
  // Attaches itself to `place` for the time it serves.
  Client(Socket conn, Options options, Registry::Place place = {});
  ~Client() override;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Replaces the prompt sent after every message; returns the previous one. Safe from
  // any thread.
  std::string Prompt(std::string newPrompt) override;
  // Sends one message: white, the message, the prompt; formatted printf-style only when
  // `args` is not empty; colour markup turned into ANSI codes; wrapped to 80 columns;
  // CR LF line ends. Written whole, never interleaved with another message. Does nothing
  // once the connection has met a communication error. Safe from any thread.
  void Send(std::string_view format, std::span<const text::Arg> args) override;
  using sender::Interface::Send;
  // As Send(message.Text()): the rendering depends only on the prompt and the width, and
  // is made once per prompt and width among the connections a message goes to.
  void SendShared(sender::Shared& message) override;

  // What the registry asks of the connection: Notify sends `message` as Send without
  // arguments; End (also of sender::Interface) asks the input loop to stop and the
  // connection to end as if its user had left. Safe from any thread.
  void Notify(std::string_view message);
  void End() override;
  // Asks the input loop to stop taking input once the line in progress is done and to
  // hand the connection over (see handover::Gate): a plain connection is told the world
  // shifts, ends a compressed stream and parks; a TLS or WebSocket connection is told to
  // connect again and closed. Safe from any thread.
  void HandOver();

  // What the connection's Telnet state adds to the text, for the connection's own
  // thread (see sender::Interface): ECHO around passwords and GMCP messages. Plain
  // connections do nothing.
  void Echo(bool on) override;
  bool TakesData(std::string_view package) const override;
  void SendData(std::string_view message, std::string_view json) override;
  // The output preferences; safe from any thread.
  sender::Preferences GetPreferences() const override;
  void SetPreferences(const sender::Preferences& p) override;

  // The peer's address, ip:port or [ip]:port (or the name the caller gave). Fixed at
  // construction.
  const std::string& String() const { return name_; }
  // How the connection arrived. Fixed at construction.
  Transport transport() const { return options_.transport; }

  // Sets the encoder every message queued from now on passes through, in queue order,
  // exactly once (see Encoder). Safe from any thread.
  void SetEncoder(std::unique_ptr<Encoder> encoder) { outbox_.SetEncoder(std::move(encoder)); }

  // Spawn's work after the client exists: socket options, the input loop, the goodbye
  // or the error report, and the close. Only on the connection's own thread.
  void serve();

 private:
  // The result of one wait for input.
  struct ReadResult {
    std::size_t n = 0;
    bool timedOut = false;
    Error err;
  };

  void receiver();
  // Takes up a connection handed over (options_.resume) in place of the greeting.
  void resume();
  // Hands the connection over and waits; returns only when the hand-over failed.
  void park();
  // Queues a rendered message (Send, SendShared), unless it comes from another thread
  // past others' share of the queue (see OthersShare). Safe from any thread.
  void deliver(std::string wire);
  // Queues what the Telnet negotiation wants sent, and passes on what it agreed: the
  // width, the prompt mark and the escaping. Logs what was agreed once it is settled.
  // Only on the connection's own thread.
  void afterTelnet();
  void logTelnet();
  // Before the greeting: reads until the negotiation is settled, data arrives or the
  // greeting wait runs out, so that the first message already suits the client.
  void awaitTelnet();
  // Cuts the complete lines held and runs each, until a hand-over is asked for; false
  // once the driver quits.
  bool runLines();
  // Waits for input until `deadline`, writing queued output meanwhile.
  ReadResult read(std::span<char> into, std::chrono::steady_clock::time_point deadline);
  // Queues bytes for the wire (a rendered message, or Telnet commands) and sees that they
  // are written (class comment).
  void queue(std::string wire, Encoder::Part part = Encoder::Part::kMessage);
  // What a message's bytes depend on besides its text.
  struct Look {
    std::string ending;  // after the text: the prompt, or a line end
    bool plain;          // colour markup taken out instead of turned into codes
    std::size_t width;   // folded to
  };
  Look look() const EXCLUDES(promptMutex_);
  // Writes what waits, waiting at most `noProgress` for a socket that takes nothing with
  // Wait::kUntilEmpty; a failure goes into the bail slot. Only on the connection's own
  // thread once it serves (asserted), and never under a world lock.
  void write(Outbox::Wait wait, std::chrono::milliseconds noProgress);
  // Writes everything that waits, waiting for the socket if it must: the last words
  // before the close or a hand-over. Only on the connection's own thread.
  void flush();
  // Whether bytes wait for the socket: queued output, or what the link owes.
  bool pending() const;
  // Passes bytes read from the socket through the link into held_. Only on the
  // connection's own thread.
  Error feed(std::string_view wire);
  // Ends the link's stream with its goodbye, written at once (see flush).
  void closeLink(bool restarting);
  // Wakes the connection's own thread from its wait for input.
  void wake();
  // Half-closes the connection and waits, at most options_.goodbye, until the peer has
  // taken every byte sent or has closed its side.
  void drain();
  void close();

  bool isBailing();
  void bailing(Error err);
  Error bailed();

  // Set at construction, read-only after.
  Socket conn_;
  const Options options_;
  const std::string name_;
  Registry::Place place_;  // used only on the connection's thread
  Member member_;          // Notify and End, for the registry

  // Set by End, from any thread.
  std::atomic<bool> ending_{false};
  // Set by HandOver, from any thread; cleared by park.
  std::atomic<bool> handingOver_{false};
  // An eventfd, readable once another thread has queued output for an empty outbox or
  // put an error into the bail slot; not open when the system had no descriptor left.
  // Shared with the wake-ups other threads send after they release their world locks.
  const std::shared_ptr<const Socket> wake_;
  // The connection's own thread, once serve runs.
  std::atomic<std::thread::id> owner_;

  // The output queue; see Outbox for its threading.
  Outbox outbox_;
  // How far others' messages may fill it; safe from any thread.
  OthersShare othersShare_;

  // The bail slot: the first communication error, or none. bailMutex_ is a leaf lock:
  // nothing else is locked while it is held.
  sync::Mutex bailMutex_;
  Error bail_ GUARDED_BY(bailMutex_);

  // What GMCP the peer takes, for any thread: a copy of telnet_'s answers to TakesGmcp,
  // made after each change. dataMutex_ is a leaf lock.
  struct DataTaken {
    bool on = false;
    bool all = true;                   // no Core.Supports yet: every package
    std::set<std::string> packages{};  // lower case
  };
  mutable sync::Mutex dataMutex_;
  DataTaken taken_ GUARDED_BY(dataMutex_);
  unsigned takenGeneration_ = 0;  // owned by the connection's thread

  mutable sync::Mutex promptMutex_;  // a leaf lock
  std::string prompt_ GUARDED_BY(promptMutex_);
  sender::Preferences prefs_ GUARDED_BY(promptMutex_);

  // The width messages are folded to: the peer's window width, once it has said.
  std::atomic<unsigned> width_{kWidth};
  // The output framing, owned by outbox_; its setters are safe from any thread.
  TelnetEncoder* framing_ = nullptr;

  // Owned by the connection's thread.
  Negotiation telnet_;
  bool telnetLogged_ = false;
  bool screenReaderSeen_ = false;  // the client's announcement applied once
  LineBuffer input_;
  std::string line_;
  // Stream bytes the link decoded that the input buffer has not taken yet, and whether
  // the peer ended the stream behind them.
  std::string held_;
  bool linkEnded_ = false;
  std::unique_ptr<driver::Driver> driver_;
};

}  // namespace morvane::client
