#include "utils/recordjar/recordjar.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "utils/text/unicode.h"

namespace morvane::recordjar {

std::size_t StringSource::Read(char* buf, std::size_t n, Error&) {
  const std::size_t k = std::min(n, text_.size());
  std::memcpy(buf, text_.data(), k);
  text_.remove_prefix(k);
  return k;
}

Error StringSink::Write(std::string_view data) {
  out_->append(data);
  return Error();
}

namespace {

std::size_t readFd(int fd, const std::string& name, char* buf, std::size_t n, Error& err) {
  while (true) {
    const ssize_t k = ::read(fd, buf, n);
    if (k >= 0) return static_cast<std::size_t>(k);
    if (errno == EINTR) continue;
    err = Error::FromErrno(errno, "read " + name);
    return 0;
  }
}

}  // namespace

std::size_t FdSource::Read(char* buf, std::size_t n, Error& err) {
  return readFd(fd_, name_, buf, n, err);
}

Error FdSink::Write(std::string_view data) {
  while (!data.empty()) {
    const ssize_t k = ::write(fd_, data.data(), data.size());
    if (k < 0) {
      if (errno == EINTR) continue;
      return Error::FromErrno(errno, "write " + name_);
    }
    data.remove_prefix(static_cast<std::size_t>(k));
  }
  return Error();
}

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

Error InputFile::Open(const std::string& path) {
  if (fd_ >= 0) ::close(fd_);
  path_ = path;
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return Error::FromErrno(errno, "open " + path);
  return Error();
}

std::size_t InputFile::Read(char* buf, std::size_t n, Error& err) {
  if (fd_ < 0) {
    err = Error("read " + path_ + ": file not open");
    return 0;
  }
  return readFd(fd_, path_, buf, n, err);
}

namespace {

// Cuts a source into lines, each up to and including its line feed, or the rest of the
// input when no line feed follows.
class LineReader {
 public:
  enum class Status { kLine, kLast, kError };

  explicit LineReader(Source& in) : in_(in), buf_(new char[kSize]) {}

  // The next line, without its line feed. kLast: this line ended the input (it had no
  // line feed; at the end every further call gives an empty last line). kError: the
  // source failed; err() says how.
  Status Next(std::string& line) {
    line.clear();
    while (true) {
      if (pos_ == len_) {
        if (ended_) return Status::kLast;
        len_ = in_.Read(buf_.get(), kSize, err_);
        pos_ = 0;
        if (err_) return Status::kError;
        if (len_ == 0) {
          ended_ = true;
          return Status::kLast;
        }
      }
      const char* start = buf_.get() + pos_;
      const void* lf = std::memchr(start, '\n', len_ - pos_);
      if (lf != nullptr) {
        const std::size_t k = static_cast<std::size_t>(static_cast<const char*>(lf) - start);
        line.append(start, k);
        pos_ += k + 1;
        return Status::kLine;
      }
      line.append(start, len_ - pos_);
      pos_ = len_;
    }
  }

  const Error& err() const { return err_; }

 private:
  static constexpr std::size_t kSize = 64 * 1024;
  Source& in_;
  std::unique_ptr<char[]> buf_;
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  bool ended_ = false;
  Error err_;
};

// White space as the header pattern means it: space, tab, line feed, form feed,
// carriage return.
bool isPatternSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Splits a trimmed header line as "^(?:([^\s:]+):)?\s*(.*?)$" does: an optional name
// of characters that are neither a colon nor pattern white space, directly followed by
// a colon; then pattern white space; then the value, the rest of the line.
void splitHeader(std::string_view line, std::string_view& name, std::string_view& value) {
  std::size_t i = 0;
  while (i < line.size() && line[i] != ':' && !isPatternSpace(line[i])) ++i;
  std::size_t rest = 0;
  name = {};
  if (i > 0 && i < line.size() && line[i] == ':') {
    name = line.substr(0, i);
    rest = i + 1;
  }
  while (rest < line.size() && isPatternSpace(line[rest])) ++rest;
  value = line.substr(rest);
}

// `name` lower-cased into `out`; names are nearly always ASCII.
void lowerName(std::string_view name, std::string& out) {
  for (const char c : name) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      out = text::ToLower(name);
      return;
    }
  }
  out.assign(name);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
}

}  // namespace

