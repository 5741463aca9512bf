#include "client/telnet.h"

#include <cassert>
#include <cstring>
#include <utility>

namespace morvane::client::telnet {

namespace {

// Whether `c` after IAC is a Telnet command (RFC 854's SE to DONT, and RFC 885's EOR).
// Any other byte after IAC is data: the 255 before it is a character the peer typed
// (a Latin-1 small y with diaeresis), not the start of a command.
bool isCommand(unsigned char c) { return c >= kEOR && c != kIAC; }

}  // namespace

std::size_t Telnet::Receive(std::span<char> buffer, std::size_t n) {
  // The bytes of a sequence begun in an earlier read that may yet turn out to be data go
  // in front of this read's, so that they can take their place among the data; the
  // sequence is then read again from its start.
  char held[kCarry];
  std::size_t h = 0;
  switch (parse_) {
    case Parse::kIac:
      held[h++] = static_cast<char>(kIAC);
      parse_ = Parse::kData;
      break;
    case Parse::kSbOption:
      held[h++] = static_cast<char>(kIAC);
      held[h++] = static_cast<char>(kSB);
      parse_ = Parse::kData;
      break;
    case Parse::kSbIac:
      held[h++] = static_cast<char>(kIAC);
      parse_ = Parse::kSbData;
      break;
    default:
      break;
  }
  // A caller that left no room loses those bytes, never others.
  if (h > buffer.size() - n) h = 0;
  if (h > 0) {
    std::memmove(buffer.data() + h, buffer.data(), n);
    std::memcpy(buffer.data(), held, h);
  }
  const std::span<char> bytes = buffer.first(n + h);
  std::size_t out = 0;
  // Bytes that turned out to be data after all: written at `out`, which never passes the
  // byte being read, since each was read before.
  const auto data = [&](unsigned char c) { bytes[out++] = static_cast<char>(c); };
  assert(n <= buffer.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    switch (parse_) {
      case Parse::kData:
        if (c == kIAC) {
          parse_ = Parse::kIac;
        } else {
          data(c);
        }
        break;
      case Parse::kIac:
        parse_ = Parse::kData;
        if (c == kIAC) {
          peerSpoke_ = true;
          data(c);
        } else if (isCommand(c)) {
          peerSpoke_ = true;
          command(c);
        } else {
          data(kIAC);
          data(c);
        }
        break;
      case Parse::kNegotiate:
        parse_ = Parse::kData;
        if (verb_ == kWILL || verb_ == kWONT) {
          offered(Side::kRemote, c, verb_ == kWILL);
        } else {
          offered(Side::kLocal, c, verb_ == kDO);
        }
        break;
      case Parse::kSbOption:
        if (!agreed(c)) {
          // No subnegotiation of an option never negotiated: its bytes are data, so that
          // they cannot hold back the lines behind them.
          parse_ = Parse::kData;
          data(kIAC);
          data(kSB);
          --i;  // read again as data
          break;
        }
        sbOption_ = c;
        sb_.clear();
        parse_ = Parse::kSbData;
        break;
      case Parse::kSbData:
        if (c == kIAC) {
          parse_ = Parse::kSbIac;
        } else if (!sbByte(c)) {
          --i;
        }
        break;
      case Parse::kSbIac:
        if (c == kIAC) {
          parse_ = Parse::kSbData;
          if (!sbByte(c)) --i;
        } else if (c == kSE) {
          parse_ = Parse::kData;
          events_.push_back(
              Event{Event::Kind::kSubnegotiation, Side::kRemote, sbOption_, std::move(sb_)});
          sb_.clear();
        } else {
          // A command inside a subnegotiation ends it unfinished: the subnegotiation is
          // dropped and the command taken as it stands; a byte that is no command is
          // data, with the 255 before it.
          sb_.clear();
          parse_ = Parse::kIac;
          --i;
        }
        break;
    }
  }
  return out;
}

bool Telnet::agreed(unsigned char option) const {
  return state(Side::kLocal, option).named || state(Side::kRemote, option).named;
}

bool Telnet::sbByte(unsigned char c) {
  if (sb_.size() < kMaxSubnegotiation) {
    sb_.push_back(static_cast<char>(c));
    return true;
  }
  // Too long: the subnegotiation is dropped and what follows is data again, so no
  // sequence of bytes can keep lines from arriving for longer than this bound.
  sb_.clear();
  parse_ = Parse::kData;
  return false;
}

void Telnet::command(unsigned char cmd) {
  switch (cmd) {
    case kWILL:
    case kWONT:
    case kDO:
    case kDONT:
      verb_ = cmd;
      parse_ = Parse::kNegotiate;
      break;
    case kSB:
      parse_ = Parse::kSbOption;
      break;
    default:
      // NOP, GA, EOR, a stray SE and the commands a line-based server has no use for
      // (break, interrupt, are-you-there, erase) are taken out and ignored.
      parse_ = Parse::kData;
      break;
  }
}

Telnet::OptionState& Telnet::state(Side side, unsigned char option) {
  return side == Side::kLocal ? local_[option] : remote_[option];
}

const Telnet::OptionState& Telnet::state(Side side, unsigned char option) const {
  return side == Side::kLocal ? local_[option] : remote_[option];
}

Telnet::Saved Telnet::Save() const {
  Saved out;
  out.peerSpoke = peerSpoke_;
  for (const Side side : {Side::kLocal, Side::kRemote}) {
    for (unsigned o = 0; o < 256; ++o) {
      const OptionState& s = state(side, static_cast<unsigned char>(o));
      if (s.q == Q::kNo && !s.opposite) continue;
      out.options.push_back(static_cast<std::uint16_t>(o | (side == Side::kRemote ? 1u << 8 : 0u) |
                                                       static_cast<unsigned>(s.q) << 9 |
                                                       (s.opposite ? 1u << 11 : 0u)));
    }
  }
  return out;
}

void Telnet::Restore(const Saved& saved) {
  peerSpoke_ = saved.peerSpoke;
  for (const std::uint16_t v : saved.options) {
    OptionState& s =
        state((v >> 8) & 1 ? Side::kRemote : Side::kLocal, static_cast<unsigned char>(v & 0xff));
    s.q = static_cast<Q>((v >> 9) & 3);
    s.opposite = ((v >> 11) & 1) != 0;
  }
}

bool Telnet::Enabled(Side side, unsigned char option) const {
  return state(side, option).q == Q::kYes;
}

bool Telnet::Pending(Side side, unsigned char option) const {
  return state(side, option).q == Q::kWantYes;
}

void Telnet::send(unsigned char verb, unsigned char option) {
  output_.push_back(static_cast<char>(kIAC));
  output_.push_back(static_cast<char>(verb));
  output_.push_back(static_cast<char>(option));
}

void Telnet::event(Event::Kind kind, Side side, unsigned char option) {
  events_.push_back(Event{kind, side, option, {}});
}

// RFC 1143, section 7: the receipt of WILL/WONT for the peer's side, DO/DONT for ours.
void Telnet::offered(Side side, unsigned char option, bool enable) {
  OptionState& s = state(side, option);
  s.named = true;
  const unsigned char yes = side == Side::kLocal ? kWILL : kDO;
  const unsigned char no = side == Side::kLocal ? kWONT : kDONT;
  const bool agree =
      side == Side::kLocal ? policy_.local.test(option) : policy_.remote.test(option);
  if (enable) {
    switch (s.q) {
      case Q::kNo:
        if (agree) {
          s.q = Q::kYes;
          send(yes, option);
          event(Event::Kind::kEnabled, side, option);
        } else {
          send(no, option);
        }
        break;
      case Q::kYes:
        break;
      case Q::kWantNo:
        // An answer that contradicts our refusal: the RFC takes the option as off; with
        // a queued change of mind it is on.
        if (s.opposite) {
          s.q = Q::kYes;
          s.opposite = false;
          event(Event::Kind::kEnabled, side, option);
        } else {
          s.q = Q::kNo;
        }
        break;
      case Q::kWantYes:
        if (s.opposite) {
          s.q = Q::kWantNo;
          s.opposite = false;
          send(no, option);
        } else {
          s.q = Q::kYes;
          event(Event::Kind::kEnabled, side, option);
        }
        break;
    }
    return;
  }
  switch (s.q) {
    case Q::kNo:
      break;
    case Q::kYes:
      s.q = Q::kNo;
      send(no, option);
      event(Event::Kind::kDisabled, side, option);
      break;
    case Q::kWantNo:
      if (s.opposite) {
        s.q = Q::kWantYes;
        s.opposite = false;
        send(yes, option);
      } else {
        s.q = Q::kNo;
        event(Event::Kind::kDisabled, side, option);
      }
      break;
    case Q::kWantYes:
      s.q = Q::kNo;
      s.opposite = false;
      event(Event::Kind::kDisabled, side, option);
      break;
  }
}

// RFC 1143, section 7: this end asking for an option to be enabled or disabled.
void Telnet::Request(Side side, unsigned char option, bool enable) {
  OptionState& s = state(side, option);
  s.named = true;
  const unsigned char yes = side == Side::kLocal ? kWILL : kDO;
  const unsigned char no = side == Side::kLocal ? kWONT : kDONT;
  if (enable) {
    switch (s.q) {
      case Q::kNo:
        s.q = Q::kWantYes;
        send(yes, option);
        break;
      case Q::kYes:
        break;
      case Q::kWantNo:
        s.opposite = true;
        break;
      case Q::kWantYes:
        s.opposite = false;
        break;
    }
    return;
  }
  switch (s.q) {
    case Q::kNo:
      break;
    case Q::kYes:
      s.q = Q::kWantNo;
      send(no, option);
      break;
    case Q::kWantNo:
      s.opposite = false;
      break;
    case Q::kWantYes:
      s.opposite = true;
      break;
  }
}

std::string Telnet::TakeOutput() { return std::exchange(output_, {}); }

std::vector<Event> Telnet::TakeEvents() { return std::exchange(events_, {}); }

std::string EscapeIac(std::string_view data) {
  constexpr char iac = static_cast<char>(kIAC);
  std::string out;
  out.reserve(data.size());
  for (std::size_t at = 0;;) {
    const std::size_t found = data.find(iac, at);
    if (found == std::string_view::npos) {
      out.append(data.substr(at));
      return out;
    }
    out.append(data.substr(at, found + 1 - at));
    out.push_back(iac);
    at = found + 1;
  }
}

std::string Subnegotiation(unsigned char option, std::string_view payload) {
  std::string out;
  out.reserve(payload.size() + 5);
  out.push_back(static_cast<char>(kIAC));
  out.push_back(static_cast<char>(kSB));
  out.push_back(static_cast<char>(option));
  out += EscapeIac(payload);
  out.push_back(static_cast<char>(kIAC));
  out.push_back(static_cast<char>(kSE));
  return out;
}

std::string Command(unsigned char cmd) {
  return std::string{static_cast<char>(kIAC), static_cast<char>(cmd)};
}

unsigned NawsWidth(std::string_view payload) {
  if (payload.size() != 4) return 0;
  return static_cast<unsigned>(static_cast<unsigned char>(payload[0])) << 8 |
         static_cast<unsigned char>(payload[1]);
}

}  // namespace morvane::client::telnet
