// TLS on a non-blocking socket, as a client, with OpenSSL: the handshake, reads and writes,
// each saying when it must wait for the socket to become readable or writable. The
// server's certificate is not checked: the load generator measures, it does not trust.
#pragma once

#include <cstddef>
#include <string>

#include <openssl/ssl.h>

namespace loadgen {

// One client context per worker thread; sessions are made from it.
class TlsContext {
 public:
  TlsContext();
  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;
  SSL_CTX* get() const { return ctx_; }

 private:
  SSL_CTX* ctx_ = nullptr;
};

class TlsSession {
 public:
  enum class Io { kDone, kWantRead, kWantWrite, kClosed, kError };

  TlsSession(SSL_CTX* ctx, int fd);
  ~TlsSession();
  TlsSession(const TlsSession&) = delete;
  TlsSession& operator=(const TlsSession&) = delete;

  // Each returns kDone when it made progress (`n` bytes read or written), otherwise what
  // it waits for; on kError, `error()` says why.
  Io Handshake();
  Io Read(char* buffer, std::size_t size, std::size_t& n);
  Io Write(const char* bytes, std::size_t size, std::size_t& n);

  bool connected() const { return connected_; }
  const std::string& error() const { return error_; }

 private:
  Io outcome(int rc, const char* what);

  SSL* ssl_ = nullptr;
  bool connected_ = false;
  std::string error_;
};

}  // namespace loadgen
