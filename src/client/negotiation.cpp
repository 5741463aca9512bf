/*
 * Runs one connection's Telnet options from a table whose rows name an option, the end it is in
 * force at and the member functions to call when it starts, ends or gets a subnegotiation. Receive
 * passes the bytes read through telnet_ and turns the events it reports into calls through that
 * table. The handlers change the connection's state and queue pieces on output_, which TakeOutput
 * empties. What telnet_ itself wants sent joins the same queue through flushTelnet, so the moment
 * of that call decides its place among the other pieces.
 */
#include "client/negotiation.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <utility>

#include "client/gmcp.h"
#include "client/newenviron.h"

namespace morvane::client {

namespace {

using telnet::Side;

// TTYPE's subnegotiation commands.
constexpr char kTtypeIs = 0;
constexpr char kTtypeSend = 1;
// The most terminal types asked for with MTTS: name, terminal, flags.
constexpr std::size_t kMttsRounds = 3;
// The trailing space is part of the prefix, so that what follows it in "MTTS 137" is digits alone.
constexpr std::string_view kMttsPrefix = "MTTS ";

// CHARSET's subnegotiation commands (RFC 2066) and the one character set asked for.
constexpr char kCharsetRequest = 1;
constexpr char kCharsetAccepted = 2;
constexpr std::string_view kUtf8 = "UTF-8";

// The NEW-ENVIRON variables asked for, as MUD clients name them; the peer's others are
// not kept.
constexpr std::string_view kEnvironNames[] = {"CLIENT_NAME", "CLIENT_VERSION", "TERMINAL_TYPE",
                                              "MTTS",        "CHARSET",        "SCREEN_READER"};
// These two are positions in kEnvironNames and in environ_, and have to move with the names when
// the list changes.
constexpr std::size_t kEnvironMtts = 3;
constexpr std::size_t kEnvironScreenReader = 5;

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

bool isWebSocket(Transport t) { return t == Transport::kWeb || t == Transport::kWebTls; }

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char is needed because std::tolower is undefined for the negative values
  // a plain char may hold.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The package of a Core.Supports entry such as "Room 1": its first word, lower case.
std::string supportedPackage(const nlohmann::json& entry) {
  // An entry of another JSON type yields the empty name, which gmcp() skips.
  if (!entry.is_string()) return {};
  const std::string& s = entry.get_ref<const std::string&>();
  // "Room 1" is cut at position 4 and gives "room"; without a space, find returns npos and the
  // whole string is kept.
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

// Every option the server speaks, one entry each, in the order offered at connect: at
// which end it is in force, whether it is offered (or asked of the peer) at connect and
// agreed to when the peer asks, and what its coming, its going and its subnegotiations
// do. An option not here is refused.
const Negotiation::Option Negotiation::kOptions[] = {
    {.code = telnet::kEorOption, .name = "EOR", .side = Side::kLocal},
    {.code = telnet::kMssp,
     .name = "MSSP",
     .side = Side::kLocal,
     .enabled = &Negotiation::sendStatus},
    {.code = telnet::kGmcp,
     .name = "GMCP",
     .side = Side::kLocal,
     .enabled = &Negotiation::gmcpChanged,
     .disabled = &Negotiation::gmcpChanged,
     .received = &Negotiation::gmcp},
    {.code = telnet::kCompress2,
     .name = "MCCP2",
     .side = Side::kLocal,
     .offered = &Negotiation::compressible,
     .enabled = &Negotiation::startCompression,
     .disabled = &Negotiation::endCompression,
     .endsBeforeAnswers = true},
    // Asked for by the driver's password question only, never agreed to unasked.
    {.code = telnet::kEcho,
     .name = "ECHO",
     .side = Side::kLocal,
     .offered = &Negotiation::never,
     .disabled = &Negotiation::echoEnded},
    {.code = telnet::kNaws,
     .name = "NAWS",
     .side = Side::kRemote,
     .disabled = &Negotiation::windowEnded,
     .received = &Negotiation::window,
     .summary = &Negotiation::windowSummary},
    {.code = telnet::kTtype,
     .name = "TTYPE",
     .side = Side::kRemote,
     .enabled = &Negotiation::terminalStarted,
     .disabled = &Negotiation::terminalEnded,
     .received = &Negotiation::terminalType},
    {.code = telnet::kCharset,
     .name = "CHARSET",
     .side = Side::kRemote,
     .offered = &Negotiation::charsetWanted,
     .enabled = &Negotiation::requestUtf8,
     .received = &Negotiation::charset,
     .summary = &Negotiation::charsetSummary},
    {.code = telnet::kNewEnviron,
     .name = "NEW-ENVIRON",
     .side = Side::kRemote,
     .offered = &Negotiation::environWanted,
     .enabled = &Negotiation::askEnviron,
     .received = &Negotiation::environment},
};

telnet::Policy Negotiation::policy() const {
  telnet::Policy p;
  if (!negotiate_) return p;
  for (const Option& o : kOptions) {
    // ECHO stays out of the policy because its row answers with never; Echo() asks for it
    // separately.
    if (!(this->*o.offered)()) continue;
    (o.side == Side::kLocal ? p.local : p.remote).set(o.code);
  }
  return p;
}

const Negotiation::Option* Negotiation::option(Side side, unsigned char code) {
  for (const Option& o : kOptions) {
    if (o.side == side && o.code == code) return &o;
  }
  return nullptr;
}

// For subnegotiations, which carry no side. The first row with the code wins, so a code must not
// stand in two rows.
const Negotiation::Option* Negotiation::option(unsigned char code) {
  for (const Option& o : kOptions) {
    if (o.code == code) return &o;
  }
  return nullptr;
}

// policy() runs while the members are still being initialised, so telnet_ has to stay declared
// after negotiate_, extras_ and compressible_ in the class.
Negotiation::Negotiation(bool negotiate, std::function<std::vector<mssp::Variable>()> status,
                         Extras extras, Transport transport)
    : negotiate_(negotiate),
      extras_(extras),
      compressible_(!isWebSocket(transport)),
      status_(std::move(status)),
      telnet_(policy()) {}

void Negotiation::Open() {
  if (!negotiate_) return;
  for (const Option& o : kOptions) {
    if ((this->*o.offered)()) telnet_.Request(o.side, o.code, true);
  }
  flushTelnet();
}

std::size_t Negotiation::Receive(std::span<char> buffer, std::size_t read) {
  const std::size_t n = telnet_.Receive(buffer, read);
  const std::vector<telnet::Event> events = telnet_.TakeEvents();
  // Answers go out before anything the events make: they answer what came first. An
  // option whose end changes how the answers themselves travel ends before them.
  using Kind = telnet::Event::Kind;
  // Only MCCP2 sets endsBeforeAnswers. When the peer ends a running stream, the end-of-compression
  // piece is thus queued ahead of the answer, which then travels as plain bytes.
  for (const telnet::Event& e : events) {
    const Option* o = option(e.side, e.option);
    if (e.kind == Kind::kDisabled && o != nullptr && o->endsBeforeAnswers) (this->*o->disabled)();
  }
  flushTelnet();
  for (const telnet::Event& e : events) {
    // A subnegotiation names its option only, whichever end the option is in force at.
    const Option* o = e.kind == Kind::kSubnegotiation ? option(e.option) : option(e.side, e.option);
    // Events for an option without a row need nothing done here.
    if (o == nullptr) continue;
    if (e.kind == Kind::kEnabled && o->enabled != nullptr) (this->*o->enabled)();
    if (e.kind == Kind::kDisabled && o->disabled != nullptr && !o->endsBeforeAnswers) {
      (this->*o->disabled)();
    }
    // A subnegotiation for an option that is not in force at its row's side is dropped, so the
    // received handlers can rely on the agreement.
    if (e.kind == Kind::kSubnegotiation && o->received != nullptr &&
        telnet_.Enabled(o->side, o->code)) {
      (this->*o->received)(e.payload);
    }
  }
  flushTelnet();
  return n;
}

// Code that queues a piece of its own calls this first when telnet_ may still hold earlier
// commands; otherwise those would go out after the piece. With nothing held, no empty piece is
// queued.
void Negotiation::flushTelnet() {
  std::string out = telnet_.TakeOutput();
  if (!out.empty()) output_.push_back(Piece{std::move(out), Encoder::Part::kCommand});
}

// Serves as both the start and the end of GMCP, since either one changes what TakesGmcp answers.
void Negotiation::gmcpChanged() { ++gmcpGeneration_; }

void Negotiation::sendStatus() {
  // Without a status callback the peer gets no table, though MSSP stays agreed.
  if (status_) output_.push_back(Piece{mssp::Table(status_()), Encoder::Part::kCommand});
}

// compressing_ is set when the start is queued, not when it is sent, so a repeated start cannot
// open a second stream inside the first.
void Negotiation::startCompression() {
  if (compressing_) return;
  compressing_ = true;
  output_.push_back(
      Piece{telnet::Subnegotiation(telnet::kCompress2, ""), Encoder::Part::kStartCompression});
}

// The peer's way of ending the stream. If EndCompression has already queued the end, the guard
// keeps a later event from queueing another.
void Negotiation::endCompression() {
  if (!compressing_) return;
  compressing_ = false;
  // The piece has no bytes of its own: its kind and its place in the queue tell the encoder where
  // the stream stops.
  output_.push_back(Piece{"", Encoder::Part::kEndCompression});
}

void Negotiation::echoEnded() {
  // echoAsked_ tells a refusal from an ordinary end: Echo(true) clears it before giving the option
  // up, so only an end during a password question counts as a refusal.
  if (echoAsked_) echoRefused_ = true;
}

// Returns to the state before any window size was told, where height 0 means unknown.
void Negotiation::windowEnded() {
  width_ = kDefaultWidth;
  height_ = 0;
}

void Negotiation::window(std::string_view payload) {
  // NAWS carries exactly two 16-bit numbers, high byte first; a payload of another length leaves
  // the last size in place.
  if (payload.size() != 4) return;
  const unsigned w = telnet::NawsWidth(payload);
  // Zero is tested before clamping, since it means the client gave no width: 0 becomes 80, while
  // 10 becomes 20 and 300 becomes 250.
  width_ = w == 0 ? kDefaultWidth : std::clamp(w, kMinWidth, kMaxWidth);
  // The bytes 1 and 4 give 256 + 4 = 260. The casts keep bytes above 127 from being extended as
  // negative numbers. Unlike the width, the height is kept as told.
  height_ = static_cast<unsigned>(static_cast<unsigned char>(payload[2])) << 8 |
            static_cast<unsigned char>(payload[3]);
}

std::string Negotiation::windowSummary() const {
  return "NAWS " + std::to_string(width_) + "x" + std::to_string(height_);
}

void Negotiation::terminalStarted() {
  if (terminalAsked_) return;
  terminalAsked_ = true;
  askTerminal();
}

// Lets terminalStarted ask again if the peer agrees to TTYPE anew; the answers already taken stay.
void Negotiation::terminalEnded() { terminalAsked_ = false; }

void Negotiation::terminalType(std::string_view payload) {
  if (payload.empty() || payload[0] != kTtypeIs || terminalDone_) return;
  std::string answer = printable(payload.substr(1));
  // An empty terminal_ means no answer has come yet, both in terminal() and in Save, so an empty
  // answer is stored as a visible mark.
  if (answer.empty()) answer = "?";
  terminal(std::move(answer));
}

void Negotiation::requestUtf8() {
  flushTelnet();
  // The payload is the request byte, a separator of the sender's choice (here ";") and the one
  // name offered.
  output_.push_back(Piece{telnet::Subnegotiation(telnet::kCharset, std::string(1, kCharsetRequest) +
                                                                       ";" + std::string(kUtf8)),
                          Encoder::Part::kCommand});
}

void Negotiation::charset(std::string_view payload) {
  // Other messages, a rejection among them, leave utf8_ as it was.
  if (payload.empty() || payload[0] != kCharsetAccepted) return;
  // Compared without regard to case, so "utf-8" counts too; accepting some other character set
  // clears the flag.
  utf8_ = lower(payload.substr(1)) == lower(kUtf8);
}

std::string Negotiation::charsetSummary() const { return utf8_ ? "CHARSET UTF-8" : "CHARSET"; }

void Negotiation::askEnviron() {
  flushTelnet();
  output_.push_back(
      Piece{telnet::Subnegotiation(telnet::kNewEnviron, newenviron::Send(kEnvironNames)),
            Encoder::Part::kCommand});
}

void Negotiation::environment(std::string_view payload) {
  if (payload.empty() || (payload[0] != newenviron::kIs && payload[0] != newenviron::kInfo)) {
    return;
  }
  // Counts as the answer even when none of the variables asked for is in it, so that Settled does
  // not wait for a client that has nothing to tell.
  environDone_ = true;
  // Grows the list once, from empty to one slot per name. Later messages find the earlier values
  // still there, so an update naming one variable replaces that one alone.
  environ_.resize(std::size(kEnvironNames));
  for (newenviron::Variable& v : newenviron::Parse(payload)) {
    for (std::size_t i = 0; i < std::size(kEnvironNames); ++i) {
      // Names must match exactly, case included; when one comes twice, the later value stays.
      if (v.name == kEnvironNames[i]) environ_[i] = std::move(v.value);
    }
  }
  // The flags as MTTS has them, and a screen reader said outright; either turns
  // screen-reader mode on, once, in the connection.
  environFlags_ = 0;
  // Worked out afresh from the stored value on each message. The whole value must be a number:
  // "137" gives 137, while "137x" and an empty value leave the flags at 0.
  if (const auto& flags = environ_[kEnvironMtts]) {
    unsigned f = 0;
    const auto [end, ec] = std::from_chars(flags->data(), flags->data() + flags->size(), f);
    if (ec == std::errc() && end == flags->data() + flags->size()) environFlags_ = f;
  }
  // An absent variable compares unequal to "1", so only that exact value counts.
  environScreenReader_ = environ_[kEnvironScreenReader] == "1";
}

void Negotiation::askTerminal() {
  flushTelnet();
  output_.push_back(Piece{telnet::Subnegotiation(telnet::kTtype, std::string(1, kTtypeSend)),
                          Encoder::Part::kCommand});
}

// Takes one answer and either ends the cycle or asks for the next. With MTTS on, the answers
// "CLIENT", "XTERM" and "MTTS 137" lead to two further questions, and the third sets mttsFlags_ to
// 137 and ends it. The answers "ANSI" and "ANSI" end it at the repeat, with one entry in
// terminals_.
void Negotiation::terminal(std::string answer) {
  if (terminal_.empty()) terminal_ = answer;
  // Without MTTS the first answer is all that is wanted.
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
  // Flags end the cycle in whichever round they come. If they are missing, zero or unreadable, the
  // count of three ends it, so a client with ever new answers is not asked for ever.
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
    // "Core.Supports.Set" is longer than the 14 characters of the prefix and gives "set". A bare
    // "Core.Supports" gives an empty verb, which adds packages just as "add" does.
    const std::string verb = m.name.size() > kSupports.size()
                                 ? lower(std::string_view(m.name).substr(kSupports.size()))
                                 : std::string();
    ++gmcpGeneration_;
    // "set" replaces the earlier list, while the other verbs change it.
    if (verb == "set") supports_.clear();
    // Holds even for an empty array: from then on TakesGmcp goes by supports_, and an empty set
    // means no package is taken.
    supportsSaid_ = true;
    for (const nlohmann::json& entry : m.body) {
      const std::string package = supportedPackage(entry);
      if (package.empty() || package.size() > kMaxPackage) continue;
      if (verb == "remove") {
        // Removal is tried before the size limit is looked at, so a full list can still shrink.
        supports_.erase(package);
      } else if (supports_.size() < kMaxSupports) {
        supports_.insert(package);
      }
    }
  } else if (gmcp::InPackage(m.name, "Core.Ping")) {
    SendGmcp("Core.Ping", "");
  }
}

// `on` is whether the client shows its own typing, the reverse of the Telnet option: the server
// takes over ECHO to make the client stop, hence !on in the request.
void Negotiation::Echo(bool on) {
  if (!negotiate_) return;
  if (!on) {
    // After a refusal, password questions send nothing and echoAsked_ stays false.
    if (echoRefused_) return;
    echoAsked_ = true;
  } else {
    // Cleared before the request, so that echoEnded does not take the end asked for here as a
    // refusal.
    echoAsked_ = false;
  }
  telnet_.Request(Side::kLocal, telnet::kEcho, !on);
  flushTelnet();
}

// Pieces still in output_ and a running compressed stream are not part of what is saved, so both
// have to be dealt with before the hand-over. The single answers in terminals_ and the NEW-ENVIRON
// values are left behind too.
Negotiation::Saved Negotiation::Save() const {
  Saved out;
  out.telnet = telnet_.Save();
  out.width = width_;
  out.height = height_;
  out.echoRefused = echoRefused_;
  out.terminal = terminal_;
  out.terminalAsked = terminalAsked_;
  out.gmcpClient = gmcpClient_;
  out.supportsSaid = supportsSaid_;
  out.supports.assign(supports_.begin(), supports_.end());
  // The terminal type's answers are settled by now: what they told is kept, not the cycle.
  out.terminalDone = terminalDone_ || !terminal_.empty();
  out.mttsFlags = mttsFlags_;
  out.utf8 = utf8_;
  return out;
}

void Negotiation::Restore(const Saved& saved) {
  telnet_.Restore(saved.telnet);
  // Saved values pass the same limits as fresh ones: the width is clamped here, and the texts
  // below go through printable again.
  width_ = std::clamp(saved.width, kMinWidth, kMaxWidth);
  height_ = saved.height;
  echoRefused_ = saved.echoRefused;
  terminal_ = printable(saved.terminal);
  terminalAsked_ = saved.terminalAsked;
  gmcpClient_ = printable(saved.gmcpClient);
  supportsSaid_ = saved.supportsSaid;
  supports_ = std::set<std::string>(saved.supports.begin(), saved.supports.end());
  terminalDone_ = saved.terminalDone;
  mttsFlags_ = saved.mttsFlags;
  utf8_ = saved.utf8;
  // What NEW-ENVIRON told has done its work by now (the connection's preferences carry
  // it); it is not asked again.
  environDone_ = true;
  // What the client takes of GMCP is copied for other threads anew.
  ++gmcpGeneration_;
}

bool Negotiation::EndCompression() {
  // With no stream running, nothing is queued and the peer is told nothing.
  if (!compressing_) return false;
  compressing_ = false;
  // Queued before the request is flushed, so the refusal that follows it is sent outside the
  // compressed stream.
  output_.push_back(Piece{"", Encoder::Part::kEndCompression});
  telnet_.Request(Side::kLocal, telnet::kCompress2, false);
  flushTelnet();
  return true;
}

// Checks neither negotiate_ nor compressible_, so it belongs only after an EndCompression that
// returned true. Compression starts again through startCompression, once the peer agrees.
void Negotiation::OfferCompressionAgain() {
  telnet_.Request(Side::kLocal, telnet::kCompress2, true);
  flushTelnet();
}

// Asks telnet_ rather than echoAsked_, because the peer may refuse what the driver wants.
bool Negotiation::Hidden() const { return telnet_.Enabled(Side::kLocal, telnet::kEcho); }

std::vector<Piece> Negotiation::TakeOutput() { return std::exchange(output_, {}); }

PromptMark Negotiation::Mark() const {
  if (!negotiate_) return PromptMark::kNone;
  // Looked at first, so a peer that agreed to EOR gets that mark and not GA.
  if (telnet_.Enabled(Side::kLocal, telnet::kEorOption)) return PromptMark::kEor;
  if (telnet_.Enabled(Side::kLocal, telnet::kSga)) return PromptMark::kNone;
  return PromptMark::kGa;
}

bool Negotiation::GmcpOn() const { return telnet_.Enabled(Side::kLocal, telnet::kGmcp); }

bool Negotiation::TakesGmcp(std::string_view package) const {
  if (!telnet_.Enabled(Side::kLocal, telnet::kGmcp)) return false;
  // supports_ holds lower-case names, so the package asked about is lowered to match.
  return !supportsSaid_ || supports_.contains(lower(package));
}

void Negotiation::SendGmcp(std::string_view message, std::string_view json) {
  // Without GMCP the message is dropped, so callers need not check first.
  if (!telnet_.Enabled(Side::kLocal, telnet::kGmcp)) return;
  output_.push_back(Piece{gmcp::Encode(message, json), Encoder::Part::kCommand});
}

// Waits for the answer to every offer, then for the content of TTYPE and NEW-ENVIRON where the
// peer agreed to them. The reply to the CHARSET request is not waited for.
bool Negotiation::Settled() const {
  for (const Option& o : kOptions) {
    if ((this->*o.offered)() && telnet_.Pending(o.side, o.code)) return false;
  }
  return (!telnet_.Enabled(Side::kRemote, telnet::kTtype) || terminalDone_) &&
         (!telnet_.Enabled(Side::kRemote, telnet::kNewEnviron) || environDone_);
}

std::string Negotiation::Summary() const {
  std::string out;
  auto add = [&out](std::string_view s) {
    if (!out.empty()) out += ' ';
    out += s;
  };
  // The server's own options by name, then the peer's in the order asked for. Echo is
  // the password question's business, not an agreement to report.
  std::vector<std::string> own;
  for (const Option& o : kOptions) {
    // Testing offered is what leaves ECHO out, as its row answers with never.
    if (o.side == Side::kLocal && (this->*o.offered)() && telnet_.Enabled(o.side, o.code)) {
      own.emplace_back(o.name);
    }
  }
  std::sort(own.begin(), own.end());
  for (const std::string& name : own) add(name);
  for (const Option& o : kOptions) {
    if (o.side != Side::kRemote || !telnet_.Enabled(o.side, o.code)) continue;
    add(o.summary != nullptr ? (this->*o.summary)() : std::string(o.name));
  }
  // Set before the details are added, so a client known by its GMCP name can be logged after
  // "none".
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
        // A flag without a name in the table is passed over: 137 is 128 + 8 + 1 and shows as
        // "ANSI, 256 colours".
        if ((mttsFlags_ & bit) == 0) continue;
        if (!names.empty()) names += ", ";
        names += name;
      }
      if (!names.empty()) out += " (" + names + ")";
    }
  } else if (!terminal_.empty()) {
    // Also used with MTTS on after Restore, which fills terminal_ but not terminals_.
    out += "; terminal " + terminal_;
  }
  std::string vars;
  for (std::size_t i = 0; i < environ_.size(); ++i) {
    if (!environ_[i]) continue;
    // The first variable opens the section and the later ones are set off by commas, so the
    // heading appears only if there is a value to show.
    vars += vars.empty() ? "; environ " : ", ";
    // These values are stored as the peer sent them, so they are made printable here; the terminal
    // answers and the GMCP client were treated on arrival.
    vars += std::string(kEnvironNames[i]) + "=" + printable(*environ_[i]);
  }
  out += vars;
  if (!gmcpClient_.empty()) out += "; client " + gmcpClient_;
  return out;
}

}  // namespace morvane::client
