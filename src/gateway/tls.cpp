#include "gateway/tls.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "gateway/wire.h"

namespace morvane::gateway {

namespace {

// Whether the server may read `path`: OpenSSL's own error for a file it cannot open does
// not say why, so the reason (no such file, permission denied) is found first.
Error readable(std::string_view what, const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error::FromErrno(errno, std::string(what) + " " + path);
  ::close(fd);
  return Error();
}

// The most bytes moved between OpenSSL and the socket or the stream at once. A player's
// input is small and a bigger record takes a few turns: the buffer lies on the
// connection's stack, whose pages stay resident once touched.
constexpr std::size_t kChunk = 4 * 1024;

}  // namespace

std::string TlsReason() {
  const unsigned long e = ::ERR_get_error();
  ::ERR_clear_error();
  if (e == 0) return "unknown error";
  const char* reason = ::ERR_reason_error_string(e);
  return reason != nullptr ? reason : "error " + std::to_string(e);
}

Error LoadTlsContext(const std::string& cert, const std::string& key, TlsContext& out) {
  ::ERR_clear_error();
  TlsContext ctx(::SSL_CTX_new(::TLS_server_method()));
  if (!ctx) return Error("TLS: " + TlsReason());
  ::SSL_CTX_set_options(ctx.get(), SSL_OP_ALL | SSL_OP_NO_SSLv2 | SSL_OP_NO_SSLv3 |
                                       SSL_OP_NO_TLSv1 | SSL_OP_NO_TLSv1_1 | SSL_OP_SINGLE_DH_USE);
  if (::SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION) != 1) {
    return Error("TLS 1.2 not available");
  }
  // An idle connection keeps no record buffers.
  ::SSL_CTX_set_mode(ctx.get(), SSL_MODE_RELEASE_BUFFERS);
  if (Error err = readable("certificate", cert)) return err;
  if (Error err = readable("key", key)) return err;
  if (::SSL_CTX_use_certificate_chain_file(ctx.get(), cert.c_str()) != 1) {
    return Error("certificate " + cert + ": " + TlsReason());
  }
  if (::SSL_CTX_use_PrivateKey_file(ctx.get(), key.c_str(), SSL_FILETYPE_PEM) != 1) {
    return Error("key " + key + ": " + TlsReason());
  }
  if (::SSL_CTX_check_private_key(ctx.get()) != 1) {
    ::ERR_clear_error();
    return Error("key " + key + " does not match certificate " + cert);
  }
  out = std::move(ctx);
  return Error();
}

TlsLink::~TlsLink() { ::SSL_free(ssl_); }

Error TlsLink::Accept(int fd, SSL_CTX* ctx, std::chrono::steady_clock::time_point deadline,
                      std::unique_ptr<TlsLink>& out) {
  ::ERR_clear_error();
  SSL* ssl = ::SSL_new(ctx);
  if (ssl == nullptr) return Error(TlsReason());
  BIO* in = ::BIO_new(::BIO_s_mem());
  BIO* to = ::BIO_new(::BIO_s_mem());
  if (in == nullptr || to == nullptr) {
    ::BIO_free(in);
    ::BIO_free(to);
    ::SSL_free(ssl);
    return Error("out of memory");
  }
  // An empty input is "more to come", not the end of the stream.
  BIO_set_mem_eof_return(in, -1);
  ::SSL_set_bio(ssl, in, to);
  ::SSL_set_accept_state(ssl);
  std::unique_ptr<TlsLink> link(new TlsLink(ssl, in, to));
  Wire raw(fd, nullptr);
  for (;;) {
    const int rc = ::SSL_do_handshake(ssl);
    // What the handshake wrote goes out first, an alert before a failure included.
    std::string wire;
    link->take(wire);
    if (!wire.empty()) {
      if (Error err = SendAll(fd, wire, deadline)) return err;
    }
    if (rc == 1) break;
    if (::SSL_get_error(ssl, rc) != SSL_ERROR_WANT_READ) return Error(TlsReason());
    // The wire's read hands what the step freed back to the shared allocator while the
    // peer takes its time.
    std::string got;
    if (Error err = raw.Read(got, deadline)) return err;
    ::BIO_write(in, got.data(), static_cast<int>(got.size()));
  }
  out = std::move(link);
  return Error();
}

std::string TlsLink::Description() const {
  return std::string(::SSL_get_version(ssl_)) + " " + ::SSL_get_cipher_name(ssl_);
}

Error TlsLink::Feed(std::string_view wire, std::string& out, bool& ended) {
  if (!wire.empty()) ::BIO_write(in_, wire.data(), static_cast<int>(wire.size()));
  char buf[kChunk];
  ::ERR_clear_error();
  for (;;) {
    const int n = ::SSL_read(ssl_, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
      // Usually one record came: no second call to learn that nothing follows.
      if (::SSL_pending(ssl_) == 0 && ::BIO_ctrl_pending(in_) == 0) return Error();
      continue;
    }
    switch (::SSL_get_error(ssl_, n)) {
      case SSL_ERROR_WANT_READ:
        return Error();
      case SSL_ERROR_ZERO_RETURN:
        ended = true;
        return Error();
      default:
        return Error("tls: " + TlsReason());
    }
  }
}

void TlsLink::Seal(std::deque<std::string>& pieces, std::string& wire) {
  take(wire);
  if (closed_) return;
  // Everything at once: one record for what one command produced.
  std::string joined;
  const std::string* plain = &joined;
  if (pieces.size() == 1) {
    plain = &pieces.front();
  } else {
    for (const std::string& p : pieces) joined += p;
  }
  for (std::size_t at = 0; at < plain->size();) {
    const std::size_t n = std::min(plain->size() - at, std::size_t{INT_MAX});
    ::ERR_clear_error();
    // Into memory: all of it is taken, or the stream is broken beyond repair.
    const int rc = ::SSL_write(ssl_, plain->data() + at, static_cast<int>(n));
    if (rc <= 0) {
      closed_ = true;
      break;
    }
    at += static_cast<std::size_t>(rc);
  }
  if (closing_ && !closed_) {
    ::SSL_shutdown(ssl_);
    closed_ = true;
  }
  take(wire);
}

bool TlsLink::Owes() const { return ::BIO_ctrl_pending(out_) > 0 || (closing_ && !closed_); }

void TlsLink::Close(bool) { closing_ = true; }

void TlsLink::take(std::string& wire) {
  const std::size_t n = ::BIO_ctrl_pending(out_);
  if (n == 0) return;
  const std::size_t at = wire.size();
  wire.resize(at + n);
  const int got = ::BIO_read(out_, wire.data() + at, static_cast<int>(n));
  wire.resize(at + static_cast<std::size_t>(std::max(got, 0)));
}

}  // namespace morvane::gateway
