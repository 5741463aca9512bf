// The players' community commands: REPLY, IGNORE and UNIGNORE, the WHO line (DOING), and
// the account's own dialogues (PASSWORD, DELETE), which the driver runs.

#include <string>
#include <vector>

#include "entities/location/location.h"
#include "entities/mobile/player/moderation.h"
#include "entities/mobile/player/player.h"
#include "entities/mobile/player/playerlist.h"
#include "state/preferences.h"
#include "utils/config/config.h"
#include "utils/text/message.h"
#include "utils/text/unicode.h"

namespace morvane::player {

namespace {

// The account's preferences that keep what a player set across logins (and, with the
// state store, across restarts): the names ignored, separated by blanks, and the WHO line.
constexpr std::string_view kIgnorePreference = "community.ignore";
constexpr std::string_view kDoingPreference = "community.doing";

// The longest WHO line, in characters.
constexpr std::size_t kDoingMax = 40;
// The most names one player ignores.
constexpr std::size_t kIgnoreMax = 50;

// The words of the line from the `first`-th on, as typed, joined with single blanks.
std::string typedFrom(const command::Command& cmd, std::size_t first) {
  const std::vector<std::string>& words = cmd.Input();
  std::string out;
  for (std::size_t i = first; i < words.size(); ++i) {
    if (i > first) out += ' ';
    out += words[i];
  }
  return out;
}

// `s` cut to at most `max` characters (code points), never inside one.
std::string cut(std::string s, std::size_t max) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;  // a continuation byte
    if (count++ == max) {
      s.resize(i);
      break;
    }
  }
  return s;
}

// Only printable text: input lines have their control characters taken out already, and
// a WHO line is shown to everybody, so nothing below the blank or DEL stays in it.
std::string printable(std::string_view s) {
  std::string out;
  for (const char c : s) {
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) out += c;
  }
  return out;
}

}  // namespace

std::chrono::seconds Player::TimeOn() const {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::duration(
      std::chrono::steady_clock::now().time_since_epoch().count() - enteredAt_.load()));
}

std::chrono::seconds Player::Idle() const {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::duration(
      std::chrono::steady_clock::now().time_since_epoch().count() - lastInput_.load()));
}

void Player::restoreCommunity() {
  if (!config::Community()) return;
  std::set<std::string, std::less<>> ignoring;
  for (const std::string& n :
       text::Fields(state::Preference(account_, kIgnorePreference).value_or("")))
    ignoring.insert(n);
  std::string doing = state::Preference(account_, kDoingPreference).value_or("");
  sync::MutexLock lock(talkMutex_);
  ignoring_ = std::move(ignoring);
  doing_ = std::move(doing);
}

void Player::keepIgnoring() {
  std::string names;
  {
    sync::MutexLock lock(talkMutex_);
    for (const std::string& n : ignoring_) names += (names.empty() ? "" : " ") + n;
  }
  state::SetPreference(account_, kIgnorePreference,
                       names.empty() ? std::nullopt : std::optional<std::string>(names));
}

bool Player::Ignores(const Player& other) const {
  if (IsAlso(other)) return false;
  sync::MutexLock lock(talkMutex_);
  // Asked for every hearer of every SAY: most ignore nobody, and need no copy of the name.
  return !ignoring_.empty() && ignoring_.contains(text::ToUpper(other.Name()));
}

void Player::HeardFrom(std::string_view name) {
  sync::MutexLock lock(talkMutex_);
  replyTo_ = name;
}

std::string Player::Doing() const {
  sync::MutexLock lock(talkMutex_);
  return doing_;
}

std::vector<command::Verbs<Player>::Entry> Player::communityVerbs() {
  // Each answers only with the setting; without it the word is unknown, as before.
  const auto when = [](bool (Player::*run)(command::Command&)) {
    return [run](Player& p, command::Command& cmd) { return config::Community() && (p.*run)(cmd); };
  };
  return {
      {.words = {"REPLY", "R"}, .run = when(&Player::reply)},
      {.words = {"IGNORE"}, .run = when(&Player::ignore)},
      {.words = {"UNIGNORE"}, .run = when(&Player::unignore), .help = "IGNORE"},
      {.words = {"DOING", "TITLE"}, .run = when(&Player::doing)},
      {.words = {"PASSWORD"}, .run = when(&Player::password)},
      {.words = {"DELETE"}, .run = when(&Player::deleteSelf)},
  };
}

