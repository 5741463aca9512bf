#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace morvane::text {

// One argument of a printf-style message: a text or an integer. Values with a text form
// (anything with a String() member, such as Error) are taken as that text.
class Arg {
 public:
  Arg(std::string s) : v_(std::move(s)) {}
  Arg(std::string_view s) : v_(std::string(s)) {}
  Arg(const char* s) : v_(std::string(s ? s : "")) {}
  template <std::signed_integral I>
    requires(!std::same_as<I, char>)
  Arg(I i) : v_(static_cast<std::int64_t>(i)) {}
  template <std::unsigned_integral U>
    requires(!std::same_as<U, bool> && !std::same_as<U, char>)
  Arg(U u) : v_(static_cast<std::uint64_t>(u)) {}
  template <class T>
    requires requires(const T& t) {
      { t.String() } -> std::convertible_to<std::string>;
    }
  Arg(const T& t) : v_(std::string(t.String())) {}

  bool IsText() const { return std::holds_alternative<std::string>(v_); }
  bool IsSigned() const { return std::holds_alternative<std::int64_t>(v_); }
  bool IsUnsigned() const { return std::holds_alternative<std::uint64_t>(v_); }
  const std::string& AsText() const { return std::get<std::string>(v_); }
  std::int64_t AsSigned() const { return std::get<std::int64_t>(v_); }
  std::uint64_t AsUnsigned() const { return std::get<std::uint64_t>(v_); }

 private:
  std::variant<std::string, std::int64_t, std::uint64_t> v_;
};

using Args = std::vector<Arg>;

// Formats `format` printf-style with `args`. Verbs: %s (text, or an integer in decimal),
// %v (as %s), %d (integer), %q (text quoted with escapes), %%; flags '-', '+', '0', ' ';
// a width; a precision for texts. Widths count code points. A missing argument prints
// "%!v(MISSING)", surplus ones "%!(EXTRA ...)", a wrong type "%!d(string=...)": never a
// crash. Safe to call from any thread.
std::string Format(std::string_view format, std::span<const Arg> args);
inline std::string Format(std::string_view format, std::initializer_list<Arg> args) {
  return Format(format, std::span<const Arg>(args.begin(), args.size()));
}

// The quoted form printed by %q: the text between double quotes, with double quotes,
// backslashes and control characters escaped by a backslash (\n, \t, \x1b, \u0085 ...).
// Bytes that are not valid UTF-8 are written as \xNN.
std::string Quote(std::string_view s);

}  // namespace morvane::text
