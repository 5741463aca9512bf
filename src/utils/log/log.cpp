#include "utils/log/log.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "utils/sync/mutex.h"

namespace morvane::log {

namespace {

Sink& sink() {
  static Sink s;
  return s;
}

thread_local Capture* capture = nullptr;

// Serialises writes to standard error. A pipe takes at most 4 KiB in one write without
// interleaving, and a longer line may go out in pieces: holding this for the whole loop
// keeps every line whole. A leaf lock: nothing is locked while it is held.
sync::Mutex writeMutex;

void writeAll(std::string_view s) {
  sync::MutexLock lock(writeMutex);
  while (!s.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, s.data(), s.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    s.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

void Printf(const char* file, int line, std::string_view format, std::span<const text::Arg> args) {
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

  const auto compose = [&](std::string& out) {
    out += stamp;
    out += base;
    out += ':';
    out += std::to_string(line);
    out += ": ";
    out += text::Format(format, args);
    out += '\n';
  };
  if (capture != nullptr) {
    // Held lines are copied into the capture: compose them in one buffer per thread.
    thread_local std::string held;
    held.clear();
    compose(held);
    capture->Hold(held);
    return;
  }
  std::string out;
  compose(out);
  if (sink()) {
    sink()(out);
  } else {
    writeAll(out);
  }
}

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
    writeAll(text_);
  }
  std::string().swap(text_);
  std::vector<std::size_t>().swap(ends_);
}

}  // namespace morvane::log
