/*
 * Carries log text from the threads that push it to one descriptor through queued_, which grows
 * under mu_ and is swapped out whole by the thread in run. The slow write happens with mu_
 * released, so pushers go on queuing meanwhile. state_ picks the path: in kDirect the caller
 * writes under the lock itself, otherwise the text is queued. Numbering the batches with taken_
 * and written_ lets Settle tell when its lines are out.
 */
#include "utils/log/writer.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <utility>

namespace morvane::log {

void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n >= 0) {
      text.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // A descriptor shared with a program that made it non-blocking: wait for room.
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, -1) >= 0 || errno == EINTR) continue;
    }
    return;
  }
}

Writer::Writer(int fd, std::size_t limit, Dropped dropped)
    : fd_(fd), dropped_(std::move(dropped)), limit_(limit) {}

void Writer::Start() {
  sync::MutexLock lock(mu_);
  if (state_ != State::kDirect || thread_.joinable()) return;
  state_ = State::kRunning;
  thread_ = std::thread([this] { run(); });
}

void Writer::Stop() {
  std::thread ending;
  {
    sync::MutexLock lock(mu_);
    if (state_ == State::kRunning) {
      state_ = State::kStopping;
      work_.NotifyOne();
    }
    ++waiting_;
    while (state_ == State::kStopping) done_.Wait(mu_);
    --waiting_;
    ending = std::move(thread_);
  }
  // Joined with mu_ released, because run needs the mutex to leave; moving the handle out first
  // lets a later Start pass its joinable test.
  if (ending.joinable()) ending.join();
}

void Writer::Settle(std::chrono::milliseconds most) {
  if (idle_.load()) return;
  sync::MutexLock lock(mu_);
  if (behind_) return;
  // With 5 batches taken and text still queued the target is 6, as the queue leaves whole in the
  // next batch; with an empty queue it is 5, which may still be in the middle of its write.
  const std::uint64_t target = taken_ + (queued_.empty() ? 0 : 1);
  const auto deadline = std::chrono::steady_clock::now() + most;
  ++waiting_;
  while (written_ < target && state_ != State::kDirect) {
    if (!done_.WaitUntil(mu_, deadline) && written_ < target) {
      behind_ = true;
      break;
    }
  }
  --waiting_;
}

bool Writer::fits(std::size_t bytes) const {
  return queued_.empty() || queued_.size() + bytes <= limit_;
}

bool Writer::Push(std::string_view line) {
  sync::MutexLock lock(mu_);
  if (state_ == State::kDirect) {
    writeDirect(line);
    return true;
  }
  if (!fits(line.size())) {
    ++droppedCount_;
    return false;
  }
  // The writer sleeps only while the queue is empty, so the push that ends the emptiness is the
  // one that has to signal.
  const bool wake = queued_.empty();
  queued_ += line;
  idle_.store(false);
  if (wake) work_.NotifyOne();
  return true;
}

void Writer::PushWaiting(std::string_view text) {
  sync::MutexLock lock(mu_);
  ++waiting_;
  while (state_ != State::kDirect && !fits(text.size())) done_.Wait(mu_);
  --waiting_;
  if (state_ == State::kDirect) {
    writeDirect(text);
    return;
  }
  const bool wake = queued_.empty();
  queued_ += text;
  idle_.store(false);
  if (wake) work_.NotifyOne();
}

void Writer::SetLimit(std::size_t bytes) {
  sync::MutexLock lock(mu_);
  limit_ = bytes;
}

void Writer::writeDirect(std::string_view text) { WriteAll(fd_, text); }

void Writer::run() {
  // Only this thread touches the batch it writes; the two buffers take turns, so that
  // neither is allocated again once both have grown.
  std::string batch;
  mu_.Lock();
  for (;;) {
    if (queued_.empty()) {
      behind_ = false;
      idle_.store(true);
    }
    while (queued_.empty() && droppedCount_ == 0 && state_ == State::kRunning) work_.Wait(mu_);
    if (queued_.empty() && droppedCount_ == 0) break;  // stopping, and everything written
    batch.swap(queued_);
    const std::size_t dropped = std::exchange(droppedCount_, 0);
    ++taken_;
    if (waiting_ > 0) done_.NotifyAll();  // room for those waiting to queue
    mu_.Unlock();
    WriteAll(fd_, batch);
    if (dropped > 0) WriteAll(fd_, dropped_(dropped));
    batch.clear();
    mu_.Lock();
    ++written_;
    if (waiting_ > 0) done_.NotifyAll();
  }
  // Set under the same hold of mu_ that found the queue empty, so no line can slip into the queue
  // after the last look at it.
  state_ = State::kDirect;
  done_.NotifyAll();
  mu_.Unlock();
}

}  // namespace morvane::log
