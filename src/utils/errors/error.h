#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace morvane {

// The one error value of the code base: either no error, or an error of some kind with
// the text the operator or player is shown. Operations that can fail return one beside
// their result; nothing expected is thrown, and no result may be dropped unseen. Callers
// tell errors apart by kind (IsBadCredentials() and the like), never by their text.
class [[nodiscard]] Error {
 public:
  // The kinds of error that a caller may need to tell apart.
  enum class Code : std::uint8_t {
    kOk,
    kFailed,          // anything with no kind of its own
    kSystem,          // a failed system call; Errno() holds its errno value
    kBadCredentials,  // no such account, or the wrong password
    kBadPlayerFile,   // the password matched but the file holds no player
    kDuplicateLogin,  // the account is logged in or listed already
    kNoType,          // a record without a type
    kUnknownType,     // a record of a type nobody registered
    kNoStart,         // the world has no start location
  };

  // No error.
  Error() = default;
  // An error with no kind of its own, with the given text.
  explicit Error(std::string text) : Error(Code::kFailed, std::move(text)) {}
  // An error of the given kind and text. `code` is not kOk.
  Error(Code code, std::string text) : text_(std::move(text)), code_(code) {}

  // An error from an errno value: "context: strerror(e)", or just strerror(e) when the
  // context is empty.
  static Error FromErrno(int e, const std::string& context = "");

  bool ok() const { return code_ == Code::kOk; }
  explicit operator bool() const { return !ok(); }
  Code code() const { return code_; }
  // The errno value of a failed system call; 0 for every other kind.
  int Errno() const { return errno_; }

  // A system call failed because the file or directory does not exist.
  bool IsNotFound() const;
  bool IsBadCredentials() const { return code_ == Code::kBadCredentials; }
  bool IsBadPlayerFile() const { return code_ == Code::kBadPlayerFile; }
  bool IsDuplicateLogin() const { return code_ == Code::kDuplicateLogin; }
  bool IsNoType() const { return code_ == Code::kNoType; }
  bool IsUnknownType() const { return code_ == Code::kUnknownType; }
  bool IsNoStart() const { return code_ == Code::kNoStart; }

  // The text shown for the error; also its form under the formatting engine's %s.
  const std::string& String() const { return text_; }

 private:
  std::string text_;
  Code code_ = Code::kOk;
  int errno_ = 0;
};

}  // namespace morvane
