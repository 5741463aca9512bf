// Fuzzes every Decoder operation, and the text forms of durations and times, on
// arbitrary field texts.
//
// Input: cut at its first four NUL bytes into five field texts, stored in one record under
// the names "f0" to "f3" and ":data:"; every operation runs on every field and on one that
// is missing. The first 16 bytes, when present, also give a duration and a
// point in time that must survive their text forms.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "utils/log/log.h"
#include "utils/recordjar/decoder.h"
#include "utils/recordjar/values.h"
#include "utils/text/unicode.h"

namespace {

using namespace morvane;
using std::chrono::nanoseconds;
using std::chrono::seconds;
using std::chrono::system_clock;

// The lines logged since the last count. checkLogLines empties it, so each count covers just the
// operations run since the one before; a skipped check would spill its lines into the next.
std::vector<std::string> gLog;

void captureLog() {
  // The static initialiser runs once per process, while the entry point below runs once per input,
  // so the sink is set a single time.
  static const bool installed = [] {
    log::SetSink([](std::string_view line) { gLog.emplace_back(line); });
    return true;
  }();
  (void)installed;
}

// Every message is exactly one log line.
void checkLogLines(std::size_t expected) {
  FUZZ_CHECK(gLog.size() == expected);
  for (const std::string& line : gLog) {
    FUZZ_CHECK(!line.empty() && line.back() == '\n');
    FUZZ_CHECK(line.find('\n') == line.size() - 1);
  }
  gLog.clear();
}

bool isWhiteSpaceAt(std::string_view s, std::size_t i, std::size_t& len) {
  return text::IsWhiteSpace(text::DecodeRune(s.substr(i), len));
}

std::string withoutWhiteSpace(std::string_view s) {
  std::string out;
  std::size_t i = 0, len = 0;
  while (i < s.size()) {
    if (!isWhiteSpaceAt(s, i, len)) out.append(s.substr(i, len));
    i += len;
  }
  return out;
}

// Taking white space out shortens the text exactly when there was some, so comparing sizes is
// enough.
bool hasWhiteSpace(std::string_view s) { return withoutWhiteSpace(s).size() != s.size(); }

bool startsOrEndsWithWhiteSpace(std::string_view s) {
  return !s.empty() &&
         (text::TrimLeft(s).size() != s.size() || text::TrimRight(s).size() != s.size());
}

// True for an empty text too, which lets either half of a pair be empty in checkField.
bool lettersAndDigitsOnly(std::string_view s) {
  std::size_t i = 0, len = 0;
  while (i < s.size()) {
    const char32_t cp = text::DecodeRune(s.substr(i), len);
    if (!text::IsLetter(cp) && !text::IsDigit(cp)) return false;
    i += len;
  }
  return true;
}

// What Int must read: an optional sign and at least one decimal digit, nothing else,
// within the signed 64-bit range.
bool expectedInt(std::string_view s, std::int64_t& value) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return false;
  __int128 v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
    // The cap keeps long digit strings from overflowing 128 bits: the next step gives at most ten
    // times 2^64 plus 9. The capped value stays beyond the 64-bit range with either sign, so the
    // range check still rejects it, and the loop goes on to find any later non-digit.
    if (v > (static_cast<__int128>(1) << 64)) v = static_cast<__int128>(1) << 64;
  }
  // Negating after the digits are read lets the lowest value through: "-9223372036854775808" gives
  // 2^63, then exactly INT64_MIN, while the same digits without the sign are out of range.
  if (neg) v = -v;
  if (v < INT64_MIN || v > INT64_MAX) return false;
  value = static_cast<std::int64_t>(v);
  return true;
}

