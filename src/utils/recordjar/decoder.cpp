/*
 * Turns the text values of one record into typed values. A property that is missing or cannot be
 * parsed is logged and replaced by a default (empty text or list, zero, the current time), so
 * callers get no error to test; PairList drops just the words it cannot split. Lookups go through
 * find, which also notes them in the FieldReads alive on the same thread, so that its owner can
 * ask afterwards which properties were asked for.
 */
#include "utils/recordjar/decoder.h"

#include <charconv>

#include "utils/log/log.h"
#include "utils/recordjar/values.h"
#include "utils/text/unicode.h"

namespace morvane::recordjar {

namespace {

// The names of the value types in the failure messages.
constexpr std::string_view kDurationType = "std::chrono::nanoseconds";
// Joined into the format string of a message, so it must hold no percent sign.
constexpr std::string_view kTimeType = "std::chrono::system_clock::time_point";

thread_local FieldReads* fieldReads = nullptr;

// Notes the property before looking it up, so one that the record lacks counts as read too. The
// result points into the record and is null when the property is absent, which callers keep apart
// from a value that is present but empty.
const std::string* find(const Record& r, std::string_view property) {
  if (fieldReads != nullptr) fieldReads->Note(r, property);
  const auto it = r.find(property);
  return it == r.end() ? nullptr : &it->second;
}

}  // namespace

FieldReads::FieldReads() { fieldReads = this; }
FieldReads::~FieldReads() { fieldReads = nullptr; }

// Keyed by the record's address: Read answers for this very object, not for an equal copy, so the
// record must stay where it is between the two calls.
void FieldReads::Note(const Record& record, std::string_view property) {
  reads_.emplace(&record, std::string(property));
}

bool FieldReads::Read(const Record& record, std::string_view property) const {
  return reads_.contains(std::make_pair(&record, std::string(property)));
}

std::string Decoder::String(std::string_view property) const {
  const std::string* v = find(*record_, property);
  if (v == nullptr) {
    MLOG("Property %q not found. Defaulting to empty string", property);
    return "";
  }
  return std::string(text::Trim(*v));
}

std::string Decoder::Keyword(std::string_view property) const {
  return text::ToUpper(String(property));
}

std::vector<std::string> Decoder::KeywordList(std::string_view property) const {
  const std::string* v = find(*record_, property);
  if (v == nullptr) {
    MLOG("Property %q not found. Defaulting to empty list", property);
    return {};
  }
  return text::Fields(text::ToUpper(*v));
}

std::vector<Pair> Decoder::PairList(std::string_view property) const {
  const std::string* v = find(*record_, property);
  if (v == nullptr) {
    MLOG("Property %q not found. Defaulting to empty pair list", property);
    return {};
  }
  std::vector<Pair> pairs;
  for (const std::string& word : text::Fields(*v)) {
    // The separator is the first whole character that is neither a letter nor a digit;
    // a byte that is not valid UTF-8 counts as one such character.
    std::size_t at = 0;
    std::size_t len = 0;
    bool found = false;
    while (at < word.size()) {
      const char32_t cp = text::DecodeRune(std::string_view(word).substr(at), len);
      if (!text::IsLetter(cp) && !text::IsDigit(cp)) {
        found = true;
        break;
      }
      at += len;
    }
    if (!found) {
      MLOG("Ignoring invalid pair: %s", word);
      continue;
    }
    // "E:3" gives "E" and "3", and "3-a-b" gives "3" and "a-b", since only the first separator
    // splits. Skipping len bytes removes a separator of several bytes whole. Either half may be
    // empty, as in ":5".
    pairs.emplace_back(word.substr(0, at), word.substr(at + len));
  }
  return pairs;
}

std::int64_t Decoder::Int(std::string_view property) const {
  const std::string* v = find(*record_, property);
  if (v == nullptr) {
    MLOG("Property %q not found. Defaulting to zero", property);
    return 0;
  }
  // An optional sign, then decimal digits only: no white space, no fraction.
  std::string_view digits = *v;
  bool neg = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    neg = digits[0] == '-';
    digits.remove_prefix(1);
  }
  std::uint64_t magnitude = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  std::string fault;
  // Syntax is tested before range, so a number too long for 64 bits with a letter after it is
  // reported as bad syntax. A lone sign leaves digits empty, and a second sign, as in "--5", fails
  // the digit test.
  if (digits.empty() || digits[0] < '0' || digits[0] > '9' || ec == std::errc::invalid_argument ||
      end != digits.data() + digits.size()) {
    fault = "invalid syntax";
  } else if (ec == std::errc::result_out_of_range ||
             magnitude > (neg ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1)) {
    fault = "value out of range";
  }
  if (!fault.empty()) {
    MLOG("Error retrieving %q as type int: %s. Defaulting to zero.", *v, fault);
    return 0;
  }
  // Negated while unsigned, because the lowest value has no positive counterpart: for
  // -9223372036854775808 the magnitude is 2^63, which the subtraction from zero leaves at 2^63 and
  // the cast turns into the minimum.
  return neg ? static_cast<std::int64_t>(std::uint64_t{0} - magnitude)
             : static_cast<std::int64_t>(magnitude);
}

std::chrono::nanoseconds Decoder::Duration(std::string_view property) const {
  const std::string* v = find(*record_, property);
  if (v == nullptr) {
    MLOG("Property %q not found. Defaulting to zero", property);
    return std::chrono::nanoseconds(0);
  }
  Error err;
  const std::chrono::nanoseconds d = ParseDuration(*v, err);
  if (err) {
    MLOG("Error parsing %q as type " + std::string(kDurationType) + ": %s. Defaulting to zero.", *v,
         err);
    return std::chrono::nanoseconds(0);
  }
  return d;
}

std::chrono::system_clock::time_point Decoder::Time(std::string_view property) const {
  const std::string* v = find(*record_, property);
  // Read once, so that the time in the message is the very one returned.
  const auto now = std::chrono::system_clock::now();
  if (v == nullptr) {
    MLOG("Property %q not found. Defaulting to now: %s", property, FormatTime(now));
    return now;
  }
  Error err;
  const auto t = ParseTime(*v, err);
  if (err) {
    MLOG("Error parsing %q as type " + std::string(kTimeType) + ": %s. Defaulting to now: %s", *v,
         err, FormatTime(now));
    return now;
  }
  return t;
}

}  // namespace morvane::recordjar
