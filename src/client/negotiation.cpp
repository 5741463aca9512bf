#include "client/negotiation.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <utility>

#include "client/gmcp.h"

namespace morvane::client {

namespace {

using telnet::Side;

// The options the server offers itself, and those it asks the peer for.
constexpr unsigned char kOwnOffers[] = {telnet::kEorOption, telnet::kMssp, telnet::kGmcp,
                                        telnet::kCompress2};
constexpr unsigned char kAskPeer[] = {telnet::kNaws, telnet::kTtype};

// TTYPE's subnegotiation commands.
constexpr char kTtypeIs = 0;
constexpr char kTtypeSend = 1;
// The most terminal types asked for with MTTS: name, terminal, flags.
constexpr std::size_t kMttsRounds = 3;
constexpr std::string_view kMttsPrefix = "MTTS ";

// CHARSET's subnegotiation commands (RFC 2066) and the one character set asked for.
constexpr char kCharsetRequest = 1;
constexpr char kCharsetAccepted = 2;
constexpr std::string_view kUtf8 = "UTF-8";

// The names of the MTTS flags, for the log.
constexpr std::pair<unsigned, std::string_view> kMttsNames[] = {
    {mtts::kAnsi, "ANSI"},
    {mtts::kVt100, "VT100"},
    {mtts::kUtf8, "UTF-8"},
    {mtts::k256Colours, "256 colours"},
    {mtts::kScreenReader, "screen reader"},
    {mtts::kTruecolour, "truecolour"},
    {mtts::kTls, "TLS"},
};

telnet::Policy policy(bool negotiate, const Extras& extras, bool compressible) {
  telnet::Policy p;
  if (!negotiate) return p;
  for (const unsigned char o : kOwnOffers) p.local.set(o);
  for (const unsigned char o : kAskPeer) p.remote.set(o);
  if (extras.charset) p.remote.set(telnet::kCharset);
  if (!compressible) p.local.reset(telnet::kCompress2);
  return p;
}

bool isWebSocket(Transport t) { return t == Transport::kWeb || t == Transport::kWebTls; }

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The package of a Core.Supports entry such as "Room 1": its first word, lower case.
std::string supportedPackage(const nlohmann::json& entry) {
  if (!entry.is_string()) return {};
  const std::string& s = entry.get_ref<const std::string&>();
  return lower(std::string_view(s).substr(0, s.find(' ')));
}

// Printable ASCII only, at most 40 bytes: a peer's words go into the log.
std::string printable(std::string_view s) {
  std::string out;
  for (const char c : s.substr(0, 40)) {
    out.push_back(c >= 0x20 && c < 0x7f ? c : '?');
  }
  return out;
}

}  // namespace

Negotiation::Negotiation(bool negotiate, std::function<std::vector<mssp::Variable>()> status,
                         Extras extras, Transport transport)
    : negotiate_(negotiate),
      extras_(extras),
      compressible_(!isWebSocket(transport)),
      status_(std::move(status)),
      telnet_(policy(negotiate, extras, compressible_)) {}

void Negotiation::Open() {
  if (!negotiate_) return;
  for (const unsigned char o : kOwnOffers) {
    if (o == telnet::kCompress2 && !compressible_) continue;
    telnet_.Request(Side::kLocal, o, true);
  }
  for (const unsigned char o : kAskPeer) telnet_.Request(Side::kRemote, o, true);
  if (extras_.charset) telnet_.Request(Side::kRemote, telnet::kCharset, true);
  flushTelnet();
}

std::size_t Negotiation::Receive(std::span<char> buffer, std::size_t read) {
  const std::size_t n = telnet_.Receive(buffer, read);
  const std::vector<telnet::Event> events = telnet_.TakeEvents();
  // A peer that stops decompressing reads everything after its DONT plain, the answer
  // included: the stream ends first.
  for (const telnet::Event& e : events) {
    if (e.kind == telnet::Event::Kind::kDisabled && e.side == Side::kLocal &&
        e.option == telnet::kCompress2 && compressing_) {
      compressing_ = false;
      output_.push_back(Piece{"", Encoder::Part::kEndCompression});
    }
  }
  // Answers go out before anything the events make: they answer what came first.
  flushTelnet();
  for (const telnet::Event& e : events) handle(e);
  flushTelnet();
  return n;
}

void Negotiation::flushTelnet() {
  std::string out = telnet_.TakeOutput();
  if (!out.empty()) output_.push_back(Piece{std::move(out), Encoder::Part::kCommand});
}

void Negotiation::handle(const telnet::Event& e) {
  using Kind = telnet::Event::Kind;
  if (e.kind == Kind::kSubnegotiation) {
    subnegotiation(e);
    return;
  }
  const bool on = e.kind == Kind::kEnabled;
  if (e.side == Side::kRemote) {
    if (e.option == telnet::kNaws && !on) {
      width_ = kDefaultWidth;
      height_ = 0;
    }
    if (e.option == telnet::kTtype && on && !terminalAsked_) {
      terminalAsked_ = true;
      askTerminal();
    }
    if (e.option == telnet::kTtype && !on) terminalAsked_ = false;
    if (e.option == telnet::kCharset && on) {
      flushTelnet();
      output_.push_back(
          Piece{telnet::Subnegotiation(telnet::kCharset,
                                       std::string(1, kCharsetRequest) + ";" + std::string(kUtf8)),
                Encoder::Part::kCommand});
    }
    return;
  }
  switch (e.option) {
    case telnet::kEcho:
      if (!on && echoAsked_) echoRefused_ = true;
      break;
    case telnet::kMssp:
      if (on && status_) {
        const std::vector<mssp::Variable> vars = status_();
        output_.push_back(Piece{mssp::Table(vars), Encoder::Part::kCommand});
      }
      break;
    case telnet::kCompress2:
      if (on && !compressing_) {
        compressing_ = true;
        output_.push_back(Piece{telnet::Subnegotiation(telnet::kCompress2, ""),
                                Encoder::Part::kStartCompression});
      }
      break;
    default:
      break;
  }
}

void Negotiation::subnegotiation(const telnet::Event& e) {
  switch (e.option) {
    case telnet::kNaws:
      if (telnet_.Enabled(Side::kRemote, telnet::kNaws) && e.payload.size() == 4) {
        const unsigned w = telnet::NawsWidth(e.payload);
        width_ = w == 0 ? kDefaultWidth : std::clamp(w, kMinWidth, kMaxWidth);
        height_ = static_cast<unsigned>(static_cast<unsigned char>(e.payload[2])) << 8 |
                  static_cast<unsigned char>(e.payload[3]);
      }
      break;
    case telnet::kTtype:
      if (telnet_.Enabled(Side::kRemote, telnet::kTtype) && !e.payload.empty() &&
          e.payload[0] == kTtypeIs && !terminalDone_) {
        std::string answer = printable(std::string_view(e.payload).substr(1));
        if (answer.empty()) answer = "?";
        terminal(std::move(answer));
      }
      break;
    case telnet::kCharset:
      if (telnet_.Enabled(Side::kRemote, telnet::kCharset) && !e.payload.empty() &&
          e.payload[0] == kCharsetAccepted) {
        utf8_ = lower(std::string_view(e.payload).substr(1)) == lower(kUtf8);
      }
      break;
    case telnet::kGmcp:
      if (telnet_.Enabled(Side::kLocal, telnet::kGmcp)) gmcp(e.payload);
      break;
    default:
      break;
  }
}

void Negotiation::askTerminal() {
  flushTelnet();
  output_.push_back(Piece{telnet::Subnegotiation(telnet::kTtype, std::string(1, kTtypeSend)),
                          Encoder::Part::kCommand});
}

void Negotiation::terminal(std::string answer) {
  if (terminal_.empty()) terminal_ = answer;
  if (!extras_.mtts) {
    terminalDone_ = true;
    return;
  }
  // A repeated answer is the client's last: it has no more to say.
  if (!terminals_.empty() && terminals_.back() == answer) {
    terminalDone_ = true;
    return;
  }
  if (answer.starts_with(kMttsPrefix)) {
    const std::string_view digits = std::string_view(answer).substr(kMttsPrefix.size());
    unsigned flags = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), flags);
    if (ec == std::errc() && end == digits.data() + digits.size()) mttsFlags_ = flags;
  }
  terminals_.push_back(std::move(answer));
  if (mttsFlags_ != 0 || terminals_.size() >= kMttsRounds) {
    terminalDone_ = true;
    return;
  }
  askTerminal();
}

