/*
 * Decodes, encodes, classifies and transforms UTF-8 text one code point at a time. The scanning
 * functions share one pattern: DecodeRune reports a code point and its byte length, and the caller
 * advances by that length. As the length is at least one even for invalid input, these loops
 * always end. Many paths handle ASCII bytes directly, without decoding or a utf8proc lookup.
 */
#include "utils/text/unicode.h"

#include <utf8proc.h>

namespace morvane::text {

char32_t DecodeRune(std::string_view s, std::size_t& len) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) {
    len = 1;
    return b0;
  }
  std::size_t need;
  char32_t cp;
  char32_t min;
  // The first byte fixes the length. 0x80 to 0xBF only continue a sequence, 0xC0 and 0xC1 could
  // only start overlong forms, and bytes above 0xF4 would pass U+10FFFF; all of these fall through
  // to the invalid case.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    len = 1;
    return kReplacement;
  }
  // Must come before the loop, which reads `need` bytes without checking the size again.
  if (s.size() < need) {
    len = 1;
    return kReplacement;
  }
  for (std::size_t i = 1; i < need; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) {
      len = 1;
      return kReplacement;
    }
    // Each continuation byte adds six bits: for "é" (C3 A9), 0x03 shifted left by six, with 0x29
    // added, gives 0xE9.
    cp = (cp << 6) | (b & 0x3F);
  }
  // Well-shaped sequences can still be invalid: E0 80 80 is an overlong zero, ED A0 80 is the
  // surrogate 0xD800, and F4 90 80 80 is 0x110000, past the last code point.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    len = 1;
    return kReplacement;
  }
  len = need;
  return cp;
}

// Does not check `cp`: the caller must pass a valid code point. The leading byte takes the top
// bits and each later byte six more, so U+20AC becomes E2 82 AC.
void AppendRune(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool IsWhiteSpace(char32_t cp) {
  switch (cp) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

bool IsLetter(char32_t cp) {
  // Setting bit 0x20 folds upper case onto lower case. The neighbours stay outside the range: '@'
  // becomes 0x60, just below 'a', and '[' becomes 0x7B, just above 'z'.
  if (cp < 0x80) return (cp | 0x20) >= 'a' && (cp | 0x20) <= 'z';
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
      return true;
    default:
      return false;
  }
}

bool IsDigit(char32_t cp) {
  if (cp < 0x80) return cp >= '0' && cp <= '9';
  return utf8proc_category(static_cast<utf8proc_int32_t>(cp)) == UTF8PROC_CATEGORY_ND;
}

namespace {

// Byte length of the white space that ends `s`, stepping back over whole code points.
std::size_t trailingSpace(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    // Find the start of the code point that ends at `end`.
    std::size_t start = end - 1;
    // Steps back over continuation bytes, at most to the fourth byte from the end, the longest a
    // sequence can be.
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
      --start;
    std::size_t len;
    const char32_t cp = DecodeRune(s.substr(start), len);
    if (start + len != end) {
      // The last byte is a stray continuation byte: not white space.
      break;
    }
    if (!IsWhiteSpace(cp)) break;
    end = start;
  }
  return s.size() - end;
}

}  // namespace

// The result is a view into `s`, so the text behind it must outlive it.
std::string_view TrimRight(std::string_view s) {
  if (s.empty()) return s;
  const auto last = static_cast<unsigned char>(s.back());
  // Quick way out when the last byte is ASCII and no white space. A byte of 0x80 or more may end a
  // wider space such as U+00A0 and needs the full check.
  if (last < 0x80 && last != ' ' && (last < 0x09 || last > 0x0D)) return s;
  return s.substr(0, s.size() - trailingSpace(s));
}

std::string_view TrimLeft(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t len;
    if (!IsWhiteSpace(DecodeRune(s.substr(i), len))) break;
    i += len;
  }
  return s.substr(i);
}

std::string_view Trim(std::string_view s) { return TrimRight(TrimLeft(s)); }

// `wordStart` is npos between words, so a run of spaces closes a word once and adds no empty ones.
std::vector<std::string> Fields(std::string_view s) {
  std::vector<std::string> out;
  std::size_t i = 0;
  std::size_t wordStart = std::string_view::npos;
  while (i < s.size()) {
    std::size_t len;
    const bool space = IsWhiteSpace(DecodeRune(s.substr(i), len));
    if (space && wordStart != std::string_view::npos) {
      out.emplace_back(s.substr(wordStart, i - wordStart));
      wordStart = std::string_view::npos;
    } else if (!space && wordStart == std::string_view::npos) {
      wordStart = i;
    }
    i += len;
  }
  // A word that reaches the end of `s` has no space after it to close it in the loop.
  if (wordStart != std::string_view::npos) out.emplace_back(s.substr(wordStart));
  return out;
}

namespace {

// The result may differ in length from `s`, as a mapped code point can need fewer or more bytes;
// the reserved size is only a start.
template <class Map>
std::string mapCase(std::string_view s, Map map) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(map(b)));
      ++i;
      continue;
    }
    std::size_t len;
    const char32_t cp = DecodeRune(s.substr(i), len);
    if (cp == kReplacement && len == 1) {
      out.push_back(s[i]);  // invalid byte: kept as it is
    } else {
      AppendRune(out, map(cp));
    }
    i += len;
  }
  return out;
}

}  // namespace

std::string ToUpper(std::string_view s) {
  return mapCase(s, [](char32_t c) -> char32_t {
    if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - 32 : c;
    return static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(c)));
  });
}

std::string ToLower(std::string_view s) {
  return mapCase(s, [](char32_t c) -> char32_t {
    if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
    return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c)));
  });
}

std::size_t CodePointCount(std::string_view s) {
  std::size_t n = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
    } else {
      std::size_t len;
      DecodeRune(s.substr(i), len);
      i += len;
    }
    ++n;
  }
  return n;
}

bool IsInvisible(char32_t cp) {
  // Nothing below U+00A0 is reported, so control characters, the escape character among them,
  // count as visible here.
  if (cp < 0xA0) return false;
  // The exceptions must precede the property lookup, which would report the joiners and variation
  // selectors as ignorable.
  if (cp == 0x200C || cp == 0x200D) return false;  // joiners
  if ((cp >= 0xFE00 && cp <= 0xFE0F) || (cp >= 0xE0100 && cp <= 0xE01EF)) return false;
  const auto c = static_cast<utf8proc_int32_t>(cp);
  return utf8proc_get_property(c)->ignorable || utf8proc_category(c) == UTF8PROC_CATEGORY_CF;
}

std::string RemoveInvisible(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    // The initial 1 serves ASCII bytes, for which the condition below short-circuits and
    // DecodeRune never sets `len`.
    std::size_t len = 1;
    const auto c = static_cast<unsigned char>(s.front());
    // Invalid bytes decode as the replacement character, which is kept with its bytes.
    if (c < 0x80 || !IsInvisible(DecodeRune(s, len))) out.append(s.substr(0, len));
    s.remove_prefix(len);
  }
  return out;
}

}  // namespace morvane::text
