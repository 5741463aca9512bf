#include "utils/log/log.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "utils/log/writer.h"

namespace morvane::log {

namespace {

Sink& sink() {
  static Sink s;
  return s;
}

thread_local Capture* capture = nullptr;

// Appends the whole line "YYYY/MM/DD HH:MM:SS file.cpp:LINE: message\n" to `out`.
void compose(std::string& out, const char* file, int line, std::string_view format,
             std::span<const text::Arg> args) {
  const char* base = std::strrchr(file, '/');
  base = base ? base + 1 : file;

  // The stamp changes once a second: each thread keeps the last one it made, so that a
  // burst of lines (loading a large world logs several per record) formats it once.
  thread_local std::time_t stampTime = -1;
  thread_local char stamp[32] = "";
  const std::time_t now = std::time(nullptr);
  if (now != stampTime) {
    std::tm tm{};
    localtime_r(&now, &tm);
    std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &tm);
    stampTime = now;
  }
  out += stamp;
  out += base;
  out += ':';
  out += std::to_string(line);
  out += ": ";
  out += text::Format(format, args);
  out += '\n';
}

// The line that stands for lines the queue had no room for, made when what waited has
// been written.
std::string droppedLine(std::size_t count) {
  std::string out;
  const text::Arg args[] = {text::Arg(count)};
  compose(out, __FILE__, __LINE__, "Dropped %d log lines: standard error did not take them in time",
          args);
  return out;
}

// Standard error's writer. Never destroyed: threads may log while the process ends.
Writer& writer() {
  static Writer* w = new Writer(STDERR_FILENO, kQueueLimit, droppedLine);
  return *w;
}

}  // namespace

void Printf(const char* file, int line, std::string_view format, std::span<const text::Arg> args) {
  if (capture != nullptr) {
    // Held lines are copied into the capture: compose them in one buffer per thread.
    thread_local std::string held;
    held.clear();
    compose(held, file, line, format, args);
    capture->Hold(held);
    return;
  }
  std::string out;
  compose(out, file, line, format, args);
  if (sink()) {
    sink()(out);
  } else {
    writer().Push(out);
  }
}

void Start() { writer().Start(); }

void Stop() { writer().Stop(); }

void Settle() { writer().Settle(kSettleWait); }

void SetQueueLimit(std::size_t bytes) { writer().SetLimit(bytes); }

void SetSink(Sink s) { sink() = std::move(s); }

Capture::Scope::Scope(Capture& c) : previous_(capture) { capture = &c; }

Capture::Scope::~Scope() { capture = previous_; }

void Capture::Hold(std::string_view line) {
  text_ += line;
  ends_.push_back(text_.size());
}

void Capture::Release() {
  if (sink()) {
    std::size_t start = 0;
    for (const std::size_t end : ends_) {
      sink()(std::string_view(text_).substr(start, end - start));
      start = end;
    }
  } else {
    writer().PushWaiting(text_);
  }
  std::string().swap(text_);
  std::vector<std::size_t>().swap(ends_);
}

}  // namespace morvane::log
