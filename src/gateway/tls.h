#pragma once

#include <memory>
#include <string>

#include "utils/errors/error.h"

namespace boost::asio::ssl {
class context;
}

namespace morvane::gateway {

// A server-side TLS context: TLS 1.2 and newer only, with the certificate chain and the
// private key read from the PEM files `cert` and `key`. On failure `out` is left empty and
// the error names the file and OpenSSL's reason.
[[nodiscard]] Error LoadTlsContext(const std::string& cert, const std::string& key,
                                   std::unique_ptr<boost::asio::ssl::context>& out);

}  // namespace morvane::gateway
