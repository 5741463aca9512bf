#include "entities/mobile/player/playerfile.h"

#include <gtest/gtest.h>

#include <string>

namespace morvane::player {
namespace {

bool isLowerHex(const std::string& s) {
  return s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(HashAccountTest, KnownDigestsAndCaseSensitivity) {
  // RFC 1321 test vectors.
  EXPECT_EQ(HashAccount(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(HashAccount("abc"), "900150983cd24fb0d6963f7d28e17f72");
  for (const char* id : {"Bob", "bob", "ärger über alles", " padded "}) {
    const std::string h = HashAccount(id);
    EXPECT_EQ(h.size(), 32u) << id;
    EXPECT_TRUE(isLowerHex(h)) << id;
  }
  EXPECT_NE(HashAccount("Bob"), HashAccount("bob"));
  EXPECT_NE(HashAccount("bob"), HashAccount("bob "));
}

TEST(HashPasswordTest, FreshSaltsAndWellFormedHashes) {
  const PasswordHash a = HashPassword("correct horse");
  const PasswordHash b = HashPassword("correct horse");
  for (const PasswordHash* p : {&a, &b}) {
    ASSERT_EQ(p->salt.size(), 10u);
    for (char c : p->salt) {
      EXPECT_GE(c, 33);
      EXPECT_LE(c, 125);
    }
    ASSERT_EQ(p->hash.size(), 88u);
    EXPECT_EQ(p->hash.substr(86), "==");
    EXPECT_EQ(p->hash.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_="),
              std::string::npos)
        << p->hash;
    EXPECT_TRUE(PasswordValid("correct horse", p->salt, p->hash));
  }
  EXPECT_NE(a.salt, b.salt);
  EXPECT_NE(a.hash, b.hash);
}

TEST(HashPasswordTest, SaltCharactersCoverTheWholeRange) {
  // 93 possible characters; a few thousand draws reach both ends of the range.
  bool low = false, high = false;
  for (int i = 0; i < 2000 && !(low && high); ++i) {
    for (char c : HashPassword("x").salt) {
      low = low || c == 33;
      high = high || c == 125;
    }
  }
  EXPECT_TRUE(low);
  EXPECT_TRUE(high);
}

TEST(PasswordValidTest, KnownVectorAndNearMisses) {
  // SHA-512 of "0123456789" followed by "secret", in URL-safe base64, computed
  // independently with: printf %s 0123456789secret | openssl dgst -sha512 -binary |
  // base64 -w0 | tr +/ -_
  const std::string salt = "0123456789";
  const std::string hash =
      "4-S2za8E_PKpBPoSxPY9aUZSDIg4-ITFxM6T2yprSQ8AFjk8pUfP0XyPnlZoiu2V2LzwfpTDbnwNR2vHzGaY2Q==";
  EXPECT_TRUE(PasswordValid("secret", salt, hash));

  struct Case {
    const char* password;
    std::string salt;
    bool valid;
  } cases[] = {
      {"Secret", salt, false},          {"secret ", salt, false},
      {"secre", salt, false},           {"", salt, false},
      {"secret", "0123456789AB", true},  // only the first 10 salt bytes count
      {"secret", "012345678", false},   {"secret", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PasswordValid(c.password, c.salt, hash), c.valid) << c.password << " / " << c.salt;
  }
  EXPECT_FALSE(PasswordValid("secret", salt, hash.substr(0, 87)));
  EXPECT_FALSE(PasswordValid("secret", salt, ""));
}

TEST(PasswordValidTest, ShortSaltIsZeroPadded) {
  // printf 'abcd\0\0\0\0\0\0pw' | openssl dgst -sha512 -binary | base64 -w0 | tr +/ -_
  const std::string hash =
      "rwdVwCReVzUvMLAy7PmXPXnZgaavVMPmh1EkqtZ_KBrl5PddWpQ9e-M91ZMpN8Mnrhi3lIk9IVDXyfb-uFUKDA==";
  EXPECT_TRUE(PasswordValid("pw", "abcd", hash));
  EXPECT_TRUE(PasswordValid("pw", std::string("abcd\0\0\0\0\0\0", 10), hash));
  EXPECT_FALSE(PasswordValid("pw", "abcde", hash));
}

}  // namespace
}  // namespace morvane::player
