/*
 * Turns listeners and live connections into JSON text and back, and holds the gate where
 * connection threads stop while their state is collected. Encode and Decode mirror each other key
 * by key, so a field added on one side needs its counterpart on the other. Decode rejects the
 * record as a whole only for a wrong format or version; a bad entry costs just itself. On the
 * gate, Open starts a round, Park reports and blocks, WaitFor counts the reports, Parked copies
 * what was handed in, and Release lets the threads go on.
 */
#include "client/handover.h"
#include "utils/text/json.h"

#include <nlohmann/json.hpp>
#include <utility>

namespace morvane::client::handover {

namespace {

// The record's version: a new process reads only the version it writes.
constexpr int kVersion = 1;
constexpr const char* kVersionKey = "morvane-hand-over";

// Indexed by the numeric value of Stage: Encode looks the name up and Decode casts the index back,
// so the order must follow the enum, and Decode's loop bound the length.
constexpr const char* kStages[] = {"login", "menu", "game"};

// Input bytes need not be valid UTF-8, which JSON strings require, so they travel as two
// lower-case digits each: 0x1b becomes "1b".
std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    // A plain char may be negative, and shifting it would then give an index outside kDigits.
    const auto b = static_cast<unsigned char>(c);
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

// Reverses hex: "1b" gives 1 << 4 | 11 = 27. One character that is not a lower-case hex digit
// empties the whole result, and an odd last digit is ignored.
std::string unhex(std::string_view text) {
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    const int hi = digit(text[i]);
    const int lo = digit(text[i + 1]);
    if (hi < 0 || lo < 0) return {};
    out.push_back(static_cast<char>(hi << 4 | lo));
  }
  return out;
}

nlohmann::json telnetJson(const Negotiation::Saved& t) {
  return {{"options", t.telnet.options},
          {"peerSpoke", t.telnet.peerSpoke},
          {"width", t.width},
          {"height", t.height},
          {"echoRefused", t.echoRefused},
          {"terminal", t.terminal},
          {"terminalAsked", t.terminalAsked},
          {"gmcpClient", t.gmcpClient},
          {"supportsSaid", t.supportsSaid},
          {"supports", t.supports},
          {"terminalDone", t.terminalDone},
          {"mttsFlags", t.mttsFlags},
          {"utf8", t.utf8}};
}

// A missing key or a wrong type throws from at or get; Decode catches that for each connection, so
// such an entry is given up as a whole.
Negotiation::Saved telnetFrom(const nlohmann::json& j) {
  Negotiation::Saved t;
  t.telnet.options = j.at("options").get<std::vector<std::uint16_t>>();
  t.telnet.peerSpoke = j.at("peerSpoke").get<bool>();
  t.width = j.at("width").get<unsigned>();
  t.height = j.at("height").get<unsigned>();
  t.echoRefused = j.at("echoRefused").get<bool>();
  t.terminal = j.at("terminal").get<std::string>();
  t.terminalAsked = j.at("terminalAsked").get<bool>();
  t.gmcpClient = j.at("gmcpClient").get<std::string>();
  t.supportsSaid = j.at("supportsSaid").get<bool>();
  t.supports = j.at("supports").get<std::vector<std::string>>();
  t.terminalDone = j.at("terminalDone").get<bool>();
  t.mttsFlags = j.at("mttsFlags").get<unsigned>();
  t.utf8 = j.at("utf8").get<bool>();
  return t;
}

}  // namespace

std::string Encode(const Record& record) {
  nlohmann::json j;
  j[kVersionKey] = kVersion;
  j["began"] = record.began;
  j["listeners"] = nlohmann::json::array();
  for (const restart::Listening& l : record.listeners) {
    j["listeners"].push_back({{"fd", l.fd}, {"address", l.address}});
  }
  j["connections"] = nlohmann::json::array();
  for (const Connection& c : record.connections) {
    j["connections"].push_back({{"fd", c.fd},
                                {"peer", c.peer},
                                {"stage", kStages[static_cast<int>(c.stage)]},
                                {"account", c.account},
                                {"telnet", telnetJson(c.telnet)},
                                {"compressAgain", c.compressAgain},
                                {"prefs",
                                 {{"colour", c.prefs.colour},
                                  {"prompt", c.prefs.prompt},
                                  {"screenReader", c.prefs.screenReader},
                                  {"width", c.prefs.width},
                                  {"screenReaderSeen", c.screenReaderSeen}}},
                                {"pending", hex(c.pending)}});
  }
  return text::Json(j);
}