bool Player::password(command::Command&) {
  request_ = Request::kPassword;
  return true;
}

bool Player::deleteSelf(command::Command&) {
  request_ = Request::kDelete;
  return true;
}

bool Player::reply(command::Command& cmd) {
  std::string to;
  {
    sync::MutexLock lock(talkMutex_);
    to = replyTo_;
  }
  if (to.empty()) {
    cmd.Respond("[RED]There is nobody to reply to.");
    return true;
  }
  if (cmd.Nouns().empty()) {
    cmd.Respond("[RED]What did you want to reply to %s?", to);
    return true;
  }
  if (refuseMuted(cmd)) return true;
  const std::string message = typedFrom(cmd, 1);
  const std::string told =
      PlayerList.Tell(to, "[CYAN]%s tells you: %s", {Name(), message}, nullptr, this);
  if (told.empty()) {
    cmd.Respond("[RED]There is nobody called %s in the world.", to);
    return true;
  }
  cmd.Respond("[YELLOW]You tell %s: %s", told, message);
  return true;
}

bool Player::ignore(command::Command& cmd) {
  if (cmd.Nouns().empty()) {
    std::vector<std::string> names;
    {
      sync::MutexLock lock(talkMutex_);
      names.assign(ignoring_.begin(), ignoring_.end());
    }
    if (names.empty()) {
      cmd.Respond("[YELLOW]You are ignoring nobody.");
    } else {
      const text::ListForm form =
          ListsOneALine() ? text::ListForm::kOneALine : text::ListForm::kRunning;
      cmd.Respond("[YELLOW]You are ignoring:%s", text::ListAfterColon(names, form));
    }
    return true;
  }
  const std::string& name = cmd.Input()[1];
  const std::string upper = text::ToUpper(name);
  if (upper == text::ToUpper(Name())) {
    cmd.Respond("[RED]You cannot ignore yourself.");
    return true;
  }
  {
    sync::MutexLock lock(talkMutex_);
    if (ignoring_.size() >= kIgnoreMax && !ignoring_.contains(upper)) {
      cmd.Respond("[RED]You are ignoring %d players already; UNIGNORE one first.", kIgnoreMax);
      return true;
    }
    ignoring_.insert(upper);
  }
  keepIgnoring();
  cmd.Respond("[YELLOW]You ignore %s: you will not hear what %s says or tells you.", name, name);
  return true;
}

bool Player::unignore(command::Command& cmd) {
  if (cmd.Nouns().empty()) {
    cmd.Respond("[RED]Whom did you want to listen to again?");
    return true;
  }
  const std::string& name = cmd.Input()[1];
  std::size_t erased = 0;
  {
    sync::MutexLock lock(talkMutex_);
    const auto it = ignoring_.find(text::ToUpper(name));
    if (it != ignoring_.end()) {
      ignoring_.erase(it);
      erased = 1;
    }
  }
  if (erased == 0) {
    cmd.Respond("[RED]You are not ignoring %s.", name);
  } else {
    keepIgnoring();
    cmd.Respond("[YELLOW]You listen to %s again.", name);
  }
  return true;
}

bool Player::doing(command::Command& cmd) {
  const std::string line = cut(printable(typedFrom(cmd, 1)), kDoingMax);
  {
    sync::MutexLock lock(talkMutex_);
    doing_ = line;
  }
  state::SetPreference(account_, kDoingPreference,
                       line.empty() ? std::nullopt : std::optional<std::string>(line));
  if (line.empty()) {
    cmd.Respond("[YELLOW]Your WHO line is cleared.");
  } else {
    cmd.Respond("[YELLOW]Your WHO line is now: %s", line);
  }
  return true;
}

void Player::omitIgnoring(std::vector<thing::Interface*>& omit) {
  if (!config::Community()) return;
  location::Interface* here = Locate();
  if (here == nullptr) return;
  for (thing::Interface* t : here->List(omit)) {
    const auto* p = dynamic_cast<const Player*>(t);
    if (p != nullptr && p->Ignores(*this)) omit.push_back(t);
  }
}

bool Player::refuseMuted(command::Command& cmd) {
  if (!config::Moderation() || !Moderated().Muted(account_)) return false;
  cmd.Respond("[RED]You have been muted: nobody can hear you.");
  return true;
}

}  // namespace morvane::player