void Negotiation::gmcp(std::string_view payload) {
  gmcp::Message m;
  if (!gmcp::Decode(payload, m)) return;
  if (gmcp::InPackage(m.name, "Core.Hello") && m.body.is_object()) {
    std::string who;
    if (const auto c = m.body.find("client"); c != m.body.end() && c->is_string()) {
      who = c->get<std::string>();
    }
    if (const auto v = m.body.find("version"); v != m.body.end() && v->is_string()) {
      who += " " + v->get<std::string>();
    }
    gmcpClient_ = printable(who);
  } else if (gmcp::InPackage(m.name, "Core.Supports") && m.body.is_array()) {
    constexpr std::string_view kSupports = "Core.Supports.";
    const std::string verb = m.name.size() > kSupports.size()
                                 ? lower(std::string_view(m.name).substr(kSupports.size()))
                                 : std::string();
    if (verb == "set") supports_.clear();
    supportsSaid_ = true;
    for (const nlohmann::json& entry : m.body) {
      const std::string package = supportedPackage(entry);
      if (package.empty() || package.size() > kMaxPackage) continue;
      if (verb == "remove") {
        supports_.erase(package);
      } else if (supports_.size() < kMaxSupports) {
        supports_.insert(package);
      }
    }
  } else if (gmcp::InPackage(m.name, "Core.Ping")) {
    SendGmcp("Core.Ping", "");
  }
}

