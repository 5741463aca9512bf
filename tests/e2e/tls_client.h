#pragma once

// A TLS client for end-to-end tests, on OpenSSL, and the self-signed certificate the
// tests' servers use.

#include <openssl/ssl.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "e2e/harness.h"

namespace morvane::e2e {

// Writes a self-signed certificate for 127.0.0.1 and its key as cert.pem and key.pem
// into `dir` with the openssl command. False when that fails.
bool MakeCertificate(const std::filesystem::path& dir);

// Settings for a server with the bare hall, the TLS listener on `tlsPort` and the web
// listener on `webPort` (0: that one off), its certificate cert.pem and key.pem.
ServerOptions BridgedOptions(int tlsPort, int webPort);
// Makes the certificate in the server's directory, starts the server and waits until the
// listeners asked for listen.
::testing::AssertionResult StartBridged(Server& server, int tlsPort, int webPort,
                                        Millis timeout = kTimeout);

// A TLS connection to 127.0.0.1:port that trusts any certificate. The handshake runs in
// the constructor; Connected() tells whether it succeeded.
class TlsClient {
 public:
  // `maxVersion`: the newest protocol version offered (TLS1_1_VERSION, ...); 0 for any.
  explicit TlsClient(int port, int maxVersion = 0);
  ~TlsClient();
  TlsClient(const TlsClient&) = delete;
  TlsClient& operator=(const TlsClient&) = delete;

  bool Connected() const { return ssl_ != nullptr; }
  // The negotiated protocol version ("TLSv1.3"), empty before a handshake.
  std::string Version() const;

  bool Send(std::string_view bytes);
  bool SendLine(std::string_view line) { return Send(std::string(line) + "\r\n"); }
  // Everything up to and including `needle`, or nothing when it does not arrive in time.
  std::optional<std::string> ReadUntil(std::string_view needle, Millis timeout = kTimeout);
  std::optional<std::string> ReadReply(Millis timeout = kTimeout) {
    return ReadUntil(kPrompt, timeout);
  }
  // True once the server has ended the connection.
  bool Ended() const { return ended_; }
  // True once the server has ended the TLS stream with its goodbye (close_notify), not
  // only the connection.
  bool EndedCleanly() const { return clean_; }

 private:
  bool fill(Millis timeout);

  int fd_ = -1;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  std::string pending_;
  bool ended_ = false;
  bool clean_ = false;
};

}  // namespace morvane::e2e
