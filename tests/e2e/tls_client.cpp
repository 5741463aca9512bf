/*
 * Gives the tests a self-signed certificate, a server with bridged listeners and a blocking
 * OpenSSL client on the loopback address. The client's constructor connects and shakes hands, and
 * ssl_ stays null unless both succeed, which the other methods check first. Received bytes go from
 * SSL_read through fill() into pending_, and ReadUntil() cuts from its front, so whatever follows
 * a match waits for the next call. After fill() meets the end or an error, ended_ stops further
 * reads, though text already in pending_ can still be matched.
 */
#include "e2e/tls_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "e2e/dialogue.h"

namespace morvane::e2e {

namespace {
using Clock = std::chrono::steady_clock;
}

bool MakeCertificate(const std::filesystem::path& dir) {
  const std::string cmd =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1"
      " -addext subjectAltName=IP:127.0.0.1 -keyout '" +
      (dir / "key.pem").string() + "' -out '" + (dir / "cert.pem").string() + "' 2>/dev/null";
  return std::system(cmd.c_str()) == 0;
}

ServerOptions BridgedOptions(int tlsPort, int webPort) {
  ServerOptions o;
  o.files["hall.mrj"] = std::string(kBareHall);
  o.extra = {{"Tls.Cert", "cert.pem"}, {"Tls.Key", "key.pem"}};
  if (tlsPort != 0) o.extra.emplace_back("Listen.Tls.Port", std::to_string(tlsPort));
  if (webPort != 0) o.extra.emplace_back("Listen.Web.Port", std::to_string(webPort));
  return o;
}

::testing::AssertionResult StartBridged(Server& server, int tlsPort, int webPort, Millis timeout) {
  if (!MakeCertificate(server.Dir())) return ::testing::AssertionFailure() << "openssl req";
  if (auto r = server.Start(timeout); !r) return r;
  for (const auto& [port, line] : {std::pair{tlsPort, "Accepting TLS connections on: "},
                                   std::pair{webPort, "Accepting web connections on: "}}) {
    if (port != 0 && !server.WaitForLog(line, timeout)) {
      return ::testing::AssertionFailure() << "no " << line << "\n" << server.Log();
    }
  }
  return ::testing::AssertionSuccess();
}

TlsClient::TlsClient(int port, int maxVersion) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
  ctx_ = ::SSL_CTX_new(::TLS_client_method());
  if (maxVersion != 0) {
    // Old protocols are refused by the library's default security level before they
    // reach the server; level 0 lets this client offer them.
    ::SSL_CTX_set_security_level(ctx_, 0);
    ::SSL_CTX_set_min_proto_version(ctx_, TLS1_VERSION);
    ::SSL_CTX_set_max_proto_version(ctx_, maxVersion);
  }
  SSL* ssl = ::SSL_new(ctx_);
  ::SSL_set_fd(ssl, fd_);
  // ssl_ is set only after a successful handshake, so a failed one is freed here; ctx_ and fd_ are
  // left to the destructor.
  if (::SSL_connect(ssl) != 1) {
    ::SSL_free(ssl);
    return;
  }
  ssl_ = ssl;
}

TlsClient::~TlsClient() {
  // SSL_set_fd does not hand the descriptor over, so it is closed separately, after the SSL object
  // that uses it. No close_notify is sent.
  if (ssl_) ::SSL_free(ssl_);
  if (ctx_) ::SSL_CTX_free(ctx_);
  if (fd_ >= 0) ::close(fd_);
}

std::string TlsClient::Version() const { return ssl_ ? ::SSL_get_version(ssl_) : ""; }

bool TlsClient::Send(std::string_view bytes) {
  if (!ssl_) return false;
  return bytes.empty() || ::SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())) ==
                              static_cast<int>(bytes.size());
}

bool TlsClient::fill(Millis timeout) {
  if (!ssl_ || ended_) return false;
  // Bytes OpenSSL has already decrypted no longer make the socket readable, so polling for them
  // could wait in vain.
  if (::SSL_pending(ssl_) == 0) {
    pollfd p{fd_, POLLIN, 0};
    // A timeout leaves ended_ unset, so a later call can go on reading.
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
  }
  char buf[4096];
  const int n = ::SSL_read(ssl_, buf, sizeof buf);
  if (n > 0) {
    pending_.append(buf, static_cast<std::size_t>(n));
    return true;
  }
  clean_ = ::SSL_get_error(ssl_, n) == SSL_ERROR_ZERO_RETURN;
  ended_ = true;
  return false;
}

std::optional<std::string> TlsClient::ReadUntil(std::string_view needle, Millis timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const std::size_t at = pending_.find(needle);
    if (at != std::string::npos) {
      std::string out = pending_.substr(0, at + needle.size());
      pending_.erase(0, at + needle.size());
      return out;
    }
    // Rounded up, so a last 0.4 ms becomes a 1 ms poll instead of an early timeout.
    const auto left = std::chrono::ceil<Millis>(deadline - Clock::now());
    if (ended_ || left <= Millis(0)) return std::nullopt;
    fill(left);
  }
}

}  // namespace morvane::e2e
