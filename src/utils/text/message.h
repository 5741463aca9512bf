#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "utils/text/format.h"

namespace morvane::text {

// How a message of the game becomes what a connection sends, in one place: the texts that
// belong together, the finished form of a message for others, and the wire form.
// Threading: pure functions, safe from any thread.

// Texts that go as one message: each on a line of its own, the colour set back to white
// before the next ("[WHITE]\n" between them).
std::string JoinLines(std::span<const std::string> texts);

// The mark that begins a line a player made up whole (an emote: "Ann waves."), which could
// otherwise read like one of the server's own notices once colour is gone. A receiver
// without colour hears it as kEmoteWords; with colour it is taken out and the colour
// tells. It is a control byte, which no input line keeps, so no player can type it.
inline constexpr char kEmoteMark = '\x1f';
inline constexpr std::string_view kEmoteWords = "Emote: ";

// How a list in a message is laid out: running on after its heading, items separated by
// commas; or each item on a line of its own, as a screen reader reads lists best.
enum class ListForm { kRunning, kOneALine };

// The items of a list as they follow a heading's colon: " Ann, Bob", or one a line,
// "\nAnn\nBob". Empty for no items.
std::string ListAfterColon(std::span<const std::string> items, ListForm form);

// A message for others than the one who caused it (a room or a list message), as every
// receiver gets it: on a line of its own, formatted with `args` (a text without
// arguments is not formatted at all, so a per-cent sign stays one) and its colour markup
// converted.
std::string ForOthers(std::string_view format, std::span<const Arg> args);

// A message for one connection before it is rendered: white first, then `format`, then
// `ending` (the prompt), formatted with `args` as ForOthers is.
std::string Compose(std::string_view format, std::string_view ending, std::span<const Arg> args);

// The wire form of a composed message: colour markup turned into terminal codes (or taken
// out, `plain`, where the emote mark reads as kEmoteWords; with colour it is dropped), folded to
// `width` columns, every line end as CR LF.
std::string Render(std::string_view message, bool plain, std::size_t width);

}  // namespace morvane::text
