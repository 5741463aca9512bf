#pragma once

#include <cstddef>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "client/mssp.h"
#include "client/outbox.h"
#include "client/telnet.h"

namespace morvane::client {

// One piece of output that the Telnet layer wants sent, in order.
struct Piece {
  std::string bytes;
  Encoder::Part kind = Encoder::Part::kCommand;
};

// The mark sent after each message's prompt, for clients' prompt triggers.
enum class PromptMark { kNone, kGa, kEor };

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

  // `negotiate`: offer options and agree to them (Telnet.Negotiate). `status`: the MSSP
  // table's variables, asked for each time a peer asks for the table.
  Negotiation(bool negotiate, std::function<std::vector<mssp::Variable>()> status);

  // The offers made at connect; nothing without negotiation.
  void Open();
  // Takes the Telnet commands out of `bytes` in place and acts on them; returns how
  // many data bytes are left at the front.
  std::size_t Receive(std::span<char> bytes);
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
  // Queues one GMCP message, when GMCP is agreed.
  void SendGmcp(std::string_view message, std::string_view json);

  // Whether there is something to log: negotiation is on or the peer spoke Telnet.
  bool Worth() const { return Escape(); }
  // Whether every offer has been answered and the terminal type, if offered, is known.
  bool Settled() const;
  // What was agreed, for the connection's log line: option names (NAWS with its size),
  // the terminal type and the client named by GMCP, or "none".
  std::string Summary() const;

 private:
  void handle(const telnet::Event& e);
  void subnegotiation(const telnet::Event& e);
  void gmcp(std::string_view payload);
  void flushTelnet();

  const bool negotiate_;
  const std::function<std::vector<mssp::Variable>()> status_;
  telnet::Telnet telnet_;
  std::vector<Piece> output_;

  unsigned width_ = kDefaultWidth;
  unsigned height_ = 0;
  bool compressing_ = false;
  bool echoAsked_ = false;    // the driver wants echo off
  bool echoRefused_ = false;  // the peer refused to let the server echo: never asked again
  std::string terminal_;      // from TTYPE
  bool terminalAsked_ = false;
  std::string gmcpClient_;  // from Core.Hello
  bool supportsSaid_ = false;
  std::set<std::string> supports_;  // lower-case package names from Core.Supports
};

}  // namespace morvane::client