void Negotiation::Echo(bool on) {
  if (!negotiate_) return;
  if (!on) {
    if (echoRefused_) return;
    echoAsked_ = true;
  } else {
    echoAsked_ = false;
  }
  telnet_.Request(Side::kLocal, telnet::kEcho, !on);
  flushTelnet();
}

bool Negotiation::Hidden() const { return telnet_.Enabled(Side::kLocal, telnet::kEcho); }

std::vector<Piece> Negotiation::TakeOutput() { return std::exchange(output_, {}); }

PromptMark Negotiation::Mark() const {
  if (!negotiate_) return PromptMark::kNone;
  if (telnet_.Enabled(Side::kLocal, telnet::kEorOption)) return PromptMark::kEor;
  if (telnet_.Enabled(Side::kLocal, telnet::kSga)) return PromptMark::kNone;
  return PromptMark::kGa;
}

bool Negotiation::TakesGmcp(std::string_view package) const {
  if (!telnet_.Enabled(Side::kLocal, telnet::kGmcp)) return false;
  return !supportsSaid_ || supports_.contains(lower(package));
}

void Negotiation::SendGmcp(std::string_view message, std::string_view json) {
  if (!telnet_.Enabled(Side::kLocal, telnet::kGmcp)) return;
  output_.push_back(Piece{gmcp::Encode(message, json), Encoder::Part::kCommand});
}

bool Negotiation::Settled() const {
  for (const unsigned char o : kOwnOffers) {
    if (telnet_.Pending(Side::kLocal, o)) return false;
  }
  for (const unsigned char o : kAskPeer) {
    if (telnet_.Pending(Side::kRemote, o)) return false;
  }
  if (extras_.charset && telnet_.Pending(Side::kRemote, telnet::kCharset)) return false;
  return !telnet_.Enabled(Side::kRemote, telnet::kTtype) || terminalDone_;
}

std::string Negotiation::Summary() const {
  std::string out;
  auto add = [&out](std::string_view s) {
    if (!out.empty()) out += ' ';
    out += s;
  };
  if (telnet_.Enabled(Side::kLocal, telnet::kEorOption)) add("EOR");
  if (telnet_.Enabled(Side::kLocal, telnet::kGmcp)) add("GMCP");
  if (telnet_.Enabled(Side::kLocal, telnet::kCompress2)) add("MCCP2");
  if (telnet_.Enabled(Side::kLocal, telnet::kMssp)) add("MSSP");
  if (telnet_.Enabled(Side::kRemote, telnet::kNaws)) {
    add("NAWS " + std::to_string(width_) + "x" + std::to_string(height_));
  }
  if (telnet_.Enabled(Side::kRemote, telnet::kTtype)) add("TTYPE");
  if (telnet_.Enabled(Side::kRemote, telnet::kCharset)) add(utf8_ ? "CHARSET UTF-8" : "CHARSET");
  if (out.empty()) out = "none";
  if (extras_.mtts && !terminals_.empty()) {
    // The client's name, its terminal and its flags, as it gave them.
    out += "; terminal ";
    for (std::size_t i = 0; i < terminals_.size(); ++i) {
      if (i > 0) out += ", ";
      out += terminals_[i];
    }
    if (mttsFlags_ != 0) {
      std::string names;
      for (const auto& [bit, name] : kMttsNames) {
        if ((mttsFlags_ & bit) == 0) continue;
        if (!names.empty()) names += ", ";
        names += name;
      }
      if (!names.empty()) out += " (" + names + ")";
    }
  } else if (!terminal_.empty()) {
    out += "; terminal " + terminal_;
  }
  if (!gmcpClient_.empty()) out += "; client " + gmcpClient_;
  return out;
}

}  // namespace morvane::client
