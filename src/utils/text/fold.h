#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace morvane::text {

// Word-wraps `text` so that no line holds more than `width` visible characters, breaking
// only at spaces (a space becomes a line feed) and keeping existing line feeds; a word
// longer than `width` stays whole on a line of its own. Characters are code points; each
// escape character starts a five-character colour code that takes no room. A text of at
// most `width` bytes is returned unchanged at once. Bytes that are not valid UTF-8 are
// kept as they are. Pure; safe from any thread.
std::string Fold(std::string_view text, std::size_t width);

}  // namespace morvane::text
