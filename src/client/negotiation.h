#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "client/mssp.h"
#include "client/outbox.h"
#include "client/telnet.h"
#include "client/transport.h"

namespace morvane::client {

// One piece of output that the Telnet layer wants sent, in order.
struct Piece {
  std::string bytes;
  Encoder::Part kind = Encoder::Part::kCommand;
};

// The mark sent after each message's prompt, for clients' prompt triggers.
enum class PromptMark { kNone, kGa, kEor };

// The flags a client announces in its third terminal type ("MTTS 137").
namespace mtts {
inline constexpr unsigned kAnsi = 1;
inline constexpr unsigned kVt100 = 2;
inline constexpr unsigned kUtf8 = 4;
inline constexpr unsigned k256Colours = 8;
inline constexpr unsigned kScreenReader = 64;
inline constexpr unsigned kTruecolour = 256;
inline constexpr unsigned kTls = 2048;
}  // namespace mtts

// What a negotiating connection does beyond the basic offers, each off by default.
struct Extras {
  // Ask the terminal type again after each answer, up to the third (MTTS: client name,
  // terminal type, "MTTS <flags>") or until an answer repeats.
  bool mtts = false;
  // Ask the peer for CHARSET and request UTF-8 once it agrees.
  bool charset = false;
  // Ask the peer for NEW-ENVIRON and for its variables once it agrees (client name and
  // version, terminal type, MTTS, charset, screen reader).
  bool newEnviron = false;
};

// What one connection has agreed with its peer, on top of the Telnet layer: which
// options the server offers at connect and which it agrees to when asked, and what each
// agreed option does (window width, prompt mark, status table, GMCP, compression,
// hidden passwords, terminal type). Without negotiation it offers nothing and refuses
// every option, so a plain client sees a plain byte stream and a negotiating one only
// its refusals.
//
// Threading: owned by the connection's own thread; not safe for concurrent use. The
// connection copies what other threads need (Width, Mark, Escape) where they can read it.
class Negotiation {
 public:
  // The narrowest and widest window widths taken from NAWS; 80 until one is known.
  static constexpr unsigned kMinWidth = 20;
  static constexpr unsigned kMaxWidth = 250;
  static constexpr unsigned kDefaultWidth = 80;

  // The most GMCP packages a client's Core.Supports is remembered with; more are not
  // taken, so that a peer cannot grow what the connection holds.
  static constexpr std::size_t kMaxSupports = 64;
  // The longest package name taken from Core.Supports.
  static constexpr std::size_t kMaxPackage = 64;

  // `negotiate`: offer options and agree to them (Telnet.Negotiate). `status`: the MSSP
  // table's variables, asked for each time a peer asks for the table. `extras`: what
  // is asked beyond that. `transport`: how the connection arrived; a WebSocket carries
  // messages whole already and is never compressed (MCCP2 is neither offered nor agreed).
  Negotiation(bool negotiate, std::function<std::vector<mssp::Variable>()> status,
              Extras extras = {}, Transport transport = Transport::kTelnet);

  // The offers made at connect; nothing without negotiation.
  void Open();
  // Takes the Telnet commands out of the first `n` bytes of `buffer` in place and acts on
  // them; returns how many data bytes are left at the front. REQUIRES: room for
  // telnet::Telnet::kCarry bytes after the `n` (see Telnet::Receive).
  std::size_t Receive(std::span<char> buffer, std::size_t n);
  // The driver's request: false before a password question, true after its answer.
  void Echo(bool on);
  // Whether the peer stopped showing what is typed: the line end of a line it sends is
  // not shown either, and the server sends one.
  bool Hidden() const;

  // The pieces to send, in order; emptied.
  std::vector<Piece> TakeOutput();

  // The width to fold messages to.
  unsigned Width() const { return width_; }
  // The mark to send after each prompt.
  PromptMark Mark() const;
  // Whether data bytes 255 must be doubled: the peer speaks Telnet.
  bool Escape() const { return negotiate_ || telnet_.PeerSpeaksTelnet(); }
  // Whether the peer takes GMCP messages of `package`: GMCP agreed, and the package
  // among those the client said it supports (every package when it said none).
  bool TakesGmcp(std::string_view package) const;
  // Changes whenever what TakesGmcp answers may have changed (GMCP agreed or ended,
  // Core.Supports), so that a copy for other threads is made only then.
  unsigned GmcpGeneration() const { return gmcpGeneration_; }
  // Whether GMCP is agreed; whether the client named its packages, and which (lower case).
  bool GmcpOn() const;
  bool SupportsSaid() const { return supportsSaid_; }
  const std::set<std::string>& Supports() const { return supports_; }
  // Queues one GMCP message, when GMCP is agreed.
  void SendGmcp(std::string_view message, std::string_view json);

