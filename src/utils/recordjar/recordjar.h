#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/errors/error.h"

namespace morvane::recordjar {

// One record: field name to field text. Names read from a file are lower case; the
// free-text part of a record lives under kDataField. A record is not safe for concurrent
// change; the loader and the player files use each record on one thread only.
using Record = std::map<std::string, std::string, std::less<>>;

// The records of one input, in input order.
using RecordJar = std::vector<Record>;

// The reserved field name of a record's free-text part.
inline constexpr std::string_view kDataField = ":data:";

// A byte source for Read. Used by one thread at a time.
class Source {
 public:
  virtual ~Source() = default;
  // Reads up to `n` bytes into `buf` and returns how many it read; 0 means the end of
  // the input. On a failure it sets `err` and returns 0.
  virtual std::size_t Read(char* buf, std::size_t n, Error& err) = 0;
};

// A byte destination for Write. Used by one thread at a time.
class Sink {
 public:
  virtual ~Sink() = default;
  // Writes all of `data`, or returns the error that stopped it.
  virtual Error Write(std::string_view data) = 0;
};

// Reads from text held in memory; the text must outlive the source.
class StringSource : public Source {
 public:
  explicit StringSource(std::string_view text) : text_(text) {}
  std::size_t Read(char* buf, std::size_t n, Error& err) override;

 private:
  std::string_view text_;
};

// Appends to a string in memory.
class StringSink : public Sink {
 public:
  explicit StringSink(std::string& out) : out_(&out) {}
  Error Write(std::string_view data) override;

 private:
  std::string* out_;
};

// Reads from or writes to an open file descriptor, which it does not close. `name`
// (usually the file's path) names the file in error texts: "read NAME: Is a directory".
class FdSource : public Source {
 public:
  FdSource(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  std::size_t Read(char* buf, std::size_t n, Error& err) override;

 private:
  int fd_;
  std::string name_;
};

class FdSink : public Sink {
 public:
  FdSink(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  Error Write(std::string_view data) override;

 private:
  int fd_;
  std::string name_;
};

// A file opened for reading, closed when the object goes. Opening a directory succeeds,
// as it does on the platform; reading it then fails.
class InputFile : public Source {
 public:
  InputFile() = default;
  ~InputFile() override;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Opens `path` read-only. On failure returns "open PATH: reason", a system error whose
  // IsNotFound() tells a missing file from other failures.
  Error Open(const std::string& path);
  std::size_t Read(char* buf, std::size_t n, Error& err) override;

 private:
  int fd_ = -1;
  std::string path_;
};

// What Read returns: the records, or no records and the error that stopped reading.
struct ReadResult {
  RecordJar jar;
  Error err;
};

// Reads every non-empty record of `in`, in input order: header lines "name: value"
// (names lower-cased; a line without a name, or a repeated name, extends the field with
// one space), comment lines starting with "//", and after a blank line the free text,
// stored under kDataField. Records are separated by lines reading "%%". The end of the
// input is not an error; any other failure of the source discards everything read and
// is returned. Safe to call from any number of threads at once.
ReadResult Read(Source& in);
// Read over text in memory.
ReadResult ReadString(std::string_view text);

// Writes every record of `rj`: one line per field, names title-cased and right-aligned
// within their record, then the free text after a blank line, then "%%". The output is
// buffered and handed to `out` once; the first error of `out` is returned. Nothing is
// escaped: a field text holding a line feed, or a name holding white space or a colon,
// does not read back as it was written. Safe to call from any number of threads at once.
Error Write(Sink& out, const RecordJar& rj);
// The text Write produces.
std::string WriteString(const RecordJar& rj);

// The name as Write shows it: upper case at the start and after white space or an ASCII
// character other than a letter, digit or underscore ("listen.address" is
// "Listen.Address"). A letter whose upper case does not lower-case back to itself is
// kept, so that names read back unchanged.
std::string TitleCase(std::string_view name);

}  // namespace morvane::recordjar
