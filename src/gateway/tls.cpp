#include "gateway/tls.h"

#include <fcntl.h>
#include <openssl/ssl.h>
#include <unistd.h>

#include <cerrno>

#include <boost/asio/ssl/context.hpp>

namespace morvane::gateway {

namespace ssl = boost::asio::ssl;

namespace {

// Whether the server may read `path`: OpenSSL's own error for a file it cannot open does
// not say why, so the reason (no such file, permission denied) is found first.
Error readable(std::string_view what, const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error::FromErrno(errno, std::string(what) + " " + path);
  ::close(fd);
  return Error();
}

}  // namespace

Error LoadTlsContext(const std::string& cert, const std::string& key,
                     std::unique_ptr<ssl::context>& out) {
  auto ctx = std::make_unique<ssl::context>(ssl::context::tls_server);
  ctx->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                   ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 |
                   ssl::context::single_dh_use);
  if (::SSL_CTX_set_min_proto_version(ctx->native_handle(), TLS1_2_VERSION) != 1) {
    return Error("TLS 1.2 not available");
  }
  if (Error err = readable("certificate", cert)) return err;
  if (Error err = readable("key", key)) return err;
  boost::system::error_code ec;
  ctx->use_certificate_chain_file(cert, ec);
  if (ec) return Error("certificate " + cert + ": " + ec.message());
  ctx->use_private_key_file(key, ssl::context::pem, ec);
  if (ec) return Error("key " + key + ": " + ec.message());
  if (::SSL_CTX_check_private_key(ctx->native_handle()) != 1) {
    return Error("key " + key + " does not match certificate " + cert);
  }
  out = std::move(ctx);
  return Error();
}

}  // namespace morvane::gateway
