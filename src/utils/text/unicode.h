#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::text {

// The replacement character, the code point of every byte that is not valid UTF-8.
inline constexpr char32_t kReplacement = 0xFFFD;

// Decodes the code point at the start of `s` (which must not be empty) and sets `len` to
// the bytes it takes. An invalid or truncated sequence decodes as kReplacement, one byte
// long, so every byte of any input belongs to exactly one code point.
char32_t DecodeRune(std::string_view s, std::size_t& len);

// Appends the UTF-8 encoding of `cp` to `out`.
void AppendRune(std::string& out, char32_t cp);

// The Unicode White_Space property: tab, line feed, vertical tab, form feed, carriage
// return, space, next line, no-break space and the other Unicode spaces.
bool IsWhiteSpace(char32_t cp);
// Unicode letters (general categories Lu, Ll, Lt, Lm, Lo).
bool IsLetter(char32_t cp);
// Unicode decimal digits (general category Nd).
bool IsDigit(char32_t cp);

// Characters that show nothing and can only mislead a reader when one player's text
// reaches another's screen: the default-ignorable code points (zero-width space, the
// direction marks, the byte order mark, fillers that show blank, the tag characters, the
// soft hyphen) and the other invisible formatting characters (general category Cf, such
// as the interlinear annotation marks). The zero-width joiner and non-joiner and the
// variation selectors stay, since scripts and emoji need them to show right.
bool IsInvisible(char32_t cp);
// `s` without its invisible characters (IsInvisible); bytes that are not valid UTF-8
// are kept as they are.
std::string RemoveInvisible(std::string_view s);

// White space removed from the end, the start, or both ends of `s`.
std::string_view TrimRight(std::string_view s);
std::string_view TrimLeft(std::string_view s);
std::string_view Trim(std::string_view s);

// The words of `s`: split at every run of white space, none empty.
std::vector<std::string> Fields(std::string_view s);

// `s` in upper case by the simple one-to-one Unicode case mapping; bytes that are not
// valid UTF-8 are kept as they are.
std::string ToUpper(std::string_view s);
// The same in lower case.
std::string ToLower(std::string_view s);

// The number of code points of `s`, each invalid byte counting as one.
std::size_t CodePointCount(std::string_view s);

}  // namespace morvane::text
