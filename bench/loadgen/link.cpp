/*
 * Moves one connection's bytes between its socket and the caller through optional TLS or WebSocket
 * layers, with Telnet innermost. Outgoing text is escaped, framed if there is a WebSocket, and
 * gathered in out_, which Flush hands to TLS or the socket. Read drains the input up through the
 * same layers and queues the protocol answers in out_ before flushing them. What cannot go out yet
 * stays there for a later Flush.
 */
#include "link.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace loadgen {

Link::Link(int fd, const Options& options, SSL_CTX* tls, std::uint32_t seed, std::string host)
    : fd_(fd),
      transport_(options.transport),
      host_(std::move(host)),
      path_(options.path),
      telnet_(options.telnet) {
  if (transport_ == Transport::kTls) tls_ = std::make_unique<TlsSession>(tls, fd);
  if (transport_ == Transport::kWeb) ws_ = std::make_unique<WebSocketPeer>(seed);
}

Link::~Link() = default;

Link::Status Link::fail(std::string what) {
  error_ = std::move(what);
  return Status::kError;
}

// A session that could not be set up says so through error(), so that is checked before the first
// handshake step. upgrade_sent_ keeps a second call from queueing the request again.
Link::Status Link::Open() {
  if (tls_ && !tls_->error().empty()) return fail(tls_->error());
  if (ws_ && !upgrade_sent_) {
    upgrade_sent_ = true;
    out_ += ws_->UpgradeRequest(host_, path_);
  }
  return Flush();
}

bool Link::WantsWrite() const { return out_at_ < out_.size() || wants_write_; }

void Link::queueGame(std::string_view telnet_bytes) {
  if (ws_) {
    ws_->Frame(telnet_bytes, out_);
  } else {
    out_.append(telnet_bytes);
  }
}

Link::Status Link::Send(std::string_view text) {
  std::string escaped;
  TelnetPeer::Escape(text, escaped);
  queueGame(escaped);
  return Flush();
}

Link::Status Link::tlsNotDone(TlsSession::Io io, const char* closed) {
  switch (io) {
    case TlsSession::Io::kWantWrite:
      wants_write_ = true;
      return Status::kOk;
    case TlsSession::Io::kDone:
    case TlsSession::Io::kWantRead:
      return Status::kOk;
    case TlsSession::Io::kClosed:
      // Only the handshake step in Flush passes a message, because a stream that ends there is a
      // failure and not a normal close.
      return closed ? fail(closed) : Status::kClosed;
    case TlsSession::Io::kError:
      break;
  }
  return fail(tls_->error());
}

Link::Status Link::Flush() {
  // Cleared first and set again only by a step that has to wait, so the owner stops polling for
  // writing once the queue has drained.
  wants_write_ = false;
  if (tls_ && !tls_->connected()) {
    if (const TlsSession::Io io = tls_->Handshake(); io != TlsSession::Io::kDone) {
      return tlsNotDone(io, "tls: closed during the handshake");
    }
  }
  while (out_at_ < out_.size()) {
    const char* p = out_.data() + out_at_;
    const std::size_t size = out_.size() - out_at_;
    std::size_t n = 0;
    if (tls_) {
      // Waiting for a read, the write is tried again after it.
      if (const TlsSession::Io io = tls_->Write(p, size, n); io != TlsSession::Io::kDone) {
        return tlsNotDone(io);
      }
    } else {
      const ssize_t rc = ::send(fd_, p, size, MSG_NOSIGNAL);
      if (rc < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
          wants_write_ = true;
          return Status::kOk;
        }
        return fail(std::string("write: ") + std::strerror(errno));
      }
      n = static_cast<std::size_t>(rc);
    }
    // A short write only moves the offset: after 300 of 1000 bytes the next turn starts at byte
    // 300. Bytes appended meanwhile keep their order, as out_ is cleared only when all of it has
    // gone.
    out_at_ += n;
    wire_out_ += n;
  }
  out_.clear();
  out_at_ = 0;
  return Status::kOk;
}

Link::Status Link::onStream(std::string_view bytes, std::string& data,
                            std::vector<std::size_t>& marks) {
  std::string answers;
  telnet_.Receive(bytes, data, marks, answers);
  if (!answers.empty()) queueGame(answers);
  return Status::kOk;
}

Link::Status Link::Read(std::string& data, std::vector<std::size_t>& marks) {
  // Shared by all links of a thread; each chunk is consumed before the next read overwrites it.
  thread_local char buffer[64 * 1024];
  Status status = Status::kOk;
  // A TLS handshake in progress goes on first; reading starts once it is done.
  if (tls_ && !tls_->connected()) {
    if (Status s = Flush(); s != Status::kOk) return s;
    if (!tls_->connected()) return Status::kOk;
  }
  for (;;) {
    std::size_t n = 0;
    if (tls_) {
      if (const TlsSession::Io io = tls_->Read(buffer, sizeof buffer, n);
          io != TlsSession::Io::kDone) {
        status = tlsNotDone(io);
        // A wait or a close still goes on to the flush below; an error returns at once.
        if (status == Status::kError) return status;
        break;
      }
    } else {
      const ssize_t rc = ::recv(fd_, buffer, sizeof buffer, 0);
      if (rc == 0) {
        status = Status::kClosed;
        break;
      }
      if (rc < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        return fail(std::string("read: ") + std::strerror(errno));
      }
      n = static_cast<std::size_t>(rc);
    }
    wire_in_ += n;
    const std::string_view chunk(buffer, n);
    if (ws_) {
      std::string payload, answers;
      const WebSocketPeer::Result r = ws_->Receive(chunk, payload, answers);
      out_ += answers;
      if (r == WebSocketPeer::Result::kError) return fail(ws_->error());
      onStream(payload, data, marks);
      if (r == WebSocketPeer::Result::kClosed) {
        status = Status::kClosed;
        break;
      }
    } else {
      onStream(chunk, data, marks);
    }
  }
  // Answers queued while reading go out here, also after a close. A TLS write that was waiting for
  // input gets its retry here too.
  if (out_at_ < out_.size() || wants_write_) {
    if (Status s = Flush(); s == Status::kError) return s;
  }
  return status;
}

}  // namespace loadgen
