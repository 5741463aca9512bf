/*
 * Carries messages from any number of pushing threads to one socket. Push encodes and appends
 * under mutex_; the writer, holding writerMutex_, moves the whole queue into writing_, sealed by
 * the link if there is one, and sends from there without mutex_, so pushing goes on during the
 * system call. bytes_ covers both stages, and movedAt_ marks the last progress, from which Write
 * reckons its timeout.
 */
#include "client/outbox.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <climits>

#include "utils/log/log.h"
#include "utils/sync/worldlock.h"

namespace morvane::client {

namespace {

// The most messages handed to one system call.
constexpr std::size_t kBatch = 64;

}  // namespace

Outbox::Pushed Outbox::Push(std::string message, Encoder::Part part) {
  sync::MutexLock lock(mutex_);
  if (encoder_) encoder_->Encode(message, part);
  if (bytes_ > 0 && bytes_ + message.size() > limit_) return Pushed::kFull;
  const bool first = bytes_ == 0;
  // Only a push to an empty outbox restarts the clock: if every push did, a peer that stopped
  // reading would never time out while messages kept coming.
  if (first) movedAt_ = Clock::now();
  bytes_ += message.size();
  queue_.push_back(std::move(message));
  return first ? Pushed::kFirst : Pushed::kBehind;
}

bool Outbox::Waiting() const {
  sync::MutexLock lock(mutex_);
  return bytes_ > 0;
}

std::size_t Outbox::Queued() const {
  sync::MutexLock lock(mutex_);
  return bytes_;
}

Outbox::Clock::time_point Outbox::StalledSince() const {
  sync::MutexLock lock(mutex_);
  return movedAt_;
}

void Outbox::SetEncoder(std::unique_ptr<Encoder> encoder) {
  sync::MutexLock lock(mutex_);
  encoder_ = std::move(encoder);
}

void Outbox::Stop() {
  sync::MutexLock turn(writerMutex_);
  done_ = true;
}

Error Outbox::Write(int fd, Wait wait, std::chrono::milliseconds noProgress) {
  // Checked in the sanitizer and debug builds: a socket write under a location lock
  // would let this connection hold up everybody waiting for that location.
  assert(sync::WorldLock::Held() == 0);
  // What the peer is about to see follows what was logged before it: the log tells first.
  log::Settle();
  sync::MutexLock turn(writerMutex_);
  while (!done_) {
    bool blocked = false;
    if (Error err = writeOnce(fd, blocked)) {
      done_ = true;
      return err;
    }
    if (!blocked) {
      // One round sends at most kBatch messages and may stop inside one, and pushes go on
      // meanwhile, so a successful round does not mean that nothing is left.
      if (!Waiting()) return Error();
      continue;
    }
    if (wait == Wait::kNo) return Error();
    const auto deadline = StalledSince() + noProgress;
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) {
      done_ = true;
      return Error("write: i/o timeout");
    }
    // Rounded up: 0.4 ms left must become 1, since a timeout of 0 makes poll return at once and
    // the loop would spin until the deadline.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, static_cast<int>(std::min<long long>(ms, INT_MAX))) < 0 && errno != EINTR) {
      done_ = true;
      return Error::FromErrno(errno, "write");
    }
  }
  return Error();
}

Error Outbox::writeOnce(int fd, bool& blocked) {
  if (link_ != nullptr) {
    std::deque<std::string> fresh;
    {
      sync::MutexLock lock(mutex_);
      fresh.swap(queue_);
    }
    if (!fresh.empty() || link_->Owes()) {
      std::size_t plain = 0;
      for (const std::string& m : fresh) plain += m.size();
      std::string sealed;
      link_->Seal(fresh, sealed);
      sync::MutexLock lock(mutex_);
      // What the link owes of its own starts the wait for the peer like a message.
      if (bytes_ == 0 && !sealed.empty()) movedAt_ = Clock::now();
      // The messages were counted at their unsealed size: 100 bytes sealed into 130 raise bytes_
      // by 30. Messages pushed during the sealing keep their own count.
      bytes_ = bytes_ - plain + sealed.size();
      if (!sealed.empty()) writing_.push_back(std::move(sealed));
    }
  } else {
    sync::MutexLock lock(mutex_);
    while (!queue_.empty()) {
      writing_.push_back(std::move(queue_.front()));
      queue_.pop_front();
    }
  }
  if (writing_.empty()) return Error();
  iovec iov[kBatch];
  std::size_t n = 0;
  for (auto it = writing_.begin(); it != writing_.end() && n < kBatch; ++it, ++n) {
    const std::size_t skip = n == 0 ? offset_ : 0;
    iov[n].iov_base = it->data() + skip;
    iov[n].iov_len = it->size() - skip;
  }
  msghdr msg{};
  msg.msg_iov = iov;
  msg.msg_iovlen = n;
  ssize_t sent;
  do {
    sent = ::sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      blocked = true;
      return Error();
    }
    return Error::FromErrno(errno, "write");
  }
  // Example: writing_ holds messages of 10 and 20 bytes, offset_ is 4 and 11 bytes were sent. The
  // first has 6 left and is popped; the remaining 5 become offset_ within the second.
  std::size_t left = static_cast<std::size_t>(sent);
  while (left > 0) {
    const std::size_t rest = writing_.front().size() - offset_;
    if (left < rest) {
      offset_ += left;
      break;
    }
    left -= rest;
    offset_ = 0;
    writing_.pop_front();
  }
  sync::MutexLock lock(mutex_);
  bytes_ -= static_cast<std::size_t>(sent);
  movedAt_ = Clock::now();
  return Error();
}

}  // namespace morvane::client
