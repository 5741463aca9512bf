#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "utils/log/log.h"

namespace morvane::testing {

// Captures the log while in scope: each line's message, without the date, time and
// source position prefix, and without the line end.
class LogCapture {
 public:
  LogCapture() {
    log::SetSink([this](std::string_view line) {
      // "YYYY/MM/DD HH:MM:SS file.cpp:LINE: message\n"
      std::size_t at = line.find(' ');
      at = line.find(' ', at + 1);
      at = line.find(": ", at + 1);
      std::string_view msg = line.substr(at + 2);
      if (msg.ends_with('\n')) msg.remove_suffix(1);
      lines_.emplace_back(msg);
    });
  }
  ~LogCapture() { log::SetSink(nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  const std::vector<std::string>& Lines() const { return lines_; }
  void Clear() { lines_.clear(); }

 private:
  std::vector<std::string> lines_;
};

}  // namespace morvane::testing
