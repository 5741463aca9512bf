#include "entities/mobile/player/playerfile.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include "entities/mobile/player/player.h"
#include "utils/config/config.h"
#include "utils/log/log.h"
#include "utils/random/random.h"
#include "utils/recordjar/decoder.h"
#include "utils/recordjar/recordjar.h"
#include "utils/recordjar/register.h"
#include "utils/sync/mutex.h"
#include "utils/sync/worldlock.h"
#include "utils/text/format.h"

namespace morvane::player {

const Error BadCredentials(Error::Code::kBadCredentials, "Invalid credentals");
const Error BadPlayerFile(Error::Code::kBadPlayerFile, "Invalid player file");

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

// Whether `account` has the form of a hashed account ID, so that the file it names
// cannot lie outside the players directory.
bool isAccountHash(std::string_view account) {
  return account.size() == 32 &&
         account.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Objects made from player files besides the players themselves. They may have linked
// themselves into the world while loading, so they live for the rest of the run.
sync::Mutex extrasMutex;  // a leaf lock
std::vector<std::unique_ptr<recordjar::Unmarshaler>> extras GUARDED_BY(extrasMutex);

void keep(std::vector<std::unique_ptr<recordjar::Unmarshaler>>& objects) {
  sync::MutexLock lock(extrasMutex);
  for (auto& o : objects) {
    if (o) extras.push_back(std::move(o));
  }
}

// Removes a file when it goes out of scope.
class RemoveOnExit {
 public:
  explicit RemoveOnExit(std::string path) : path_(std::move(path)) {}
  ~RemoveOnExit() { ::unlink(path_.c_str()); }
  RemoveOnExit(const RemoveOnExit&) = delete;
  RemoveOnExit& operator=(const RemoveOnExit&) = delete;

 private:
  std::string path_;
};

// A name in the players directory for a temporary file, unique in this process; it does
// not end in ".mrj", so it can never be taken for a player file.
std::string temporaryPath(const std::string& dir, std::string_view account) {
  static std::atomic<std::uint64_t> counter{0};
  return dir + "." + std::string(account) + "." + std::to_string(::getpid()) + "." +
         std::to_string(counter.fetch_add(1)) + ".tmp";
}

// The error of the failed call that just returned, named by `verb` and `path`. errno is
// read before anything else can change it.
Error lastError(std::string_view verb, const std::string& path) {
  const int e = errno;
  return Error::FromErrno(e, std::string(verb) + " " + path);
}

// Creates `target` exclusively, with the permission bits 0660, and writes `record` to
// it, made durable; errors name `path`, the player file. After a failure `target` is
// gone again.
Error writeNew(const std::string& target, const std::string& path,
               const recordjar::Record& record) {
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0660);
  if (fd < 0) return lastError("create", path);
  Error err;
  {
    recordjar::FdSink sink(fd, path);
    err = recordjar::Write(sink, recordjar::RecordJar{record});
  }
  if (!err && ::fsync(fd) != 0) err = lastError("write", path);
  if (::close(fd) != 0 && !err) err = lastError("write", path);
  if (err) ::unlink(target.c_str());
  return err;
}

// Whether link failed because the file system makes no hard links.
bool noHardLinks(int e) { return e == EPERM || e == EOPNOTSUPP || e == ENOTSUP; }
// Whether renameat2 failed because the system or the file system cannot rename without
// replacing.
bool noExclusiveRename(int e) { return e == EINVAL || e == ENOSYS || e == EOPNOTSUPP; }

}  // namespace

recordjar::Record NewPlayerRecord(std::string_view account, const PasswordHash& password,
                                  std::string_view name, std::string_view gender,
                                  std::chrono::system_clock::time_point created) {
  recordjar::Record record;
  recordjar::Encoder e(record);
  e.Keyword("type", "player");
  e.Keyword("ref", "player");
  e.String(kAccountField, account);
  e.String(kPasswordField, password.hash);
  e.String(kSaltField, password.salt);
  e.String("name", name);
  e.Keyword(kGenderField, gender);
  e.Time(kCreatedField, created);
  return record;
}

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

std::string PlayersDirectory() { return config::DataDir() + "players/"; }

