// What the load generator understands of the server's terminal text: where one message
// ends, whether a message is a room message from someone else, and the plain words of a
// message with its colour codes and line breaks taken out. Pure functions, safe from any
// thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace loadgen {

// Every message the server sends ends with the magenta prompt on a fresh line.
inline constexpr std::string_view kPrompt = "\x1b[35m\r\n>";
// Every message starts in white.
inline constexpr std::string_view kWhite = "\x1b[37m";

// Returns the length of the first complete message of `buffer`, its prompt included, or 0
// when no complete message is held yet. `scanned` is how many bytes an earlier call has
// already searched without finding a prompt; the search resumes just before it.
std::size_t NextMessage(std::string_view buffer, std::size_t scanned = 0);

// True for a message another player's action produced (a room or list message): those all
// start on a line of their own, so the white prefix is followed by a line end. The reply to
// a connection's own line never starts that way.
bool IsRoomMessage(std::string_view message);

// The words of a message: colour codes removed, the prompt removed, every run of line ends
// and white space turned into one blank, trimmed. Folding at 80 columns replaces blanks by
// line ends, so markers are best matched against this form.
std::string Plain(std::string_view message);

// Long direction names ("North", "Down") of the exits text in a plain message
// ("You can see exits: North, Down"), in their order; empty when the message lists none.
std::vector<std::string> ParseExits(std::string_view plain);

// "North" -> "N", "Southwest" -> "SW"; empty for an unknown name.
std::string_view ShortDirection(std::string_view long_name);

// "N" -> "S", "U" -> "D"; empty for an unknown short name.
std::string_view OppositeDirection(std::string_view short_name);

// True when `plain` holds an exits text: the end of every LOOK and of every move.
bool HasExitsText(std::string_view plain);

}  // namespace loadgen