// A null field stands for a name the record lacks: each operation must then log exactly one line
// and give the result of an empty text.
void checkField(recordjar::Decoder& d, std::string_view name, const std::string* field) {
  const bool present = field != nullptr;
  const std::string text = present ? *field : std::string();

  const std::string s = d.String(name);
  checkLogLines(present ? 0 : 1);
  FUZZ_CHECK(!startsOrEndsWithWhiteSpace(s));
  FUZZ_CHECK(text.find(s) != std::string::npos);
  if (!hasWhiteSpace(text)) FUZZ_CHECK(s == text);

  const std::string k = d.Keyword(name);
  checkLogLines(present ? 0 : 1);
  // Counted in code points because upper-casing can change how many bytes a character takes.
  FUZZ_CHECK(text::CodePointCount(k) == text::CodePointCount(s));
  FUZZ_CHECK(!startsOrEndsWithWhiteSpace(k));

  const std::vector<std::string> words = d.KeywordList(name);
  checkLogLines(present ? 0 : 1);
  // Upper-casing and then splitting gives the words of the text, each upper-cased.
  const std::vector<std::string> raw = text::Fields(text);
  FUZZ_CHECK(words.size() == raw.size());
  std::string joined;
  for (std::size_t w = 0; w < words.size(); ++w) {
    FUZZ_CHECK(!words[w].empty() && !hasWhiteSpace(words[w]));
    FUZZ_CHECK(words[w] == text::ToUpper(raw[w]));
    joined += raw[w];
  }
  FUZZ_CHECK(joined == withoutWhiteSpace(text));

  const std::vector<recordjar::Pair> pairs = d.PairList(name);
  std::size_t invalid = 0;
  // A word of letters and digits alone has nothing to split on, so it yields no pair and one log
  // line. For "N:L1 abc" that means one pair, one invalid word and one line.
  for (const std::string& w : raw) invalid += lettersAndDigitsOnly(w);
  FUZZ_CHECK(pairs.size() + invalid == raw.size());
  checkLogLines(present ? invalid : 1);
  std::size_t p = 0;
  for (const std::string& w : raw) {
    if (lettersAndDigitsOnly(w)) continue;
    // Pairs come in the order of their words, with invalid words skipped, so p moves only on valid
    // ones. The size check above keeps it in range.
    const auto& [first, second] = pairs[p++];
    FUZZ_CHECK(lettersAndDigitsOnly(first));
    // At least one byte of the word, the separator, belongs to neither half: "N" and "L1" out of
    // "N:L1" are 3 bytes of 4.
    FUZZ_CHECK(first.size() + second.size() < w.size());
    FUZZ_CHECK(w.starts_with(first) && w.ends_with(second));
  }

  const std::int64_t i = d.Int(name);
  std::int64_t want = 0;
  // On a missing or unreadable field, want is not used and the result must be 0.
  const bool readable = present && expectedInt(text, want);
  checkLogLines(readable ? 0 : 1);
  FUZZ_CHECK(i == (readable ? want : 0));

  const nanoseconds dur = d.Duration(name);
  // Taken before checkLogLines, which empties the log. An empty log is the only sign of success
  // here, as a zero duration may also be a valid reading.
  const bool durOk = gLog.empty();
  // Whether the text is readable is not modelled, so no line or one line passes, but two or more
  // fail.
  checkLogLines(gLog.size() > 0 ? 1 : 0);
  if (!present) FUZZ_CHECK(!durOk);
  if (durOk) {
    Error err;
    FUZZ_CHECK(recordjar::ParseDuration(recordjar::FormatDuration(dur), err) == dur && !err);
  } else {
    FUZZ_CHECK(dur == nanoseconds(0));
  }

  const system_clock::time_point t = d.Time(name);
  const bool timeOk = gLog.empty();
  checkLogLines(gLog.size() > 0 ? 1 : 0);
  if (!present) FUZZ_CHECK(!timeOk);
  if (timeOk) {
    Error err;
    const std::string written = recordjar::FormatTime(t);
    FUZZ_CHECK(recordjar::ParseTime(written, err) == t && !err);
  }
}

void checkRoundTrips(const std::uint8_t* data) {
  std::int64_t raw[2];
  // Reads 16 bytes, so the caller must have checked the size. Copying avoids reading through a
  // misaligned pointer.
  std::memcpy(raw, data, sizeof raw);

  const nanoseconds d(raw[0]);
  const std::string dText = recordjar::FormatDuration(d);
  Error err;
  FUZZ_CHECK(recordjar::ParseDuration(dText, err) == d);
  FUZZ_CHECK(!err);

  // Whole seconds within the range of the clock, about the years 1680 to 2260.
  const std::int64_t secs = raw[1] % 9'000'000'000;
  // The remainder keeps its sign, so times before 1970 are covered too. At nanosecond resolution
  // the bound is 9.0e18 ticks, just inside the 64-bit limit of about 9.22e18.
  const system_clock::time_point t{
      std::chrono::duration_cast<system_clock::duration>(seconds(secs))};
  const std::string tText = recordjar::FormatTime(t);
  FUZZ_CHECK(tText.ends_with(" UTC"));
  FUZZ_CHECK(recordjar::ParseTime(tText, err) == t);
  FUZZ_CHECK(!err);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  captureLog();
  gLog.clear();
  if (size >= 16) checkRoundTrips(data);

  const std::string_view in(reinterpret_cast<const char*>(data), size);
  recordjar::Record record;
  std::size_t start = 0;
  // The test is <= so that a NUL at the very end still gives an empty last field: "a" and a NUL
  // store "a" in f0 and "" in f1. Empty input stores an empty f0. With fewer than four NULs the
  // later names stay absent.
  for (int n = 0; start <= in.size(); ++n) {
    // The fifth field takes all that is left, further NULs included, and puts start past the end,
    // which stops the loop.
    std::size_t end = n < 4 ? in.find('\0', start) : in.size();
    if (end == std::string_view::npos) end = in.size();
    const std::string name = n < 4 ? "f" + std::to_string(n) : std::string(recordjar::kDataField);
    record[name] = std::string(in.substr(start, end - start));
    start = end + 1;
  }

  recordjar::Decoder d(record);
  // The loop walks this copy, so the expected texts stay the original ones even if an operation
  // changed the record; the comparison at the end would show such a change.
  const recordjar::Record before = record;
  for (const auto& [name, text] : before) checkField(d, name, &text);
  checkField(d, "missing", nullptr);
  FUZZ_CHECK(record == before);
  return 0;
}