Error CheckPlayersDirectory(std::string_view dataDir) {
  const std::string dir = std::string(dataDir) + "players/";
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return Error::FromErrno(errno, "stat " + dir);
  if (!S_ISDIR(st.st_mode)) return Error::FromErrno(ENOTDIR, "stat " + dir);
  // Creating a file takes write and search permission on the directory.
  if (::access(dir.c_str(), W_OK | X_OK) != 0) return Error::FromErrno(errno, "access " + dir);
  return Error();
}

std::string PlayerFilePath(std::string_view account) {
  return PlayersDirectory() + std::string(account) + ".mrj";
}

namespace {

// Load, with the password check when `password` is given.
std::pair<std::unique_ptr<Player>, Error> load(std::string_view account,
                                               const std::string_view* password) {
  // Checked in the sanitizer and debug builds: a call to the disk under a lock of the world
  // would hold up everybody waiting for it.
  assert(sync::WorldLock::Held() == 0);
  if (!isAccountHash(account)) return {nullptr, BadCredentials};
  const std::string path = PlayerFilePath(account);
  recordjar::RecordJar jar;
  {
    recordjar::InputFile in;
    if (in.Open(path)) return {nullptr, BadCredentials};
    recordjar::ReadResult read = recordjar::Read(in);
    if (read.err) {
      MLOG("Error loading player: %s", read.err);
      return {nullptr, BadPlayerFile};
    }
    jar = std::move(read.jar);
  }  // the file is closed here, on every path
  // A file without any record is damaged: there is no password to check it against.
  if (jar.empty()) {
    MLOG("Error loading player: %s", recordjar::Listing(jar));
    return {nullptr, BadPlayerFile};
  }

  std::string hash;
  {
    const recordjar::Decoder d(jar.front());
    // A hash written over several lines reads back with a space at each join.
    hash = d.String(kPasswordField);
    std::erase(hash, ' ');
    if (password != nullptr && !PasswordValid(*password, d.String(kSaltField), hash)) {
      return {nullptr, BadCredentials};
    }
  }

  recordjar::Loaded loaded = recordjar::UnmarshalJar(jar);
  std::unique_ptr<Player> player;
  if (auto found = loaded.refs.find("PLAYER");
      found != loaded.refs.end() && dynamic_cast<Player*>(found->second) != nullptr) {
    std::unique_ptr<recordjar::Unmarshaler> taken = loaded.Take("PLAYER");
    player.reset(dynamic_cast<Player*>(taken.release()));
  }
  keep(loaded.objects);
  if (!player) {
    MLOG("Error loading player: %s", recordjar::Listing(jar));
    return {nullptr, BadPlayerFile};
  }
  return {std::move(player), Error()};
}

}  // namespace

std::pair<std::unique_ptr<Player>, Error> Load(std::string_view account,
                                               std::string_view password) {
  return load(account, &password);
}

std::pair<std::unique_ptr<Player>, Error> Reload(std::string_view account) {
  return load(account, nullptr);
}

namespace {

// A temporary file younger than this, of a process that runs, may still be written: a
// server still ending while a new one starts can be in the middle of an account creation.
constexpr auto kTemporaryAge = std::chrono::minutes(10);

// Whether the temporary file `name` (as temporaryPath makes it) at `path` may belong to a
// Save in progress in another process that is running.
bool mayBeWritten(const std::string& name, const std::filesystem::path& path) {
  // ".ACCOUNT.PID.N.tmp": the process id is the second field.
  const std::size_t first = name.find('.', 1);
  if (first == std::string::npos) return false;
  const std::size_t second = name.find('.', first + 1);
  if (second == std::string::npos) return false;
  const std::string_view digits = std::string_view(name).substr(first + 1, second - first - 1);
  pid_t pid = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (ec != std::errc() || end != digits.data() + digits.size() || pid <= 0) return false;
  // This process has saved nothing yet: one of its own number is of an image it replaced.
  if (pid == ::getpid()) return false;
  if (::kill(pid, 0) != 0 && errno != EPERM) return false;
  std::error_code err;
  const auto written = std::filesystem::last_write_time(path, err);
  if (err) return false;
  return std::filesystem::file_time_type::clock::now() - written < kTemporaryAge;
}

}  // namespace