Error Decode(std::string_view text, Record& out) {
  const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return Error("hand-over record: not JSON");
  const auto version = j.find(kVersionKey);
  // The type is checked before get, because this part runs outside the try blocks and a throw
  // would leave Decode.
  if (version == j.end() || !version->is_number_integer() || version->get<int>() != kVersion) {
    return Error("hand-over record: not a record of this version");
  }
  // Cleared only after the version check, so a rejected record leaves the caller's `out` as it
  // was.
  out = Record();
  if (const auto began = j.find("began"); began != j.end() && began->is_number_integer()) {
    out.began = began->get<std::int64_t>();
  }
  if (const auto ls = j.find("listeners"); ls != j.end() && ls->is_array()) {
    for (const nlohmann::json& l : *ls) {
      try {
        out.listeners.push_back({l.at("fd").get<int>(), l.at("address").get<std::string>()});
      } catch (const nlohmann::json::exception&) {
      }
    }
  }
  if (const auto cs = j.find("connections"); cs != j.end() && cs->is_array()) {
    for (const nlohmann::json& c : *cs) {
      try {
        Connection conn;
        conn.fd = c.at("fd").get<int>();
        conn.peer = c.at("peer").get<std::string>();
        const std::string stage = c.at("stage").get<std::string>();
        for (int s = 0; s < 3; ++s) {
          // An unknown stage name matches nothing and leaves the default, kLogin.
          if (stage == kStages[s]) conn.stage = static_cast<Stage>(s);
        }
        conn.account = c.at("account").get<std::string>();
        conn.telnet = telnetFrom(c.at("telnet"));
        conn.compressAgain = c.at("compressAgain").get<bool>();
        const nlohmann::json& prefs = c.at("prefs");
        conn.prefs.colour = prefs.at("colour").get<bool>();
        conn.prefs.prompt = prefs.at("prompt").get<bool>();
        conn.prefs.screenReader = prefs.at("screenReader").get<bool>();
        conn.prefs.width = prefs.at("width").get<unsigned>();
        conn.screenReaderSeen = prefs.at("screenReaderSeen").get<bool>();
        conn.pending = unhex(c.at("pending").get<std::string>());
        // Added only once every field has been read, so no half-filled connection gets into the
        // list.
        out.connections.push_back(std::move(conn));
      } catch (const nlohmann::json::exception&) {
        // Its socket must not stay open unserved: the caller ends it.
        const auto fd = c.find("fd");
        // For an entry that is not an object, find gives end(), so nothing is recorded for it.
        if (fd != c.end() && fd->is_number_integer()) out.unreadable.push_back(fd->get<int>());
      }
    }
  }
  return Error();
}

void Gate::Open() {
  sync::MutexLock lock(mutex_);
  open_ = true;
  ++round_;
  count_ = 0;
  parked_.clear();
}

void Gate::Park(std::optional<Connection> c) {
  sync::MutexLock lock(mutex_);
  if (!open_) return;
  // Tells this hand-over from the next. If Release and another Open both run before a woken thread
  // gets the mutex back, open_ is true again, but round_ has moved on, say from 1 to 2, and the
  // thread still leaves.
  const std::uint64_t round = round_;
  // Counted even when there is no connection to hand over, so that WaitFor learns of every thread
  // that has stopped.
  ++count_;
  if (c) parked_.push_back(std::move(*c));
  reported_.NotifyAll();
  while (open_ && round_ == round) released_.Wait(mutex_);
}

std::size_t Gate::WaitFor(std::size_t n, std::chrono::steady_clock::time_point deadline) {
  sync::MutexLock lock(mutex_);
  // Rechecked after each wake-up, since one report may not be enough. With n = 3 and two reports
  // by the deadline, the loop ends and 2 is returned, so the caller must compare the result with
  // n.
  while (count_ < n) {
    if (!reported_.WaitUntil(mutex_, deadline) && std::chrono::steady_clock::now() >= deadline) {
      break;
    }
  }
  return count_;
}

std::vector<Connection> Gate::Parked() {
  sync::MutexLock lock(mutex_);
  // A copy, so the caller can use it without the lock and Release can clear the original.
  return parked_;
}

void Gate::Release() {
  sync::MutexLock lock(mutex_);
  // Changed under the mutex before the notify, so a woken thread finds its wait condition false.
  // count_ keeps its value until the next Open.
  open_ = false;
  parked_.clear();
  released_.NotifyAll();
}

Gate& Current() {
  static Gate gate;
  return gate;
}

}  // namespace morvane::client::handover
