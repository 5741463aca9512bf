// Fuzzes the record jar reader, and for the records it reads, that writing them and
// reading the text again gives the same records.
//
// Input: the bytes of a file. The first byte also sets how a second reading is served:
// in small pieces, and for some inputs with a source that fails part-way.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "utils/recordjar/recordjar.h"
#include "utils/text/unicode.h"

namespace {

using namespace morvane;
using recordjar::kDataField;

// Serves its text in pieces of a few bytes; after `failAfter` bytes, when set, it fails.
class PieceSource : public recordjar::Source {
 public:
  PieceSource(std::string_view text, std::size_t piece, std::size_t failAfter)
      : text_(text), piece_(piece), failAfter_(failAfter) {}
  std::size_t Read(char* buf, std::size_t n, Error& err) override {
    if (served_ >= failAfter_) {
      err = Error("read fuzz: input/output error");
      return 0;
    }
    std::size_t k = std::min({n, piece_, text_.size(), failAfter_ - served_});
    std::memcpy(buf, text_.data(), k);
    text_.remove_prefix(k);
    served_ += k;
    return k;
  }

 private:
  std::string_view text_;
  std::size_t piece_;
  std::size_t failAfter_;
  std::size_t served_ = 0;
};

// The white space the header pattern skips after a colon.
bool isHeaderSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

bool hasWhiteSpace(std::string_view s) {
  std::size_t i = 0, len = 0;
  while (i < s.size()) {
    if (text::IsWhiteSpace(text::DecodeRune(s.substr(i), len))) return true;
    i += len;
  }
  return false;
}

// Whether the free text holds a line that reads back as a separator.
bool hasSeparatorLine(std::string_view data) {
  std::size_t start = 0;
  while (start <= data.size()) {
    std::size_t end = data.find('\n', start);
    if (end == std::string_view::npos) end = data.size();
    if (text::TrimRight(data.substr(start, end - start)) == "%%") return true;
    start = end + 1;
  }
  return false;
}

// The records that the format cannot carry through Write and Read unchanged: free text
// that starts with a line feed, is empty or holds a "%%" line; a field text with a line
// feed, or starting or ending in white space (which repeated empty field lines give); a
// name that is empty, holds white space or a colon, or starts with "//".
bool roundTrips(const recordjar::Record& r) {
  for (const auto& [name, value] : r) {
    if (name == kDataField) {
      if (value.empty() || value.front() == '\n' || hasSeparatorLine(value)) return false;
      continue;
    }
    if (name.empty() || name.starts_with("//") || hasWhiteSpace(name) ||
        name.find(':') != std::string::npos) {
      return false;
    }
    if (value.find('\n') != std::string::npos) return false;
    if (!value.empty() && (isHeaderSpace(value.front()) || text::TrimRight(value) != value)) {
      return false;
    }
  }
  return true;
}

void checkRead(const recordjar::RecordJar& jar) {
  for (const recordjar::Record& r : jar) {
    FUZZ_CHECK(!r.empty());
    for (const auto& [name, value] : r) {
      if (name == kDataField) continue;
      // Names are lower-cased and end at the first colon or white space.
      FUZZ_CHECK(text::ToLower(name) == name);
      FUZZ_CHECK(name.find(':') == std::string::npos);
      FUZZ_CHECK(name.find_first_of(" \t\n\f\r") == std::string::npos);
      // A header line never holds a line feed; field texts are joined from them.
      FUZZ_CHECK(value.find('\n') == std::string::npos);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const recordjar::ReadResult first = recordjar::ReadString(in);
  FUZZ_CHECK(first.err.ok());
  checkRead(first.jar);

  // The same bytes in small pieces read the same; a source that fails gives no records.
  const std::size_t piece = size == 0 ? 1 : data[0] % 7 + 1;
  PieceSource pieces(in, piece, SIZE_MAX);
  const recordjar::ReadResult again = recordjar::Read(pieces);
  FUZZ_CHECK(again.err.ok());
  FUZZ_CHECK(again.jar == first.jar);
  if (size > 0 && data[0] % 4 == 0) {
    PieceSource failing(in, piece, size / 2);
    const recordjar::ReadResult failed = recordjar::Read(failing);
    FUZZ_CHECK(!failed.err.ok());
    FUZZ_CHECK(failed.jar.empty());
  }

  recordjar::RecordJar kept;
  for (const recordjar::Record& r : first.jar) {
    if (roundTrips(r)) kept.push_back(r);
  }
  const std::string written = recordjar::WriteString(kept);
  std::string sunk;
  recordjar::StringSink sink(sunk);
  FUZZ_CHECK(recordjar::Write(sink, kept).ok());
  FUZZ_CHECK(sunk == written);
  const recordjar::ReadResult back = recordjar::ReadString(written);
  FUZZ_CHECK(back.err.ok());
  FUZZ_CHECK(back.jar == kept);
  return 0;
}
