// The OPTIONS command: how a player wants its output (colour, prompt, screen reader,
// width). Kept by the connection, and per account in the state store when there is one,
// so that they follow the player to its next connection.

#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "entities/mobile/player/player.h"
#include "state/preferences.h"
#include "state/state.h"
#include "utils/config/config.h"
#include "utils/text/unicode.h"

namespace morvane::player {

namespace {

using sender::Preferences;

// The narrowest and widest width a player may choose, as for a window's.
constexpr unsigned kMinWidth = 20;
constexpr unsigned kMaxWidth = 250;

// The names of the preferences in the state store.
constexpr std::string_view kStoredPrefix = "access.";
// The name of screen-reader mode, which account creation may also set.
constexpr std::string_view kScreenReaderName = "screenreader";

// One on-or-off option: its name, the words that choose it, the field it sets and what
// the player is told once it is set.
struct Switch {
  std::string_view name;
  std::vector<std::string_view> words;
  bool Preferences::*field;
  std::string_view nowOn;
  std::string_view nowOff;
};

const std::vector<Switch>& switches() {
  static const std::vector<Switch> table = {
      {"colour",
       {"COLOUR", "COLOR"},
       &Preferences::colour,
       "Colour is now on.",
       "Colour is now off."},
      {"prompt",
       {"PROMPT"},
       &Preferences::prompt,
       "The prompt is now on.",
       "The prompt is now off."},
      {kScreenReaderName,
       {"SCREENREADER"},
       &Preferences::screenReader,
       "Screen-reader mode is now on: no colour, and lists one item a line.",
       "Screen-reader mode is now off."},
  };
  return table;
}

constexpr std::string_view kWidthName = "width";
constexpr std::string_view kUnknown =
    "[RED]There is no option called %s. The options are colour, prompt, screenreader and "
    "width.";
constexpr std::string_view kOnOrOff = "[RED]Please give on or off after %s.";
constexpr std::string_view kBadWidth =
    "[RED]The width must be a number from 20 to 250, or auto for your window's width.";

std::optional<bool> onOff(std::string_view word) {
  const std::string w = text::ToUpper(word);
  if (w == "ON" || w == "YES") return true;
  if (w == "OFF" || w == "NO") return false;
  return std::nullopt;
}

// A width typed: 0 for auto, else within the bounds.
std::optional<unsigned> widthOf(std::string_view word) {
  if (text::ToUpper(word) == "AUTO") return 0u;
  unsigned w = 0;
  const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), w);
  if (ec != std::errc() || end != word.data() + word.size()) return std::nullopt;
  if (w < kMinWidth || w > kMaxWidth) return std::nullopt;
  return w;
}

std::string stored(std::string_view name) { return std::string(kStoredPrefix) + std::string(name); }

// What OPTIONS alone shows: one option a line, its value in words.
std::string listing(const Preferences& p) {
  std::string out = "Your options:\n";
  for (const Switch& s : switches()) {
    out += "  " + std::string(s.name) + (p.*s.field ? " on\n" : " off\n");
  }
  out += "  width " + (p.width == 0 ? std::string("auto") : std::to_string(p.width)) + "\n";
  out += "Type OPTIONS, a name and a value to change one, for example: OPTIONS colour off";
  return out;
}

}  // namespace

std::vector<command::Verbs<Player>::Entry> Player::OptionsVerbs() {
  return {{.words = {"OPTIONS"}, .run = &Player::options, .use = command::Use::kOptions}};
}

bool Player::ListsOneALine() const {
  return sender_ != nullptr && sender_->GetPreferences().screenReader;
}

void KeepScreenReader(std::string_view account) {
  if (state::Enabled()) state::SetPreference(account, stored(kScreenReaderName), "on");
}

void Player::restoreOptions() {
  if (sender_ == nullptr || !state::Enabled()) return;
  // Without OPTIONS only the answer to account creation's question is the player's to keep.
  const bool all = config::PlayerOptions();
  if (!all && !config::AccountAskScreenReader()) return;
  Preferences p = sender_->GetPreferences();
  for (const Switch& s : switches()) {
    if (!all && s.name != kScreenReaderName) continue;
    if (const auto v = state::Preference(account_, stored(s.name))) {
      if (const auto on = onOff(*v)) p.*s.field = *on;
    }
  }
  if (const auto v = state::Preference(account_, stored(kWidthName)); v && all) {
    if (const auto w = widthOf(*v)) p.width = *w;
  }
  sender_->SetPreferences(p);
}

bool Player::options(command::Command& cmd) {
  if (sender_ == nullptr) return false;
  const std::vector<std::string>& words = cmd.Input();
  Preferences p = sender_->GetPreferences();
  if (words.size() < 2) {
    cmd.Respond(listing(p));
    return true;
  }
  const std::string name = text::ToUpper(words[1]);
  const std::string value = words.size() > 2 ? words[2] : std::string();
  std::string_view told;
  std::string storedName;
  std::string storedValue;
  if (name == "WIDTH") {
    const auto w = widthOf(value);
    if (!w) {
      cmd.Respond(kBadWidth);
      return true;
    }
    p.width = *w;
    storedName = stored(kWidthName);
    storedValue = *w == 0 ? "auto" : std::to_string(*w);
  } else {
    const Switch* chosen = nullptr;
    for (const Switch& s : switches()) {
      for (const std::string_view w : s.words) {
        if (w == name) chosen = &s;
      }
    }
    if (chosen == nullptr) {
      cmd.Respond(kUnknown, words[1]);
      return true;
    }
    const auto on = onOff(value);
    if (!on) {
      cmd.Respond(kOnOrOff, chosen->name);
      return true;
    }
    p.*chosen->field = *on;
    told = *on ? chosen->nowOn : chosen->nowOff;
    storedName = stored(chosen->name);
    storedValue = *on ? "on" : "off";
  }
  // The answer already goes out the new way.
  sender_->SetPreferences(p);
  if (state::Enabled()) state::SetPreference(account_, storedName, storedValue);
  if (told.empty()) {
    if (p.width == 0) {
      cmd.Respond("Messages now wrap at your window's width.");
    } else {
      cmd.Respond("Messages now wrap at %d columns.", p.width);
    }
  } else {
    cmd.Respond(told);
  }
  return true;
}

}  // namespace morvane::player
