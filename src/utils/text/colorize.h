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

// `text` without colour: every colour markup of the table above and every terminal
// escape sequence (ESC, '[', parameters, a final letter) removed, and any other escape
// byte too, so the result holds no ESC at all. Pure; safe from any thread.
std::string Decolorize(std::string_view text);

}  // namespace morvane::text
