#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <string>

#include "client/link.h"
#include "utils/errors/error.h"
#include "utils/sync/mutex.h"

namespace morvane::client {

// The most bytes a connection may have waiting to be written. A client that falls
// further behind is dropped, so that one that stops reading costs the server no more.
inline constexpr std::size_t kMaxQueued = 256 * 1024;

// Turns one whole rendered message into the bytes that go on the wire for it (framing,
// escaping, compression). Called once per message, in the order the messages are queued
// and then written, under the outbox's lock: a stateful encoder such as a compression
// stream sees exactly the byte stream the peer receives.
class Encoder {
 public:
  // What the bytes handed to Encode are.
  enum class Part {
    kMessage,           // one whole rendered message (text, colour codes, prompt)
    kCommand,           // protocol bytes of the connection's own (Telnet negotiation)
    kStartCompression,  // a command after which the stream is compressed (MCCP2)
    kEndCompression,    // ends the compressed stream; what follows is plain
  };
  virtual ~Encoder() = default;
  virtual void Encode(std::string& bytes, Part part) = 0;
};

// The output queue of one connection: whole messages in the order they were queued,
// written to the socket in that order by one writer at a time, and bounded by bytes.
//
// Threading: every operation is safe from any thread. Writers take turns, and a message
// is written whole before the next one starts.
class Outbox {
 public:
  using Clock = std::chrono::steady_clock;

  // How Write waits for a socket that takes no more bytes.
  enum class Wait {
    kNo,         // return at once, leaving the rest queued
    kUntilEmpty  // wait until every queued byte is written, or the deadline passes
  };

  enum class Pushed {
    kFirst,   // queued; nothing was waiting before it
    kBehind,  // queued behind bytes that were waiting
    kFull     // not queued: it would take the bytes waiting past the limit
  };

  explicit Outbox(std::size_t limit = kMaxQueued) : limit_(limit) {}
  Outbox(const Outbox&) = delete;
  Outbox& operator=(const Outbox&) = delete;

  // Encodes `message` and queues it whole, unless bytes are waiting already and this one
  // would take them past the limit. A message to an empty queue is always taken.
  Pushed Push(std::string message, Encoder::Part part = Encoder::Part::kMessage);
  // Whether bytes are waiting to be written.
  bool Waiting() const;
  // How many bytes are waiting to be written.
  std::size_t Queued() const;
  // When the bytes waiting last moved: when the first of them was queued or when a write
  // last took some. Meaningful only while Waiting.
  Clock::time_point StalledSince() const;
  // Sets the encoder for every message queued from now on; null for none.
  void SetEncoder(std::unique_ptr<Encoder> encoder);
  // Passes what is written through `link` (TLS, WebSocket framing) on its way to the
  // socket: the writer seals the messages it takes, and what the link owes, into one
  // piece of wire bytes. Null: the messages are the wire bytes. Set before the first Push;
  // the link must outlive the outbox's writes.
  void SetLink(Link* link) { link_ = link; }

  // Writes queued bytes to `fd` in order, several messages in one system call where it
  // can. With Wait::kUntilEmpty it waits for the socket, and fails with "write: i/o
  // timeout" once no byte has been taken for `noProgress`. Returns the error of a failed
  // write; after a failure, and after Stop, it writes nothing and returns no error.
  // REQUIRES: the calling thread holds no world lock.
  Error Write(int fd, Wait wait, std::chrono::milliseconds noProgress) EXCLUDES(writerMutex_);
  // Waits for a write in progress to end; no write starts afterwards. Lets the socket be
  // closed without a writer reaching a descriptor number that is used again.
  void Stop() EXCLUDES(writerMutex_);

 private:
  // One system call's worth; `blocked` when the socket took nothing for now.
  Error writeOnce(int fd, bool& blocked) REQUIRES(writerMutex_);

  const std::size_t limit_;
  Link* link_ = nullptr;  // used only by the writer

  mutable sync::Mutex mutex_;  // a leaf lock
  std::deque<std::string> queue_ GUARDED_BY(mutex_);
  // Every byte not yet written, in queue_ and in writing_.
  std::size_t bytes_ GUARDED_BY(mutex_) = 0;
  Clock::time_point movedAt_ GUARDED_BY(mutex_);
  std::unique_ptr<Encoder> encoder_ GUARDED_BY(mutex_);

  // Held by the one writer; taken before mutex_, never while a world lock is held.
  sync::Mutex writerMutex_ ACQUIRED_BEFORE(mutex_);
  // Messages taken from queue_, the first partly written.
  std::deque<std::string> writing_ GUARDED_BY(writerMutex_);
  std::size_t offset_ GUARDED_BY(writerMutex_) = 0;
  bool done_ GUARDED_BY(writerMutex_) = false;  // a write failed, or Stop was called
};

}  // namespace morvane::client
