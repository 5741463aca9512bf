/*
 * Reads and writes a socket by a deadline, through a link if the connection has one. Both
 * directions try the socket without blocking and fall back on WaitFor, which polls for the time
 * that is left. Read also sends what the link owes after each Feed, so protocol answers need no
 * action by the caller.
 */
#include "gateway/wire.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <deque>

#include "utils/log/log.h"
#include "utils/profile/profile.h"

namespace morvane::gateway {

Error WaitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return Error("timed out");
    // Rounded up: with 0.4 ms left, rounding down would give poll a timeout of 0 and spin until
    // the deadline. An interrupted or early poll comes back here and the time left is worked out
    // anew.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    pollfd p{fd, events, 0};
    const int rc = ::poll(&p, 1, static_cast<int>(std::min<long long>(ms, INT_MAX)));
    if (rc > 0) return Error();
    if (rc < 0 && errno != EINTR) return Error::FromErrno(errno, "poll");
  }
}

Error SendAll(int fd, std::string_view bytes, Clock::time_point deadline) {
  // What the peer is about to see follows what was logged before it: the log tells first.
  log::Settle();
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return Error::FromErrno(errno, "write");
    // Reached only when the socket takes nothing, so a deadline already past does not stop bytes
    // that fit at once.
    if (Error err = WaitFor(fd, POLLOUT, deadline)) return err;
  }
  return Error();
}

Error Wire::Read(std::string& in, Clock::time_point deadline) {
  char buf[4 * 1024];
  // A kept-alive session mostly waits: what its last answer freed goes back to the shared
  // allocator meanwhile.
  profile::ReleaseThreadCache();
  for (;;) {
    // Set by an earlier Feed: bytes that came along with the end are returned first, and the next
    // pass or call reports EOF.
    if (ended_) return Error("EOF");
    if (Error err = WaitFor(fd_, POLLIN, deadline)) return err;
    const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0) return Error("EOF");
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      return Error::FromErrno(errno, "read");
    }
    const std::string_view got(buf, static_cast<std::size_t>(n));
    if (link_ == nullptr) {
      in.append(got);
      return Error();
    }
    const std::size_t had = in.size();
    if (Error err = link_->Feed(got, in, ended_)) return err;
    // What the link answers of its own goes out at once.
    if (link_->Owes()) {
      if (Error err = Write("", deadline)) return err;
    }
    // A ping or part of a frame adds nothing to in, so the wait goes on under the same deadline.
    if (in.size() > had) return Error();
  }
}

Error Wire::Write(std::string bytes, Clock::time_point deadline) {
  if (link_ == nullptr) return SendAll(fd_, bytes, deadline);
  std::deque<std::string> pieces;
  if (!bytes.empty()) pieces.push_back(std::move(bytes));
  std::string sealed;
  // Sealed even when bytes is empty, which is how Read sends the link's own answers.
  link_->Seal(pieces, sealed);
  return SendAll(fd_, sealed, deadline);
}

}  // namespace morvane::gateway
