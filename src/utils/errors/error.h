#pragma once

#include <string>
#include <utility>

namespace morvane {

// The one error value of the code base: either no error, or an error with the text the
// operator or player is shown. Operations that can fail return one beside their result;
// nothing expected is thrown.
class Error {
 public:
  // No error.
  Error() = default;
  // An error with the given text.
  explicit Error(std::string text) : text_(std::move(text)), set_(true) {}

  // An error from an errno value: "context: strerror(e)", or just strerror(e) when the
  // context is empty.
  static Error FromErrno(int e, const std::string& context = "");

  bool ok() const { return !set_; }
  explicit operator bool() const { return set_; }
  const std::string& Text() const { return text_; }
  // The text form used by the formatting engine's %s.
  const std::string& String() const { return text_; }

  bool operator==(const Error&) const = default;

 private:
  std::string text_;
  bool set_ = false;
};

}  // namespace morvane
