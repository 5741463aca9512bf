#include "client/telnet.h"

#include <utility>

namespace morvane::client::telnet {

std::size_t Telnet::Receive(std::span<char> bytes) {
  std::size_t out = 0;
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    switch (parse_) {
      case Parse::kData:
        if (c == kIAC) {
          parse_ = Parse::kIac;
        } else {
          bytes[out++] = ch;
        }
        break;
      case Parse::kIac:
        peerSpoke_ = true;
        if (c == kIAC) {
          bytes[out++] = ch;
          parse_ = Parse::kData;
        } else {
          command(c);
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
        sbOption_ = c;
        sb_.clear();
        sbTooLong_ = false;
        parse_ = Parse::kSbData;
        break;
      case Parse::kSbData:
        if (c == kIAC) {
          parse_ = Parse::kSbIac;
        } else if (sb_.size() < kMaxSubnegotiation) {
          sb_.push_back(ch);
        } else {
          sbTooLong_ = true;
        }
        break;
      case Parse::kSbIac:
        if (c == kIAC) {
          parse_ = Parse::kSbData;
          if (sb_.size() < kMaxSubnegotiation) {
            sb_.push_back(ch);
          } else {
            sbTooLong_ = true;
          }
        } else if (c == kSE) {
          parse_ = Parse::kData;
          if (!sbTooLong_) {
            events_.push_back(
                Event{Event::Kind::kSubnegotiation, Side::kRemote, sbOption_, std::move(sb_)});
          }
          sb_.clear();
        } else {
          // A command inside a subnegotiation ends it unfinished: the subnegotiation is
          // dropped and the command taken as it stands.
          sb_.clear();
          command(c);
        }
        break;
    }
  }
  return out;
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
  std::string out;
  out.reserve(data.size());
  for (const char c : data) {
    out.push_back(c);
    if (static_cast<unsigned char>(c) == kIAC) out.push_back(c);
  }
  return out;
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
