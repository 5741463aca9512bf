/*
 * Wraps OpenSSL for a socket that may not be ready. Handshake is repeated until it returns kDone,
 * and only then do Read and Write apply, as they do not test for a missing session. Every call
 * that makes no progress goes through outcome, which turns OpenSSL's error into the event to wait
 * for, a closed stream or a failure with text.
 */
#include "tls.h"

#include <openssl/err.h>

#include <cerrno>
#include <cstring>

namespace loadgen {

TlsContext::TlsContext() {
  ctx_ = SSL_CTX_new(TLS_client_method());
  if (ctx_ == nullptr) return;
  SSL_CTX_set_verify(ctx_, SSL_VERIFY_NONE, nullptr);
  // Partial writes let Write finish with n below size, so the caller must send the rest. The
  // moving buffer mode lets a retry pass the same bytes from another address.
  SSL_CTX_set_mode(ctx_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
}

TlsContext::~TlsContext() { SSL_CTX_free(ctx_); }

TlsSession::TlsSession(SSL_CTX* ctx, int fd) {
  if (ctx == nullptr) {
    error_ = "tls: no context";
    return;
  }
  ssl_ = SSL_new(ctx);
  // SSL_set_fd does not take ownership of the descriptor: freeing the session leaves it open.
  if (ssl_ == nullptr || SSL_set_fd(ssl_, fd) != 1) {
    error_ = "tls: cannot make a session";
    return;
  }
  SSL_set_connect_state(ssl_);
}

TlsSession::~TlsSession() { SSL_free(ssl_); }

// Must directly follow the failed call on the same thread, because SSL_get_error also looks at the
// thread's error queue and errno is read here.
TlsSession::Io TlsSession::outcome(int rc, const char* what) {
  const int err = SSL_get_error(ssl_, rc);
  switch (err) {
    case SSL_ERROR_WANT_READ:
      return Io::kWantRead;
    case SSL_ERROR_WANT_WRITE:
      return Io::kWantWrite;
    case SSL_ERROR_ZERO_RETURN:
      return Io::kClosed;
    case SSL_ERROR_SYSCALL:
      if (ERR_peek_error() == 0 && (errno == 0 || errno == ECONNRESET || errno == EPIPE)) {
        // The peer closed the socket without a close_notify.
        return Io::kClosed;
      }
      break;
    default:
      break;
  }
  char text[256] = "";
  ERR_error_string_n(ERR_get_error(), text, sizeof text);
  error_ = std::string("tls: ") + what + ": " + (text[0] ? text : std::strerror(errno));
  ERR_clear_error();
  return Io::kError;
}

TlsSession::Io TlsSession::Handshake() {
  if (ssl_ == nullptr) return Io::kError;
  if (connected_) return Io::kDone;
  // An old entry in the queue or an old errno would make outcome misjudge this call.
  ERR_clear_error();
  errno = 0;
  const int rc = SSL_connect(ssl_);
  if (rc == 1) {
    connected_ = true;
    return Io::kDone;
  }
  return outcome(rc, "handshake");
}

TlsSession::Io TlsSession::Read(char* buffer, std::size_t size, std::size_t& n) {
  ERR_clear_error();
  errno = 0;
  const int rc = SSL_read_ex(ssl_, buffer, size, &n);
  return rc == 1 ? Io::kDone : outcome(rc, "read");
}

TlsSession::Io TlsSession::Write(const char* bytes, std::size_t size, std::size_t& n) {
  ERR_clear_error();
  errno = 0;
  const int rc = SSL_write_ex(ssl_, bytes, size, &n);
  return rc == 1 ? Io::kDone : outcome(rc, "write");
}

}  // namespace loadgen
