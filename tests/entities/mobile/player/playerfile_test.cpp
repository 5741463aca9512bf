/*
 * Checks account and password hashing by itself, then saves, loads and cleans up player files in a
 * real directory. HashAccount links the two: an account's hash names the file and is what Load is
 * given along with the plain password. Tests go through Save or put hand-made text in the same
 * place for Load to meet. Results are read from the returned error, the directory's contents and
 * the captured log.
 */
#include "entities/mobile/player/playerfile.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "entities/mobile/player/player.h"
#include "entities/mobile/player/player_fixture.h"
#include "server/init.h"
#include "support/world_fixture.h"
#include "utils/config/config.h"
#include "utils/recordjar/encoder.h"
#include "utils/recordjar/recordjar.h"

namespace morvane::player {
namespace {

bool isLowerHex(const std::string& s) {
  return s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(HashAccountTest, KnownDigestsAndCaseSensitivity) {
  // RFC 1321 test vectors.
  EXPECT_EQ(HashAccount(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(HashAccount("abc"), "900150983cd24fb0d6963f7d28e17f72");
  // Ids are hashed as given, without folding case or trimming, so "bob" and "bob " are two
  // accounts. Any length gives 16 bytes, hence 32 hex digits.
  for (const char* id : {"Bob", "bob", "ärger über alles", " padded "}) {
    const std::string h = HashAccount(id);
    EXPECT_EQ(h.size(), 32u) << id;
    EXPECT_TRUE(isLowerHex(h)) << id;
  }
  EXPECT_NE(HashAccount("Bob"), HashAccount("bob"));
  EXPECT_NE(HashAccount("bob"), HashAccount("bob "));
}

// Hashing one password twice gives unlike results, so a stored hash cannot be checked by calling
// HashPassword again; PasswordValid needs the salt stored with it.
TEST(HashPasswordTest, FreshSaltsAndWellFormedHashes) {
  const PasswordHash a = HashPassword("correct horse");
  const PasswordHash b = HashPassword("correct horse");
  for (const PasswordHash* p : {&a, &b}) {
    ASSERT_EQ(p->salt.size(), 10u);
    for (char c : p->salt) {
      EXPECT_GE(c, 33);
      EXPECT_LE(c, 125);
    }
    // SHA-512 gives 64 bytes. Base64 turns 3 bytes into 4 characters: 63 bytes make 84, and the
    // last byte makes 2 more plus "==", 88 in all.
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
  // Each hash gives 10 salt characters, so up to 20000 are drawn; the loop stops once both ends
  // were seen.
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
  // The nine-byte salt "012345678" fails because its tenth byte counts as zero, not as '9', while
  // "0123456789AB" is cut back to the ten bytes that were hashed.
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
  // Without the length of 10 the string would end at its first zero byte and repeat the case
  // above. The "e" below takes the place of the first padding zero.
  EXPECT_TRUE(PasswordValid("pw", std::string("abcd\0\0\0\0\0\0", 10), hash));
  EXPECT_FALSE(PasswordValid("pw", "abcde", hash));
}

namespace fs = std::filesystem;

// A data directory of its own for each test, with a players directory in it.
class PlayerFileTest : public ::testing::Test {
 protected:
  // The process id and test name keep tests that run at once in separate directories. A failed
  // ASSERT here skips the test body, so no test touches players in another data directory.
  void SetUp() override {
    server::Initialise();
    dir_ = test::UseDataDir("morvane-players-" + std::to_string(::getpid()) + "-" +
                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    ASSERT_EQ(config::DataDir(), dir_.string() + "/");
  }
  void TearDown() override { test::DropDataDir(dir_); }

  static Error save(recordjar::Record r) { return Save(recordjar::Encoder(r)); }

  fs::path file(const std::string& id) const {
    return dir_ / "players" / (HashAccount(id) + ".mrj");
  }
  // Counts dot files too, so a leftover temporary file, whose name starts with a dot, shows up
  // here.
  std::size_t entries() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_ / "players"), {}));
  }
  void write(const std::string& id, const std::string& content) const {
    std::ofstream(file(id), std::ios::binary) << content;
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path dir_;
};

TEST_F(PlayerFileTest, SavedPlayersLoadWithTheirPassword) {
  ASSERT_TRUE(save(test::PlayerRecord("ann@example.com", "sesame-open", "Ann")).ok());
  ASSERT_TRUE(fs::exists(file("ann@example.com")));
  EXPECT_EQ(entries(), 1u);  // no temporary file left
  struct stat st {};
  ASSERT_EQ(::stat(file("ann@example.com").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0007, 0u);
  EXPECT_EQ(st.st_mode & 0600, 0600u);

  const recordjar::ReadResult back = recordjar::ReadString(read(file("ann@example.com")));
  ASSERT_EQ(back.jar.size(), 1u);
  EXPECT_EQ(back.jar[0].size(), 8u);
  EXPECT_EQ(back.jar[0].at("account"), HashAccount("ann@example.com"));

  morvane::test::LogCapture log;
  auto [first, err1] = Load(HashAccount("ann@example.com"), "sesame-open");
  // A player file without free text or aliases is normal: nothing about them is logged.
  for (const std::string& line : log.Messages()) {
    EXPECT_EQ(line.find("not found"), std::string::npos) << line;
  }
  // Each Load builds a new player with its own identifier, even for one account, and places it
  // nowhere. It does not refuse an account that was loaded before.
  auto [second, err2] = Load(HashAccount("ann@example.com"), "sesame-open");
  ASSERT_TRUE(err1.ok()) << err1.String();
  ASSERT_TRUE(err2.ok()) << err2.String();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->Name(), "Ann");
  EXPECT_EQ(first->Account(), HashAccount("ann@example.com"));
  EXPECT_EQ(first->Locate(), nullptr);
  EXPECT_TRUE(first->List().empty());
  EXPECT_NE(first->UniqueId(), second->UniqueId());
}

TEST_F(PlayerFileTest, SaveNeverReplacesAnExistingFile) {
  ASSERT_TRUE(save(test::PlayerRecord("bob@example.com", "first-password", "Bob")).ok());
  const std::string before = read(file("bob@example.com"));
  const Error err = save(test::PlayerRecord("bob@example.com", "second-password", "Mallory"));
  EXPECT_EQ(err.Errno(), EEXIST) << err.String();
  EXPECT_EQ(read(file("bob@example.com")), before);
  EXPECT_EQ(entries(), 1u);

  // Connections creating one account at once end with one file: one Save succeeds.
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  // i is captured by value because the loop goes on changing it; ok is shared, atomic and read
  // only after the joins. The two entries at the end are Bob's file and the racer's, so the seven
  // Saves that failed left no temporary file.
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&ok, i] {
      if (save(test::PlayerRecord("race@example.com", "password-" + std::to_string(i), "Racer"))
              .ok())
        ++ok;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 1);
  EXPECT_EQ(entries(), 2u);
}

// A wrong password, an empty one, an unknown account and a text that is no hash all give the same
// error and a null player, and the log stays empty, so neither tells which case it was.
TEST_F(PlayerFileTest, BadCredentialsTellNothingApart) {
  ASSERT_TRUE(save(test::PlayerRecord("cat@example.com", "whiskers-42", "Cat")).ok());
  morvane::test::LogCapture log;
  struct Case {
    std::string account;
    const char* password;
  } cases[] = {
      {HashAccount("cat@example.com"), "Whiskers-42"},
      {HashAccount("cat@example.com"), "whiskers-42 "},
      {HashAccount("cat@example.com"), ""},
      {HashAccount("nobody@example.com"), "whiskers-42"},
      {"../config", "whiskers-42"},  // not a hash: names no file at all
  };
  for (const Case& c : cases) {
    auto [p, err] = Load(c.account, c.password);
    EXPECT_EQ(p, nullptr);
    EXPECT_TRUE(err.IsBadCredentials()) << c.account << " / " << c.password;
  }
  EXPECT_EQ(BadCredentials.String(), "Invalid credentals");
  EXPECT_TRUE(log.Messages().empty());
}

// The 88 characters of the hash are cut into 40 and 48, the second part on an indented line of its
// own. The line break and the indent must not count as part of the hash.
TEST_F(PlayerFileTest, HashSplitOverTwoLinesStillValidates) {
  const PasswordHash h = HashPassword("split-password");
  write("dan@example.com",
        "Type: player\nRef: player\nName: Dan\nAccount: " + HashAccount("dan@example.com") +
            "\nSalt: " + h.salt + "\nPassword: " + h.hash.substr(0, 40) + "\n          " +
            h.hash.substr(40) + "\n%%\n");
  auto [p, err] = Load(HashAccount("dan@example.com"), "split-password");
  ASSERT_TRUE(err.ok()) << err.String();
  EXPECT_EQ(p->Name(), "Dan");
}

// The password is right in every case, so the error is about the file, not the credentials. A new
// LogCapture for each case keeps one case's log lines from counting for the next.
TEST_F(PlayerFileTest, FilesWithoutAPlayerAreDamaged) {
  const PasswordHash h = HashPassword("right-password");
  const std::string fields = "Account: " + HashAccount("eve@example.com") + "\nSalt: " + h.salt +
                             "\nPassword: " + h.hash + "\nName: Eve\n";
  const std::string cases[] = {
      "Type: player\nRef: other\n" + fields,  // no player under PLAYER
      "Type: thing\nRef: player\n" + fields,  // another kind under PLAYER
      "Ref: player\n" + fields,               // no type at all
  };
  for (const std::string& content : cases) {
    write("eve@example.com", content);
    morvane::test::LogCapture log;
    auto [p, err] = Load(HashAccount("eve@example.com"), "right-password");
    EXPECT_EQ(p, nullptr);
    EXPECT_TRUE(err.IsBadPlayerFile()) << content;
    bool logged = false;
    for (const std::string& m : log.Messages()) {
      logged = logged || m.rfind("Error loading player: ", 0) == 0;
      // The listing masks the secrets.
      EXPECT_EQ(m.find(h.hash), std::string::npos) << m;
      EXPECT_EQ(m.find(h.salt), std::string::npos) << m;
      EXPECT_EQ(m.find(HashAccount("eve@example.com")), std::string::npos) << m;
    }
    EXPECT_TRUE(logged) << content;
  }
  EXPECT_EQ(BadPlayerFile.String(), "Invalid player file");
}

TEST_F(PlayerFileTest, UnreadableFilesAreDamagedNotFatal) {
  // A file without records and a directory in place of the file: no password to check.
  write("fay@example.com", "");
  auto [p1, err1] = Load(HashAccount("fay@example.com"), "whatever");
  EXPECT_TRUE(err1.IsBadPlayerFile());
  fs::remove(file("fay@example.com"));
  fs::create_directory(file("fay@example.com"));
  auto [p2, err2] = Load(HashAccount("fay@example.com"), "whatever");
  EXPECT_TRUE(err2.IsBadPlayerFile());
  EXPECT_EQ(p1, nullptr);
  EXPECT_EQ(p2, nullptr);
}

TEST_F(PlayerFileTest, FailedWriteLeavesNoFileAndTheAccountFree) {
  // A file size limit far below a player record makes the write fail half-way, as a full
  // disk would. The signal for an oversized write is ignored, so the write reports it.
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // Only the soft limit is lowered; the hard limit stays, so the soft one can be raised again. The
  // account's 32 characters and the hash's 88 make 120, so a record cannot fit in 100 bytes.
  rlimit small = old;
  small.rlim_cur = 100;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const Error err = save(test::PlayerRecord("gil@example.com", "a fine password", "Gil"));
  // The limit holds for the whole process, so it is lifted before the results are checked. The
  // signal is restored after it, because its default action ends the process.
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
  std::signal(SIGXFSZ, previous);

  EXPECT_EQ(err.Errno(), EFBIG) << err.String();
  EXPECT_FALSE(fs::exists(file("gil@example.com")));
  EXPECT_EQ(entries(), 0u);
  EXPECT_TRUE(save(test::PlayerRecord("gil@example.com", "a fine password", "Gil")).ok());
  auto [p, loadErr] = Load(HashAccount("gil@example.com"), "a fine password");
  EXPECT_TRUE(loadErr.ok()) << loadErr.String();
}

// Start-up removes only the temporary files no running process can still be writing: a
// server ending while a new one starts may be creating an account.
TEST_F(PlayerFileTest, StartUpRemovesOnlyTemporariesNoWriterCanOwn) {
  const std::string account = HashAccount("tmp@example.com");
  // The writer's process id stands between the account hash and a 0 in a temporary file's name,
  // which is how the clean-up can tell whose file it is.
  const auto name = [&](long pid) { return "." + account + "." + std::to_string(pid) + ".0.tmp"; };
  struct Case {
    std::string file;
    bool old;
    bool kept;
  };
  // The added "x.tmp" keeps the second name apart from the first while it still ends in .tmp.
  // 4194305 is one more than 4194304, the highest limit Linux allows for process ids. The last
  // name holds no process id, so no writer can be found for it.
  const Case cases[] = {
      {name(::getppid()), false, true},            // a running process, written just now
      {name(::getppid()) + "x.tmp", true, false},  // the same process, but long ago
      {name(4194305), false, false},               // a number no process can have
      {name(::getpid()), false, false},            // this process's number: an image it replaced
      {".junk.tmp", false, false},
  };
  for (const Case& c : cases) {
    const fs::path p = dir_ / "players" / c.file;
    std::ofstream(p) << "%%\n";
    // Set after the stream has closed, since writing would renew the time. An hour is too old even
    // though the named process still runs.
    if (c.old) fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(1));
  }
  morvane::test::LogCapture quiet;
  RemoveTemporaries();
  for (const Case& c : cases) {
    EXPECT_EQ(fs::exists(dir_ / "players" / c.file), c.kept) << c.file;
  }
}

// Goes through three states: the directory present, missing, and replaced by a plain file, which
// is an error of its own. The plain file is removed again so that Save meets a missing directory.
// Save reports that as not found, while Load answers as for an unknown account.
TEST_F(PlayerFileTest, MissingPlayersDirectory) {
  EXPECT_TRUE(CheckPlayersDirectory(config::DataDir()).ok());
  fs::remove_all(dir_ / "players");
  EXPECT_TRUE(CheckPlayersDirectory(config::DataDir()).IsNotFound())
      << CheckPlayersDirectory(config::DataDir()).String();
  std::ofstream(dir_ / "players") << "not a directory";
  EXPECT_NE(CheckPlayersDirectory(config::DataDir()).String().find("Not a directory"),
            std::string::npos)
      << CheckPlayersDirectory(config::DataDir()).String();
  fs::remove(dir_ / "players");
  const Error err = save(test::PlayerRecord("hal@example.com", "a fine password", "Hal"));
  EXPECT_TRUE(err.IsNotFound()) << err.String();
  EXPECT_TRUE(Load(HashAccount("hal@example.com"), "a fine password").second.IsBadCredentials());
}

}  // namespace
}  // namespace morvane::player
