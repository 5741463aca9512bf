/*
 * Builds game messages and turns them into the bytes a connection sends. Compose returns text
 * whose colour markup is still unconverted, which Render can then finish: emote marks first, then
 * colour, folding and line ends. ForOthers converts the colour itself, straight after formatting.
 */
#include "utils/text/message.h"

#include <algorithm>

#include "utils/text/colorize.h"
#include "utils/text/fold.h"

namespace morvane::text {

namespace {

constexpr std::string_view kJoin = "[WHITE]\n";
constexpr std::string_view kWhite = "\x1b[37m";

// Every "\n" as "\r\n".
std::string crlf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')));
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t lf = text.find('\n', at);
    if (lf == std::string_view::npos) {
      out.append(text.substr(at));
      break;
    }
    out.append(text.substr(at, lf - at));
    out.append("\r\n");
    at = lf + 1;
  }
  return out;
}

// `message` with every emote mark read out (`plain`) or dropped.
std::string readEmoteMarks(std::string_view message, bool plain) {
  std::string out;
  for (std::size_t at = 0; at < message.size();) {
    const std::size_t mark = message.find(kEmoteMark, at);
    // Without a further mark the count is huge, and substr clamps it to the rest of the text.
    out.append(message.substr(at, mark - at));
    if (mark == std::string_view::npos) break;
    if (plain) out.append(kEmoteWords);
    at = mark + 1;
  }
  return out;
}

}  // namespace

std::string JoinLines(std::span<const std::string> texts) {
  std::string out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += kJoin;
    out += texts[i];
  }
  return out;
}

std::string ListAfterColon(std::span<const std::string> items, ListForm form) {
  std::string out;
  for (const std::string& item : items) {
    if (form == ListForm::kOneALine) {
      out += '\n';
    } else {
      // After the first item `out` holds at least the blank, so even an empty first item is
      // followed by a comma.
      out += out.empty() ? " " : ", ";
    }
    out += item;
  }
  return out;
}

std::string ForOthers(std::string_view format, std::span<const Arg> args) {
  std::string message = "\n";
  message += format;
  if (!args.empty()) message = Format(message, args);
  return Colorize(message);
}

std::string Compose(std::string_view format, std::string_view ending, std::span<const Arg> args) {
  std::string msg;
  msg.reserve(kWhite.size() + format.size() + ending.size());
  msg += kWhite;
  msg += format;
  msg += ending;
  if (!args.empty()) msg = Format(msg, args);
  return msg;
}

std::string Render(std::string_view message, bool plain, std::size_t width) {
  if (message.find(kEmoteMark) != std::string_view::npos) {
    // Recurses once only, since the rewritten text holds no mark.
    return Render(readEmoteMarks(message, plain), plain, width);
  }
  // Colour goes before folding, so that Fold sees terminal codes and not markup when it counts
  // columns. CR LF comes last because Fold works with plain line feeds.
  return crlf(Fold(plain ? Decolorize(message) : Colorize(message), width));
}

}  // namespace morvane::text
