#include "gateway/tls.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace morvane::gateway {
namespace {

// A certificate or key the server cannot open is refused with the system's reason, which
// OpenSSL's own error for it does not give.
TEST(TlsTest, AFileThatCannotBeOpenedSaysWhy) {
  TlsContext ctx;
  const std::string missing = ::testing::TempDir() + "/no-such-cert.pem";
  const Error err = LoadTlsContext(missing, missing, ctx);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.String(), "certificate " + missing + ": No such file or directory");
  EXPECT_EQ(ctx, nullptr);
}

}  // namespace
}  // namespace morvane::gateway
