#pragma once

#include <string>
#include <string_view>

namespace morvane::text {

// Replaces the colour markup "[BLACK]", "[RED]", "[GREEN]", "[BROWN]", "[YELLOW]",
// "[BLUE]", "[MAGENTA]", "[CYAN]" and "[WHITE]" by its five-byte ANSI foreground code.
// Markup in other letter cases and other bracketed words stay as they are; applying it
// to its own output changes nothing. Returns at once for a text without ']'. Pure; safe
// from any thread.
std::string Colorize(std::string_view text);

}  // namespace morvane::text
