/*
 * Expands printf-style formats and quotes text. Format scans the format string once from left to
 * right, copies literal stretches and parses each directive into flags, width and precision. It
 * then hands the next unused argument to appendArg, which chooses the text by verb and, when the
 * types suit, sends it through pad for the width. Mistakes in a format end up as "%!" markers in
 * the result, so the rest of the message still comes out.
 */
#include "utils/text/format.h"

#include <charconv>

#include "utils/text/unicode.h"

namespace morvane::text {

namespace {

struct Directive {
  bool minus = false;
  bool plus = false;
  bool zero = false;
  bool space = false;
  bool sharp = false;
  int width = -1;
  int precision = -1;
};

// Measures `body` in code points, not bytes: "é" is two bytes but gets two blanks at width 3. A
// body that is already wide enough is never cut. `minus` is tested before `zero`, so "%-05d" pads
// with blanks on the right.
void pad(std::string& out, std::string_view body, const Directive& dir, bool numeric) {
  if (dir.width <= 0) {  // no width: nothing to count (the common case)
    out.append(body);
    return;
  }
  const auto n = static_cast<int>(CodePointCount(body));
  if (dir.width <= n) {
    out.append(body);
    return;
  }
  const auto fill = static_cast<std::size_t>(dir.width - n);
  if (dir.minus) {
    out.append(body);
    out.append(fill, ' ');
  } else if (dir.zero && numeric) {
    // Zeros go between the sign and the digits.
    std::size_t signLen = (!body.empty() && (body[0] == '-' || body[0] == '+' || body[0] == ' '));
    // With width 4, "-5" is written as "-", "00", "5", giving "-005" and not "00-5".
    out.append(body.substr(0, signLen));
    out.append(fill, '0');
    out.append(body.substr(signLen));
  } else {
    out.append(fill, ' ');
    out.append(body);
  }
}

std::string decimal(const Arg& a, const Directive& dir) {
  // The longest 64-bit values take 20 characters, sign included, so to_chars always has room and
  // its error code needs no check.
  char buf[24];
  std::string s;
  if (a.IsSigned()) {
    auto r = std::to_chars(buf, buf + sizeof buf, a.AsSigned());
    s.assign(buf, r.ptr);
    // Zero counts as positive here and prints "+0" under the plus flag. When both flags are given,
    // plus wins over space.
    if (a.AsSigned() >= 0) {
      if (dir.plus)
        s.insert(0, "+");
      else if (dir.space)
        s.insert(0, " ");
    }
  } else {
    auto r = std::to_chars(buf, buf + sizeof buf, a.AsUnsigned());
    s.assign(buf, r.ptr);
    if (dir.plus)
      s.insert(0, "+");
    else if (dir.space)
      s.insert(0, " ");
  }
  return s;
}

// The marker for an argument that does not suit its verb: %!d(string=abc).
std::string badVerb(char verb, const Arg& a) {
  std::string s = "%!";
  s.push_back(verb);
  s.push_back('(');
  if (a.IsText()) {
    s += "string=" + a.AsText();
  } else {
    s += a.IsSigned() ? "int=" : "uint=";
    // An empty Directive keeps the flags of the failed directive out of the marker.
    s += decimal(a, Directive{});
  }
  s.push_back(')');
  return s;
}

void appendArg(std::string& out, char verb, const Arg& a, const Directive& dir) {
  switch (verb) {
    case 's':
    case 'v':
      if (a.IsText()) {
        std::string_view t = a.AsText();
        if (dir.precision >= 0) {
          // Precision truncates to that many code points.
          std::size_t i = 0;
          // Steps over whole code points so that a character is never cut in half: "%.2s" of "añb"
          // keeps the three bytes of "añ". An invalid byte counts as one step.
          for (int n = 0; n < dir.precision && i < t.size(); ++n) {
            std::size_t len;
            DecodeRune(t.substr(i), len);
            i += len;
          }
          t = t.substr(0, i);
        }
        pad(out, t, dir, false);
      } else {
        // Precision plays no part for integers: "%.2d" prints 1234 in full.
        pad(out, decimal(a, dir), dir, true);
      }
      return;
    case 'd':
      if (a.IsText()) {
        out += badVerb(verb, a);
      } else {
        pad(out, decimal(a, dir), dir, true);
      }
      return;
    case 'q':
      if (a.IsText()) {
        pad(out, Quote(a.AsText()), dir, false);
      } else {
        // Markers bypass pad, so a width does not apply to them.
        out += badVerb(verb, a);
      }
      return;
    default:
      out += badVerb(verb, a);
  }
}

}  // namespace

std::string Format(std::string_view format, std::span<const Arg> args) {
  std::string out;
  out.reserve(format.size() + 16 * args.size());
  std::size_t next = 0;
  std::size_t i = 0;
  while (i < format.size()) {
    const std::size_t pct = format.find('%', i);
    if (pct == std::string_view::npos) {
      out.append(format.substr(i));
      break;
    }
    out.append(format.substr(i, pct - i));
    i = pct + 1;
    Directive dir;
    for (; i < format.size(); ++i) {
      const char c = format[i];
      if (c == '-')
        dir.minus = true;
      else if (c == '+')
        dir.plus = true;
      else if (c == '0')
        dir.zero = true;
      else if (c == ' ')
        dir.space = true;
      else if (c == '#')
        dir.sharp = true;
      else
        break;
    }
    // Reads digits at `i` and leaves `into` alone if there are none, so a missing width stays -1.
    // Once `n` reaches 100000, further digits are consumed but ignored; the result is at most
    // 999999 and cannot overflow.
    auto number = [&](int& into) {
      int n = 0;
      bool any = false;
      while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
        if (n < 100000) n = n * 10 + (format[i] - '0');
        any = true;
        ++i;
      }
      if (any) into = n;
    };
    number(dir.width);
    if (i < format.size() && format[i] == '.') {
      ++i;
      // A point without digits means precision 0, so "%.s" prints no text.
      dir.precision = 0;
      number(dir.precision);
    }
    if (i >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    const char verb = format[i++];
    // Takes no argument, and drops any flags or width parsed before it.
    if (verb == '%') {
      out.push_back('%');
      continue;
    }
    if (next >= args.size()) {
      out += "%!";
      out.push_back(verb);
      out += "(MISSING)";
      continue;
    }
    appendArg(out, verb, args[next++], dir);
  }
  if (next < args.size()) {
    out += "%!(EXTRA ";
    for (std::size_t k = next; k < args.size(); ++k) {
      if (k > next) out += ", ";
      const Arg& a = args[k];
      if (a.IsText())
        out += "string=" + a.AsText();
      else
        out += (a.IsSigned() ? "int=" : "uint=") + decimal(a, Directive{});
    }
    out += ")";
  }
  return out;
}

std::string Quote(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t len;
    const char32_t cp = DecodeRune(s.substr(i), len);
    // The length tells an invalid byte from a genuine U+FFFD in the text, which decodes to the
    // same value but takes three bytes and is copied as it is.
    if (cp == kReplacement && len == 1) {
      const auto b = static_cast<unsigned char>(s[i]);
      out += "\\x";
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
    } else if (cp == '"' || cp == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(cp));
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\t') {
      out += "\\t";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (cp < 0x20 || cp == 0x7F) {
      out += "\\x";
      out.push_back(kHex[cp >> 4]);
      out.push_back(kHex[cp & 15]);
    } else if (cp >= 0x80 && cp < 0xA0) {
      out += "\\u00";
      out.push_back(kHex[cp >> 4]);
      out.push_back(kHex[cp & 15]);
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  out.push_back('"');
  return out;
}

}  // namespace morvane::text
