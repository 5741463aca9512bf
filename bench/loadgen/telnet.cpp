/*
 * Splits a Telnet byte stream into data, message marks and replies, one byte at a time. Receive
 * drives a state machine whose state outlives the call, so a command may be cut anywhere between
 * two reads. Completed option commands go to onOption, which writes the reply and records what the
 * server has in force. Subnegotiations are collected apart from the data, and of their content
 * only the GMCP ones are counted.
 */
#include "telnet.h"

namespace loadgen {

namespace {

// What Mudlet sends once GMCP is agreed: who it is, and the packages it wants.
constexpr std::string_view kHello = R"(Core.Hello {"client":"loadgen","version":"1"})";
constexpr std::string_view kSupports = R"(Core.Supports.Set ["Char 1","Room 1","Comm.Channel 1"])";

// The longest subnegotiation kept; the rest of a longer one is skipped.
constexpr std::size_t kMaxSb = 64 * 1024;

}  // namespace

void TelnetPeer::Escape(std::string_view text, std::string& out) {
  for (char c : text) {
    out.push_back(c);
    if (static_cast<unsigned char>(c) == kIac) out.push_back(c);
  }
}

bool TelnetPeer::accepts(unsigned char option) const {
  return mode_ == TelnetMode::kAccept && (option == kEcho || option == kEor || option == kGmcp);
}

// Answers one option command with three bytes: IAC, the verb and the option.
void TelnetPeer::onOption(unsigned char command, unsigned char option, std::string& answers) {
  auto answer = [&](unsigned char verb) {
    answers.push_back(static_cast<char>(kIac));
    answers.push_back(static_cast<char>(verb));
    answers.push_back(static_cast<char>(option));
  };
  switch (command) {
    case kWill:
      if (!accepts(option)) {
        answer(kDont);
      } else if (!him_[option]) {
        // Recording the option first means a repeated WILL for it gets no second DO and no second
        // greeting, which keeps the two sides from answering each other forever.
        him_[option] = true;
        answer(kDo);
        if (option == kGmcp) {
          for (std::string_view m : {kHello, kSupports}) {
            // These bytes are IAC SB GMCP, and the pair after the message is IAC SE; only the text
            // between them goes through Escape.
            answers += "\xff\xfa\xc9";
            Escape(m, answers);
            answers += "\xff\xf0";
          }
        }
      }
      break;
    case kWont:
      if (him_[option]) {
        him_[option] = false;
        answer(kDont);
      }
      break;
    case kDo:
      // Nothing is offered at this side: every request is refused.
      answer(kWont);
      break;
    default:  // DONT: this side has nothing in force to turn off
      break;
  }
}

void TelnetPeer::Receive(std::string_view in, std::string& data, std::vector<std::size_t>& marks,
                         std::string& answers) {
  for (char ch : in) {
    const auto b = static_cast<unsigned char>(ch);
    switch (state_) {
      case State::kData:
        if (b == kIac) {
          state_ = State::kIac;
        } else {
          data.push_back(ch);
        }
        break;
      case State::kIac:
        // Two-byte commands end here, so data is the default next state; the branches below
        // override it where more bytes belong to the command.
        state_ = State::kData;
        if (b == kIac) {
          data.push_back(ch);
        } else if (b >= kWill && b <= kDont) {
          command_ = b;
          state_ = State::kOption;
        } else if (b == kSb) {
          sb_.clear();
          state_ = State::kSb;
        } else if (b == kEorMark || b == kGa) {
          // The mark is an offset into the caller's string, counting what it held before: after
          // "abc" it is 3.
          if (mode_ == TelnetMode::kAccept) marks.push_back(data.size());
        }
        break;
      case State::kOption:
        onOption(command_, b, answers);
        state_ = State::kData;
        break;
      case State::kSb:
        if (b == kIac) {
          state_ = State::kSbIac;
        } else if (sb_.size() < kMaxSb) {
          sb_.push_back(ch);
        }
        break;
      case State::kSbIac:
        if (b == kSe) {
          if (!sb_.empty() && static_cast<unsigned char>(sb_[0]) == kGmcp) ++gmcp_messages_;
          state_ = State::kData;
        } else {
          // A doubled 255 is one content byte. Any other byte after IAC is dropped and the
          // subnegotiation goes on until IAC SE.
          if (b == kIac && sb_.size() < kMaxSb) sb_.push_back(ch);
          state_ = State::kSb;
        }
        break;
    }
  }
}

}  // namespace loadgen
