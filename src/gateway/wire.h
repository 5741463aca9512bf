#pragma once

#include <poll.h>

#include <chrono>
#include <string>
#include <string_view>

#include "client/link.h"
#include "utils/errors/error.h"

namespace morvane::gateway {

using Clock = std::chrono::steady_clock;

// Waits until `fd` is ready for `events` (POLLIN, POLLOUT) or has hung up; "timed out"
// once `deadline` passes.
[[nodiscard]] Error WaitFor(int fd, short events, Clock::time_point deadline);
// Writes all of `bytes` to the non-blocking socket `fd` by `deadline`.
[[nodiscard]] Error SendAll(int fd, std::string_view bytes, Clock::time_point deadline);

// A connection's socket before its client serves it (the HTTP session of the web
// listener): whole reads and writes with a deadline, through its TLS link if it has one.
// Only the connection's own thread uses it.
class Wire {
 public:
  // `link` (null for plain TCP) must outlive the wire.
  Wire(int fd, client::Link* link) : fd_(fd), link_(link) {}

  int Fd() const { return fd_; }
  // Appends the stream bytes that come next to `in`, waiting for them until `deadline`;
  // "EOF" once the peer has ended the stream (or its read side is shut).
  [[nodiscard]] Error Read(std::string& in, Clock::time_point deadline);
  // Writes `bytes` whole by `deadline`.
  [[nodiscard]] Error Write(std::string bytes, Clock::time_point deadline);

 private:
  int fd_;
  client::Link* link_;
  bool ended_ = false;
};

}  // namespace morvane::gateway