void RemoveTemporaries() {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (fs::directory_iterator it(PlayersDirectory(), ec), end; !ec && it != end; it.increment(ec)) {
    // The names temporaryPath makes: a dot, the account, the process, a number, ".tmp".
    const std::string name = it->path().filename().string();
    if (!name.starts_with('.') || !name.ends_with(".tmp")) continue;
    if (mayBeWritten(name, it->path())) continue;
    std::error_code removed;
    if (fs::remove(it->path(), removed)) {
      MLOG("Removed temporary file left by an interrupted account creation: %s",
           it->path().string());
    } else if (removed) {
      MLOG("Error removing temporary file %s: %s", it->path().string(), removed.message());
    }
  }
}

Error Save(const recordjar::Encoder& e) {
  // Checked in the sanitizer and debug builds: a call to the disk under a lock of the world
  // would hold up everybody waiting for it.
  assert(sync::WorldLock::Held() == 0);
  recordjar::Record& record = e.record();
  const std::string account = recordjar::Decoder(record).String(kAccountField);
  if (!isAccountHash(account)) return Error("Invalid account in player record");
  const std::string dir = PlayersDirectory();
  const std::string path = PlayerFilePath(account);

  // The record is written to a temporary file first, so that a failure while writing
  // never leaves a partial player file that would block the account for good.
  const std::string temporary = temporaryPath(dir, account);
  if (Error err = writeNew(temporary, path, record)) return err;
  {
    // The temporary name goes on every path: after success the file lives on under its
    // final name.
    RemoveOnExit cleanup(temporary);
    // link fails when the final name exists: the exclusive creation of the player file.
    if (::link(temporary.c_str(), path.c_str()) != 0) {
      const int linkErrno = errno;
      if (!noHardLinks(linkErrno)) return Error::FromErrno(linkErrno, "create " + path);
      // Without hard links the whole file is moved to the final name, which must not
      // exist: it appears whole or not at all, as a link would make it.
      if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
        const int renameErrno = errno;
        if (!noExclusiveRename(renameErrno)) {
          return Error::FromErrno(renameErrno, "create " + path);
        }
        // With neither, the final name itself is created exclusively and written; a
        // failure part-way removes it again.
        if (Error err = writeNew(path, path, record)) return err;
      }
    }
  }
  // The new name is made durable too; a failure here loses nothing that is not on disk.
  if (const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return Error();
}

namespace {

// The directory made durable after a name in it changed; a failure loses nothing that is
// not on disk already.
void syncDirectory(const std::string& dir) {
  if (const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
}

// The records of the player file of `account` once `password` matches it.
std::pair<recordjar::RecordJar, Error> readChecked(std::string_view account,
                                                   std::string_view password) {
  // Checked in the sanitizer and debug builds: a call to the disk under a lock of the world
  // would hold up everybody waiting for it.
  assert(sync::WorldLock::Held() == 0);
  if (!isAccountHash(account)) return {{}, BadCredentials};
  recordjar::InputFile in;
  if (in.Open(PlayerFilePath(account))) return {{}, BadCredentials};
  recordjar::ReadResult read = recordjar::Read(in);
  if (read.err || read.jar.empty()) return {{}, BadPlayerFile};
  const recordjar::Decoder d(read.jar.front());
  std::string hash = d.String(kPasswordField);
  std::erase(hash, ' ');
  if (!PasswordValid(password, d.String(kSaltField), hash)) return {{}, BadCredentials};
  return {std::move(read.jar), Error()};
}

}  // namespace

Error CheckPassword(std::string_view account, std::string_view password) {
  return readChecked(account, password).second;
}

Error ChangePassword(std::string_view account, std::string_view password, std::string_view fresh) {
  auto [jar, err] = readChecked(account, password);
  if (err) return err;
  const PasswordHash hashed = HashPassword(fresh);
  recordjar::Encoder e(jar.front());
  e.String(kPasswordField, hashed.hash);
  e.String(kSaltField, hashed.salt);

  const std::string dir = PlayersDirectory();
  const std::string path = PlayerFilePath(account);
  const std::string temporary = temporaryPath(dir, account);
  if (Error werr = writeNew(temporary, path, jar.front())) return werr;
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    Error rerr = lastError("rename", path);
    ::unlink(temporary.c_str());
    return rerr;
  }
  syncDirectory(dir);
  return Error();
}

Error Delete(std::string_view account, std::string_view password) {
  if (Error err = readChecked(account, password).second) return err;
  const std::string path = PlayerFilePath(account);
  if (::unlink(path.c_str()) != 0) return lastError("remove", path);
  syncDirectory(PlayersDirectory());
  return Error();
}

}  // namespace morvane::player
