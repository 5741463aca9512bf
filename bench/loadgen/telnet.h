// The client's side of Telnet: takes the server's commands out of the byte stream and
// answers its offers as one kind of MUD client would. A refusing client (a plain telnet
// script) refuses every option; an accepting one does what Mudlet and tintin++ do with
// the options that shape a session: it agrees to EOR (and so gets a mark after every
// prompt), to GMCP (and greets with Core.Hello and Core.Supports.Set) and to the
// server's ECHO, and refuses the rest. Owned by one connection's thread.
#pragma once

#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "options.h"

namespace loadgen {

class TelnetPeer {
 public:
  explicit TelnetPeer(TelnetMode mode) : mode_(mode) {}

  // Takes `in` (bytes from the server, in any pieces), appends its data bytes to `data`,
  // the end of each message (an IAC EOR or IAC GA, as a position in `data`, accepting
  // mode only) to `marks`, and what goes back to the server to `answers`.
  void Receive(std::string_view in, std::string& data, std::vector<std::size_t>& marks,
               std::string& answers);

  // Appends `text` to `out` with every data byte 255 doubled.
  static void Escape(std::string_view text, std::string& out);

  // GMCP messages received so far.
  std::uint64_t gmcp_messages() const { return gmcp_messages_; }
  // True once the server has agreed to send EOR (accepting mode).
  bool eor() const { return him_[kEor]; }

  static constexpr unsigned char kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251,
                                 kSb = 250, kGa = 249, kSe = 240, kEorMark = 239;
  static constexpr unsigned char kEcho = 1, kEor = 25, kGmcp = 201;

 private:
  enum class State { kData, kIac, kOption, kSb, kSbIac };

  void onOption(unsigned char command, unsigned char option, std::string& answers);
  bool accepts(unsigned char option) const;

  const TelnetMode mode_;
  State state_ = State::kData;
  unsigned char command_ = 0;
  std::string sb_;        // the subnegotiation being read, option byte first
  std::bitset<256> him_;  // options in force at the server's side
  std::uint64_t gmcp_messages_ = 0;
};

}  // namespace loadgen
