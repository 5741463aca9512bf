#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::client::telnet {

// Telnet command bytes (RFC 854).
inline constexpr unsigned char kIAC = 255;
inline constexpr unsigned char kDONT = 254;
inline constexpr unsigned char kDO = 253;
inline constexpr unsigned char kWONT = 252;
inline constexpr unsigned char kWILL = 251;
inline constexpr unsigned char kSB = 250;
inline constexpr unsigned char kGA = 249;
inline constexpr unsigned char kNOP = 241;
inline constexpr unsigned char kSE = 240;
inline constexpr unsigned char kEOR = 239;

// The options this server knows by name.
inline constexpr unsigned char kEcho = 1;         // RFC 857
inline constexpr unsigned char kSga = 3;          // RFC 858, suppress go-ahead
inline constexpr unsigned char kTtype = 24;       // RFC 1091, terminal type
inline constexpr unsigned char kEorOption = 25;   // RFC 885, end of record
inline constexpr unsigned char kNaws = 31;        // RFC 1073, window size
inline constexpr unsigned char kNewEnviron = 39;  // RFC 1572, the peer's variables
inline constexpr unsigned char kCharset = 42;     // RFC 2066, character set
inline constexpr unsigned char kMssp = 70;        // MUD server status protocol
inline constexpr unsigned char kCompress2 = 86;   // MCCP2
inline constexpr unsigned char kGmcp = 201;       // generic MUD communication protocol

// The longest subnegotiation payload taken: a longer one is dropped at this many bytes
// and the bytes after them are data again, so a peer can neither make the connection
// hold more than this nor keep its lines from arriving for longer.
inline constexpr std::size_t kMaxSubnegotiation = 8192;

// Which end of the connection an option is enabled at: kLocal options are this server's
// (WILL/WONT from here, DO/DONT from the peer), kRemote options the peer's.
enum class Side { kLocal, kRemote };

// What the peer's Telnet commands amounted to, for the connection to act on.
struct Event {
  enum class Kind {
    kEnabled,         // `option` came into force at `side`
    kDisabled,        // `option` is off at `side` now: ended, or refused when asked for
    kSubnegotiation,  // IAC SB `option` `payload` IAC SE, IAC IAC undone in the payload
  };
  Kind kind;
  Side side = Side::kLocal;
  unsigned char option = 0;
  std::string payload;
};

// The options an end agrees to enable when the other asks; everything else is refused.
struct Policy {
  std::bitset<256> local;   // the peer's DO x is answered WILL x
  std::bitset<256> remote;  // the peer's WILL x is answered DO x
};

// The Telnet protocol of one connection, without sockets: takes every command sequence
// out of the bytes read (IAC and a command, IAC SB ... IAC SE of an option either end
// has negotiated, IAC IAC as the data byte 255), also when split across reads, and
// leaves every other byte as data (IAC before a byte that is no command, IAC SB of an
// option never negotiated, the rest of a subnegotiation too long); keeps the state of each option
// at each side by the Q method of RFC 1143, which never answers a refusal with a refusal and never
// sends a state already in force; and collects the bytes to send back and the events found.
//
// Threading: owned by one connection; not safe for concurrent use.
class Telnet {
 public:
  explicit Telnet(Policy policy = {}) : policy_(policy) {}

  // The most bytes of a sequence cut off at the end of one read that can turn out to be
  // data in the next (IAC SB of an option never agreed).
  static constexpr std::size_t kCarry = 2;

  // Takes the Telnet commands out of the first `n` bytes of `buffer`, which were read, in
  // place: the data bytes move to the front in their order and their number is
  // returned. A sequence cut off at the end of the bytes is completed by the next call;
  // REQUIRES: `buffer` has room for kCarry bytes after the `n`, for the bytes of such a
  // sequence that prove to be data.
  std::size_t Receive(std::span<char> buffer, std::size_t n);

  // Asks for `option` to be enabled (or disabled) at `side`: queues WILL/WONT (local) or
  // DO/DONT (remote) unless the option is in that state already or being negotiated
  // towards it. The peer's answer comes back as an event of Receive.
  void Request(Side side, unsigned char option, bool enable);

  // Whether `option` is in force at `side`.
  bool Enabled(Side side, unsigned char option) const;
  // Whether a request to enable `option` at `side` is waiting for the peer's answer.
  bool Pending(Side side, unsigned char option) const;
  // Whether the peer has sent any Telnet command so far.
  bool PeerSpeaksTelnet() const { return peerSpoke_; }

  // The bytes to send to the peer (answers and requests, in order); emptied.
  std::string TakeOutput();
  // The events found since the last call, in order; emptied.
  std::vector<Event> TakeEvents();

  // What a connection carries into a new process image: every option state that is not
  // plain off, one number each (the option, the side, the Q state, the queued opposite),
  // and whether the peer has spoken Telnet. Bytes in the middle of a command sequence
  // are not carried; take them at a quiet moment.
  struct Saved {
    std::vector<std::uint16_t> options;
    bool peerSpoke = false;
  };
  Saved Save() const;
  // Takes up the state Save gave, on a fresh Telnet with the same policy. Unknown bits
  // are ignored.
  void Restore(const Saved& saved);

 private:
  // RFC 1143's states of one option at one side, and its one-request queue.
  enum class Q : std::uint8_t { kNo, kYes, kWantNo, kWantYes };
  // One byte per option and side: a connection holds 512 of them.
  struct OptionState {
    Q q : 2 = Q::kNo;
    bool opposite : 1 = false;
    bool named : 1 = false;  // negotiated at all, by either end: its subnegotiations are Telnet
  };
  enum class Parse : std::uint8_t { kData, kIac, kNegotiate, kSbOption, kSbData, kSbIac };

  OptionState& state(Side side, unsigned char option);
  const OptionState& state(Side side, unsigned char option) const;
  void command(unsigned char cmd);
  // Whether either end has negotiated `option` (offered, asked for, agreed or refused
  // it): only then can the peer mean a subnegotiation of it.
  bool agreed(unsigned char option) const;
  // Appends a payload byte; false when the payload is full, which ends the
  // subnegotiation, dropped, and the byte is data.
  bool sbByte(unsigned char c);
  // The peer's WILL/WONT (for the remote side) or DO/DONT (for the local side).
  void offered(Side side, unsigned char option, bool enable);
  void send(unsigned char verb, unsigned char option);
  void event(Event::Kind kind, Side side, unsigned char option);

  Policy policy_;
  std::array<OptionState, 256> local_{};
  std::array<OptionState, 256> remote_{};
  Parse parse_ = Parse::kData;
  unsigned char verb_ = 0;  // the WILL/WONT/DO/DONT waiting for its option
  unsigned char sbOption_ = 0;
  std::string sb_;
  bool peerSpoke_ = false;
  std::string output_;
  std::vector<Event> events_;
};

// The bytes of one subnegotiation: IAC SB `option` `payload` IAC SE, with every 255 of
// the payload doubled.
std::string Subnegotiation(unsigned char option, std::string_view payload);
// `data` with every 255 doubled, as data bytes are sent on a Telnet connection.
std::string EscapeIac(std::string_view data);
// A two-byte command, IAC `cmd`.
std::string Command(unsigned char cmd);

// The width of a NAWS subnegotiation payload (width high, width low, height high,
// height low); 0 when the payload is not four bytes long.
unsigned NawsWidth(std::string_view payload);

}  // namespace morvane::client::telnet
