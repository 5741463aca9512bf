#pragma once

#include <openssl/ssl.h>

#include <chrono>
#include <memory>
#include <string>

#include "client/link.h"
#include "utils/errors/error.h"

namespace morvane::gateway {

struct TlsContextFree {
  void operator()(SSL_CTX* ctx) const { ::SSL_CTX_free(ctx); }
};
using TlsContext = std::unique_ptr<SSL_CTX, TlsContextFree>;

// A server-side TLS context: TLS 1.2 and newer only, with the certificate chain and the
// private key read from the PEM files `cert` and `key`. On failure `out` is left empty and
// the error names the file and OpenSSL's reason.
[[nodiscard]] Error LoadTlsContext(const std::string& cert, const std::string& key,
                                   TlsContext& out);

// One TLS stream on a connection's own socket, as a client::Link: OpenSSL works on
// memory only, the connection's thread moves the bytes between it and the socket, so the
// stream costs no descriptor or thread of its own. Idle, it keeps no record buffers.
class TlsLink final : public client::Link {
 public:
  ~TlsLink() override;
  TlsLink(const TlsLink&) = delete;
  TlsLink& operator=(const TlsLink&) = delete;

  // Runs the server side of the handshake on `fd` (non-blocking) until it is done, the
  // peer fails it or closes, or `deadline` passes (the error then says "timed out").
  // Waits on the socket only; `fd` shut for reading (an end asked for) ends the wait.
  // Stream bytes the peer sent behind its handshake stay in the link for its first Feed.
  [[nodiscard]] static Error Accept(int fd, SSL_CTX* ctx,
                                    std::chrono::steady_clock::time_point deadline,
                                    std::unique_ptr<TlsLink>& out);

  // The protocol and cipher agreed: "TLSv1.3 TLS_AES_256_GCM_SHA384".
  std::string Description() const;

  Error Feed(std::string_view wire, std::string& out, bool& ended) override;
  void Seal(std::deque<std::string>& pieces, std::string& wire) override;
  bool Owes() const override;
  void Close(bool restarting) override;

 private:
  explicit TlsLink(SSL* ssl, BIO* in, BIO* out) : ssl_(ssl), in_(in), out_(out) {}
  // Appends what OpenSSL has written for the peer to `wire`.
  void take(std::string& wire);

  SSL* ssl_;
  BIO* in_;               // from the socket, owned by ssl_
  BIO* out_;              // to the socket, owned by ssl_
  bool closing_ = false;  // Close was called: close_notify follows the next pieces
  bool closed_ = false;   // close_notify is written; nothing more is sealed
};

// OpenSSL's reason for the last failure on this thread, and clears the thread's queue.
std::string TlsReason();

}  // namespace morvane::gateway