ReadResult Read(Source& in) {
  LineReader reader(in);
  RecordJar rj;
  Record r;
  std::string currentHeader;  // extended by continuation lines, kept across records
  std::string joiner;         // put before the next free-text line
  bool inText = false;
  std::string* data = nullptr;  // the free text of r, once it has some
  std::string raw;
  // Stores the record being built, if it has any field, and goes back to the header part.
  const auto boundary = [&] {
    if (!r.empty()) {
      rj.push_back(std::move(r));
      r = Record();
    }
    inText = false;
    data = nullptr;
  };
  while (true) {
    const LineReader::Status st = reader.Next(raw);
    if (st == LineReader::Status::kError) return {RecordJar(), reader.err()};
    const bool last = st == LineReader::Status::kLast;
    if (!inText) {
      const std::string_view line = text::Trim(raw);
      if (line.empty()) {
        inText = true;
        joiner.clear();
        continue;
      }
      if (line == "%%") {
        boundary();
        if (last) break;
        continue;
      }
      if (line.size() >= 2 && line.starts_with("//")) continue;
      std::string_view name, value;
      splitHeader(line, name, value);
      if (!name.empty()) lowerName(name, currentHeader);
      const auto [it, created] = r.try_emplace(currentHeader);
      if (!created) it->second += ' ';
      it->second += value;
    } else {
      const std::string_view line = text::TrimRight(raw);
      if (line == "%%") {
        boundary();
        if (last) break;
        continue;
      }
      if (line.empty() && last) {
        boundary();
        break;
      }
      if (data == nullptr) data = &r[std::string(kDataField)];
      if (line.empty()) {
        *data += '\n';
        joiner = "\n";
      } else {
        *data += joiner;
        *data += line;
        joiner = " ";
      }
    }
    if (last) {
      boundary();
      break;
    }
  }
  return {std::move(rj), Error()};
}

ReadResult ReadString(std::string_view text) {
  StringSource in(text);
  return Read(in);
}

namespace {

// Whether a title-cased name starts a new word after this character.
bool startsWord(char32_t cp) {
  if (cp < 0x80) {
    const bool alnum = (cp >= '0' && cp <= '9') || ((cp | 0x20) >= 'a' && (cp | 0x20) <= 'z');
    return !alnum && cp != '_';
  }
  return text::IsWhiteSpace(cp);
}

void appendRecord(std::string& out, const Record& r) {
  std::size_t maxlength = 0;
  for (const auto& [name, value] : r) {
    if (name != kDataField) maxlength = std::max(maxlength, name.size());
  }
  for (const auto& [name, value] : r) {
    if (name == kDataField) continue;
    out.append(maxlength - name.size(), ' ');
    out += TitleCase(name);
    out += ": ";
    out += value;
    out += '\n';
  }
  if (const auto it = r.find(kDataField); it != r.end()) {
    out += '\n';
    out += it->second;
    out += '\n';
  }
  out += "%%\n";
}

}  // namespace

std::string TitleCase(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  bool wordStart = true;
  std::size_t i = 0;
  while (i < name.size()) {
    std::size_t len = 0;
    const char32_t cp = text::DecodeRune(name.substr(i), len);
    const std::string_view one = name.substr(i, len);
    std::string upper;
    if (wordStart && cp != text::kReplacement) upper = text::ToUpper(one);
    if (!upper.empty() && text::ToLower(upper) == one) {
      out += upper;
    } else {
      out += one;
    }
    wordStart = startsWord(cp);
    i += len;
  }
  return out;
}

Error Write(Sink& out, const RecordJar& rj) { return out.Write(WriteString(rj)); }

std::string WriteString(const RecordJar& rj) {
  std::string text;
  for (const Record& r : rj) appendRecord(text, r);
  return text;
}

}  // namespace morvane::recordjar
