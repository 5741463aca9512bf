#include "entities/mobile/player/playerfile.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "utils/random/random.h"

namespace morvane::player {

const Error BadCredentials("Invalid credentals");
const Error BadPlayerFile("Invalid player file");

namespace {

constexpr std::size_t kSaltLength = 10;
constexpr char kSaltFirst = 33;  // '!'
constexpr char kSaltLast = 125;  // '}'

// The base64 text of the SHA-512 digest of `data`, in the URL-safe alphabet with padding.
std::string digestBase64(const unsigned char* data, std::size_t size) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
  unsigned int mdSize = 0;
  EVP_Digest(data, size, md.data(), &mdSize, EVP_sha512(), nullptr);
  // 4 output characters for every 3 input bytes, and a terminating NUL.
  std::string out(4 * ((mdSize + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), md.data(),
                                static_cast<int>(mdSize));
  out.resize(static_cast<std::size_t>(n));
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

std::string saltedDigest(std::string_view salt, std::string_view password) {
  // Always kSaltLength bytes of salt, zero-padded when the stored salt is shorter.
  std::string buf(kSaltLength + password.size(), '\0');
  std::memcpy(buf.data(), salt.data(), std::min(salt.size(), kSaltLength));
  std::memcpy(buf.data() + kSaltLength, password.data(), password.size());
  return digestBase64(reinterpret_cast<const unsigned char*>(buf.data()), buf.size());
}

// Draws the salt characters, each uniformly from kSaltFirst to kSaltLast, from the
// process-wide generator.
std::string drawSalt() {
  std::string salt(kSaltLength, '\0');
  for (char& c : salt) c = static_cast<char>(random::Between(kSaltFirst, kSaltLast));
  return salt;
}

}  // namespace

std::string HashAccount(std::string_view account) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
  unsigned int mdSize = 0;
  EVP_Digest(account.data(), account.size(), md.data(), &mdSize, EVP_md5(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * mdSize);
  for (unsigned int i = 0; i < mdSize; ++i) {
    out.push_back(kHex[md[i] >> 4]);
    out.push_back(kHex[md[i] & 0xf]);
  }
  return out;
}

PasswordHash HashPassword(std::string_view password) {
  PasswordHash result;
  result.salt = drawSalt();
  result.hash = saltedDigest(result.salt, password);
  return result;
}

bool PasswordValid(std::string_view password, std::string_view salt, std::string_view hash) {
  const std::string computed = saltedDigest(salt, password);
  // The length of a hash is no secret; its content is compared in constant time.
  return computed.size() == hash.size() &&
         CRYPTO_memcmp(computed.data(), hash.data(), hash.size()) == 0;
}

}  // namespace morvane::player