  // The MTTS flags the client announced (see mtts::), 0 while none are known.
  unsigned MttsFlags() const { return mttsFlags_; }
  // Whether the client announced a screen reader (MTTS, or NEW-ENVIRON's SCREEN_READER
  // or MTTS variables).
  bool ScreenReader() const {
    return ((mttsFlags_ | environFlags_) & mtts::kScreenReader) != 0 || environScreenReader_;
  }
  // Whether the client accepted UTF-8 through CHARSET.
  bool Utf8Accepted() const { return utf8_; }
  // What a connection carries into a new process image: the Telnet state and what the
  // agreed options told (window size, terminal type, GMCP client and packages).
  struct Saved {
    telnet::Telnet::Saved telnet;
    unsigned width = kDefaultWidth;
    unsigned height = 0;
    bool echoRefused = false;
    std::string terminal;
    bool terminalAsked = false;
    std::string gmcpClient;
    bool supportsSaid = false;
    std::vector<std::string> supports;
    bool terminalDone = false;
    unsigned mttsFlags = 0;
    bool utf8 = false;
  };
  Saved Save() const;
  // Takes up what Save gave, in place of Open.
  void Restore(const Saved& saved);
  // Ends a compressed stream, for a hand-over: the end of the stream goes out, then the
  // refusal of MCCP2, so the peer reads plain bytes from here on. Returns whether a
  // stream was running.
  bool EndCompression();
  // Offers MCCP2 again after EndCompression, once the peer has acknowledged its end.
  void OfferCompressionAgain();

  // Whether there is something to log: negotiation is on or the peer spoke Telnet.
  bool Worth() const { return Escape(); }
  // Whether every offer has been answered and the terminal type, if offered, is known.
  bool Settled() const;
  // What was agreed, for the connection's log line: option names (NAWS with its size),
  // the terminal type and the client named by GMCP, or "none".
  std::string Summary() const;

 private:
  // One Telnet option the server speaks (the table is in negotiation.cpp).
  struct Option {
    unsigned char code;
    // For the connection's log line.
    std::string_view name;
    // kLocal: the server's own option (it sends WILL); kRemote: the peer's (DO).
    telnet::Side side;
    // Whether it is offered at connect and agreed to when the peer asks.
    bool (Negotiation::*offered)() const = &Negotiation::always;
    // What its coming into force and its end do, and what its subnegotiations do while
    // it is in force; each may be left out.
    void (Negotiation::*enabled)() = nullptr;
    void (Negotiation::*disabled)() = nullptr;
    void (Negotiation::*received)(std::string_view payload) = nullptr;
    // Its part of the log line, when more than its name.
    std::string (Negotiation::*summary)() const = nullptr;
    // Its end acts before the answers to the same read go out.
    bool endsBeforeAnswers = false;
  };
  static const Option kOptions[];
  static const Option* option(telnet::Side side, unsigned char code);
  static const Option* option(unsigned char code);
  // Reads negotiate_, extras_ and compressible_ only: called to build telnet_.
  telnet::Policy policy() const;
  bool always() const { return true; }
  bool never() const { return false; }
  bool charsetWanted() const { return extras_.charset; }
  bool environWanted() const { return extras_.newEnviron; }
  bool compressible() const { return compressible_; }

  // What the options do.
  void sendStatus();
  void gmcpChanged();
  void startCompression();
  void endCompression();
  void echoEnded();
  void windowEnded();
  void window(std::string_view payload);
  std::string windowSummary() const;
  void terminalStarted();
  void terminalEnded();
  void terminalType(std::string_view payload);
  void requestUtf8();
  void charset(std::string_view payload);
  std::string charsetSummary() const;
  void askEnviron();
  void environment(std::string_view payload);
  void gmcp(std::string_view payload);
  void flushTelnet();
  void askTerminal();
  void terminal(std::string answer);

  const bool negotiate_;
  const Extras extras_;
  const bool compressible_;
  const std::function<std::vector<mssp::Variable>()> status_;
  telnet::Telnet telnet_;
  std::vector<Piece> output_;

  unsigned width_ = kDefaultWidth;
  unsigned height_ = 0;
  bool compressing_ = false;
  bool echoAsked_ = false;    // the driver wants echo off
  bool echoRefused_ = false;  // the peer refused to let the server echo: never asked again
  std::string terminal_;      // from TTYPE: its first answer
  bool terminalAsked_ = false;
  // With MTTS: every answer so far, in order, until terminalDone_.
  std::vector<std::string> terminals_;
  bool terminalDone_ = false;
  unsigned mttsFlags_ = 0;
  bool utf8_ = false;  // CHARSET accepted UTF-8
  // From NEW-ENVIRON: the value of each variable asked for (see kEnvironNames in
  // negotiation.cpp), as the peer last gave it; whether it has answered at all; what its
  // MTTS and SCREEN_READER variables said.
  std::vector<std::optional<std::string>> environ_;
  bool environDone_ = false;
  unsigned environFlags_ = 0;
  bool environScreenReader_ = false;
  std::string gmcpClient_;  // from Core.Hello
  unsigned gmcpGeneration_ = 0;
  bool supportsSaid_ = false;
  std::set<std::string> supports_;  // lower-case package names from Core.Supports
};

}  // namespace morvane::client
