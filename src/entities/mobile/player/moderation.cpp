/*
 * Keeps bans and mutes in memory behind one mutex, stores the bans in a jar file and answers BAN,
 * UNBAN, MUTE and UNMUTE. The commands work on the one object that Moderated returns, and the
 * lookups drop entries that have run out before they answer. BAN and UNBAN only set saveBans_,
 * because Save touches the disk and asserts that no world lock is held. Load replaces the whole
 * ban list, so it belongs before the first change. Mutes are not written to the file and end with
 * the process.
 */
#include "entities/mobile/player/moderation.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cstdio>

#include "entities/mobile/player/player.h"
#include "entities/mobile/player/playerfile.h"
#include "entities/mobile/player/playerlist.h"
#include "utils/config/config.h"
#include "utils/log/log.h"
#include "utils/recordjar/decoder.h"
#include "utils/recordjar/encoder.h"
#include "utils/recordjar/recordjar.h"
#include "utils/recordjar/values.h"
#include "utils/sync/worldlock.h"
#include "utils/text/unicode.h"

namespace morvane::player {

namespace {

constexpr std::string_view kFile = "bans.jar";

// Joined without a separator, so PlayersDirectory has to end in a slash.
std::string path() { return PlayersDirectory() + std::string(kFile); }

// The end itself counts as run out, and an entry without an end never runs out.
bool runOut(const std::optional<Moderation::Clock::time_point>& until,
            Moderation::Clock::time_point now) {
  return until.has_value() && *until <= now;
}

std::string plural(std::int64_t n, std::string_view unit) {
  return std::to_string(n) + " " + std::string(unit) + (n == 1 ? "" : "s");
}

}  // namespace

Moderation& Moderated() {
  static Moderation m;
  return m;
}

void Moderation::Load() {
  // Checked in the sanitizer and debug builds: a call to the disk under a lock of the world
  // would hold up everybody waiting for it.
  assert(sync::WorldLock::Held() == 0);
  // The file is read into a local list, so mutex_ is not held during disk access and lookups keep
  // seeing the old list until the new one is complete.
  std::vector<Ban> loaded;
  recordjar::InputFile in;
  if (const Error err = in.Open(path())) {
    // A missing file is the normal state before the first ban and gives an empty list without a
    // message.
    if (!err.IsNotFound()) MLOG("Error reading bans: %s", err);
  } else {
    recordjar::ReadResult read = recordjar::Read(in);
    if (read.err) MLOG("Error reading bans: %s", read.err);
    for (recordjar::Record& r : read.jar) {
      Ban b;
      auto field = [&r](std::string_view name) {
        const auto it = r.find(name);
        return it == r.end() ? std::string() : std::string(text::Trim(it->second));
      };
      // Any kind other than "address", in whatever case, is read as an account ban.
      b.address = text::ToUpper(field("kind")) == "ADDRESS";
      b.key = field("key");
      b.name = field("name");
      b.reason = field("reason");
      b.by = field("by");
      if (const std::string until = field("until"); !until.empty()) {
        Error bad;
        b.until = recordjar::ParseTime(until, bad);
        if (bad) {
          MLOG("Ignoring ban of %s with an unreadable end: %s", b.key, until);
          // The ban is dropped because keeping it without an end would turn it into one that lasts
          // for ever.
          continue;
        }
      }
      if (b.key.empty()) continue;
      loaded.push_back(std::move(b));
    }
  }
  sync::MutexLock lock(mutex_);
  bans_ = std::move(loaded);
  changed_ = false;
  expire(Clock::now());
  if (!bans_.empty()) MLOG("Bans in force: %d", bans_.size());
}

Error Moderation::Save() {
  // Checked in the sanitizer and debug builds: a call to the disk under a lock of the world
  // would hold up everybody waiting for it.
  assert(sync::WorldLock::Held() == 0);
  recordjar::RecordJar jar;
  {
    // The records are copied under the mutex and written after it is released, so lookups do not
    // wait for the disk. changed_ is cleared together with the copy: a ban added during the write
    // sets it again and is picked up by the next Save.
    sync::MutexLock lock(mutex_);
    if (!changed_) return Error();
    changed_ = false;
    for (const Ban& b : bans_) {
      recordjar::Record r;
      recordjar::Encoder e(r);
      e.String("kind", b.address ? "address" : "account");
      e.String("key", b.key);
      // Optional fields are left out when empty; Load reads a missing field as empty text, or as
      // no end for "until".
      if (!b.name.empty()) e.String("name", b.name);
      if (b.until) e.Time("until", *b.until);
      if (!b.reason.empty()) e.String("reason", b.reason);
      e.String("by", b.by);
      jar.push_back(std::move(r));
    }
  }
  const std::string target = path();
  // The temporary file lies in the same directory as the target, because rename replaces a file in
  // one step only within a file system. A reader finds either the old list or the new one, never
  // half of it.
  const std::string temporary = target + "." + std::to_string(::getpid()) + ".tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0660);
  if (fd < 0) return Error::FromErrno(errno, "create " + temporary);
  Error err;
  {
    recordjar::FdSink sink(fd, target);
    err = recordjar::Write(sink, jar);
  }
  // The data must be on disk before the rename; otherwise a crash could leave the new name on an
  // incomplete file.
  if (!err && ::fsync(fd) != 0) err = Error::FromErrno(errno, "write " + target);
  // The descriptor is closed even after an earlier failure, and the first error is the one kept.
  if (::close(fd) != 0 && !err) err = Error::FromErrno(errno, "write " + target);
  if (!err && ::rename(temporary.c_str(), target.c_str()) != 0) {
    err = Error::FromErrno(errno, "rename " + target);
  }
  if (err) {
    ::unlink(temporary.c_str());
    sync::MutexLock lock(mutex_);
    changed_ = true;  // tried again at the next change
    return err;
  }
  // Syncing the directory makes the rename itself last through a crash. Its result is ignored,
  // since the new file is already in place.
  if (const int dirFd = ::open(PlayersDirectory().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return Error();
}

void Moderation::Add(Ban ban) {
  sync::MutexLock lock(mutex_);
  // A new ban replaces the one of the same kind and key, so there is one entry for each target and
  // the latest end and reason count, even when the new end is sooner.
  std::erase_if(bans_, [&](const Ban& b) { return b.address == ban.address && b.key == ban.key; });
  bans_.push_back(std::move(ban));
  changed_ = true;
}

std::size_t Moderation::Lift(std::string_view who) {
  const std::string upper = text::ToUpper(who);
  sync::MutexLock lock(mutex_);
  const std::size_t lifted = std::erase_if(bans_, [&](const Ban& b) {
    // An address must match its key exactly, while an account ban is found by the player name in
    // any case, not by its account key.
    return b.address ? b.key == who : text::ToUpper(b.name) == upper;
  });
  if (lifted > 0) changed_ = true;
  return lifted;
}

// Returns a copy, because the list may change as soon as the mutex is released.
std::optional<Moderation::Ban> Moderation::AddressBan(std::string_view address) {
  sync::MutexLock lock(mutex_);
  expire(Clock::now());
  for (const Ban& b : bans_) {
    if (b.address && b.key == address) return b;
  }
  return std::nullopt;
}

std::optional<Moderation::Ban> Moderation::AccountBan(std::string_view account) {
  sync::MutexLock lock(mutex_);
  expire(Clock::now());
  for (const Ban& b : bans_) {
    // Compares the account key, not the name, so the ban covers whichever name the account uses.
    if (!b.address && b.key == account) return b;
  }
  return std::nullopt;
}

std::vector<Moderation::Ban> Moderation::Bans() {
  sync::MutexLock lock(mutex_);
  expire(Clock::now());
  return bans_;
}

// Muting again replaces the earlier entry: 10 minutes after an endless mute leaves 10 minutes.
void Moderation::Mute(std::string_view account, std::optional<Clock::time_point> until) {
  sync::MutexLock lock(mutex_);
  std::erase_if(mutes_, [&](const Muting& m) { return m.account == account; });
  mutes_.push_back({std::string(account), until});
}

bool Moderation::Unmute(std::string_view account) {
  sync::MutexLock lock(mutex_);
  return std::erase_if(mutes_, [&](const Muting& m) { return m.account == account; }) > 0;
}

bool Moderation::Muted(std::string_view account) {
  sync::MutexLock lock(mutex_);
  expire(Clock::now());
  return std::any_of(mutes_.begin(), mutes_.end(),
                     [&](const Muting& m) { return m.account == account; });
}

// Callers hold mutex_. The lookups run it first and so need no check of the end themselves.
void Moderation::expire(Clock::time_point now) {
  // A ban that ran out stays in the file until the next change rewrites it; it is never
  // in force again.
  std::erase_if(bans_, [&](const Ban& b) { return runOut(b.until, now); });
  std::erase_if(mutes_, [&](const Muting& m) { return runOut(m.until, now); });
}

// 5400 seconds are neither two hours nor exactly one, so they read "90 minutes"; 7200 read "2
// hours", but 7199 read "119 minutes", the rest being cut off.
std::string TimeLeft(Moderation::Clock::time_point until, Moderation::Clock::time_point now) {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(until - now).count();
  // The largest unit of which there are two or more, or exactly one: 1 hour, 90 minutes.
  const auto in = [s](std::int64_t unit) { return s >= 2 * unit || (s >= unit && s % unit == 0); };
  if (in(86400)) return plural(s / 86400, "day");
  if (in(3600)) return plural(s / 3600, "hour");
  if (in(60)) return plural(s / 60, "minute");
  // At least one second is shown, also when the end passes between fetching a ban and wording it.
  return plural(std::max<std::int64_t>(s, 1), "second");
}

// Takes a whole number and one lower-case unit letter: "10m" gives 600 seconds. Anything else
// gives nullopt, which BAN takes to mean that the word belongs to the reason.
std::optional<std::chrono::seconds> ParseBanDuration(std::string_view text) {
  if (text.size() < 2) return std::nullopt;
  const char unit = static_cast<char>(text.back());
  std::int64_t n = 0;
  const std::string_view digits = text.substr(0, text.size() - 1);
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // The number must fill everything before the unit, so "1x0m" fails, as do zero and a number too
  // large for 64 bits.
  if (ec != std::errc() || end != digits.data() + digits.size() || n <= 0) return std::nullopt;
  if (digits.front() == '+' || digits.front() == '-') return std::nullopt;
  constexpr std::int64_t kMax = 3650LL * 86400;  // ten years
  std::int64_t per = 0;
  switch (unit) {
    case 's':
      per = 1;
      break;
    case 'm':
      per = 60;
      break;
    case 'h':
      per = 3600;
      break;
    case 'd':
      per = 86400;
      break;
    default:
      return std::nullopt;
  }
  // Dividing the limit instead of multiplying n avoids overflow: for days it is 3650, so "3650d"
  // passes and "3651d" does not.
  if (n > kMax / per) return std::nullopt;
  return std::chrono::seconds(n * per);
}

bool IsAddress(std::string_view text) {
  const std::string s(text);
  unsigned char buf[16];
  return ::inet_pton(AF_INET, s.c_str(), buf) == 1 || ::inet_pton(AF_INET6, s.c_str(), buf) == 1;
}

namespace {

// The words of the line from the `first`-th on, joined with single blanks.
std::string rest(const command::Command& cmd, std::size_t first) {
  const std::vector<std::string>& words = cmd.Input();
  std::string out;
  for (std::size_t i = first; i < words.size(); ++i) out += (i > first ? " " : "") + words[i];
  return out;
}

// " for 2 days" or " for ever".
std::string lasting(const std::optional<std::chrono::seconds>& d) {
  if (!d) return " for ever";
  // One reading of the clock serves both ends, so the full duration remains: two readings could
  // turn "2 hours" into "119 minutes".
  const auto now = Moderation::Clock::now();
  return " for " + TimeLeft(now + *d, now);
}

}  // namespace

std::vector<command::Verbs<Player>::Entry> Player::moderationVerbs() {
  using command::Use;
  // Each answers only with the setting; without it the word is unknown, as before.
  const auto when = [](bool (Player::*run)(command::Command&)) {
    // The setting is read at each call, not when the table is built. A false result counts as not
    // handled.
    return
        [run](Player& p, command::Command& cmd) { return config::Moderation() && (p.*run)(cmd); };
  };
  return {
      {.words = {"BAN"}, .run = when(&Player::ban), .use = Use::kStaff},
      {.words = {"UNBAN"}, .run = when(&Player::unban), .use = Use::kStaff, .help = "BAN"},
      {.words = {"MUTE"}, .run = when(&Player::mute), .use = Use::kStaff},
      {.words = {"UNMUTE"}, .run = when(&Player::unmute), .use = Use::kStaff, .help = "MUTE"},
  };
}

bool Player::ban(command::Command& cmd) {
  const std::vector<std::string>& words = cmd.Input();
  if (words.size() < 2) {
    const std::vector<Moderation::Ban> bans = Moderated().Bans();
    if (bans.empty()) {
      cmd.Respond("[YELLOW]Nobody is banned.");
      return true;
    }
    const auto now = Moderation::Clock::now();
    std::string list = "[YELLOW]Bans in force:[WHITE]";
    for (const Moderation::Ban& b : bans) {
      list += "\n  " + (b.address ? b.key + " (address)" : b.name + " (account)");
      list += b.until ? " for " + TimeLeft(*b.until, now) : " for ever";
      list += ", by " + b.by;
      if (!b.reason.empty()) list += ": " + b.reason;
    }
    cmd.Respond(list);
    return true;
  }
  const std::string& target = words[1];
  std::size_t reasonFrom = 2;
  std::optional<std::chrono::seconds> duration;
  if (words.size() > 2) {
    // The third word is a time only if it parses: "BAN Bob 2d spam" bans for two days with the
    // reason "spam", while "BAN Bob spam" has no end and the same reason.
    duration = ParseBanDuration(words[2]);
    if (duration) reasonFrom = 3;
  }
  Moderation::Ban b;
  b.reason = rest(cmd, reasonFrom);
  b.by = Name();
  if (duration) b.until = Moderation::Clock::now() + *duration;
  const std::string why = b.reason.empty() ? "" : ": " + b.reason;
  // Addresses are tried first and need nobody in the world; a name has to be found there, since
  // the account is learned from the player.
  if (IsAddress(target)) {
    b.address = true;
    b.key = target;
    Moderated().Add(b);
    saveBans_ = true;
    MLOG("%s banned the address %s%s%s", Name(), target, lasting(duration), why);
    cmd.Respond("[YELLOW]You ban the address %s%s%s.", target, lasting(duration), why);
    return true;
  }
  if (text::ToUpper(target) == text::ToUpper(Name())) {
    cmd.Respond("[RED]You cannot ban yourself.");
    return true;
  }
  std::string account;
  // Tell returns the name of the player it reached, or empty text when there is none. The callback
  // notes the account and hangs up on the player.
  const std::string banned =
      PlayerList.Tell(target, "[RED]You have been banned from the game by %s%s%s.",
                      {Name(), lasting(duration), why}, [&account](Player& p) {
                        account = p.Account();
                        p.Hangup();
                      });
  if (banned.empty()) {
    cmd.Respond(
        "[RED]There is nobody called %s in the world; BAN takes a player in the world or "
        "an IP address.",
        target);
    return true;
  }
  // The account is what AccountBan compares; the name is there for the list and for UNBAN.
  b.key = account;
  b.name = banned;
  Moderated().Add(b);
  saveBans_ = true;
  // Only the first eight characters of the account go into the log.
  MLOG("%s banned %s (account %s)%s%s", Name(), banned, account.substr(0, 8), lasting(duration),
       why);
  cmd.Respond("[YELLOW]You ban %s%s%s.", banned, lasting(duration), why);
  return true;
}

bool Player::unban(command::Command& cmd) {
  if (cmd.Nouns().empty()) {
    cmd.Respond("[RED]Whose ban did you want to lift? UNBAN takes a name or an IP address.");
    return true;
  }
  const std::string& target = cmd.Input()[1];
  // Lift returns how many bans it removed, so zero means nothing matched and no save is asked for.
  if (Moderated().Lift(target) == 0) {
    cmd.Respond("[RED]There is no ban on %s.", target);
    return true;
  }
  saveBans_ = true;
  MLOG("%s lifted the ban on %s", Name(), target);
  cmd.Respond("[YELLOW]You lift the ban on %s.", target);
  return true;
}

bool Player::mute(command::Command& cmd) {
  const std::vector<std::string>& words = cmd.Input();
  if (words.size() < 2) {
    cmd.Respond("[RED]Whom did you want to mute? MUTE takes a name and a time such as 10m.");
    return true;
  }
  std::optional<std::chrono::seconds> duration;
  if (words.size() > 2) {
    duration = ParseBanDuration(words[2]);
    // Unlike BAN, MUTE takes no reason, so a third word that is no time is refused instead of
    // muting for ever by mistake.
    if (!duration) {
      cmd.Respond("[RED]MUTE takes a time such as 30s, 10m, 2h or 7d.");
      return true;
    }
  }
  if (text::ToUpper(words[1]) == text::ToUpper(Name())) {
    cmd.Respond("[RED]You cannot mute yourself.");
    return true;
  }
  std::string account;
  const std::string muted =
      PlayerList.Tell(words[1], "[RED]You have been muted by %s%s.", {Name(), lasting(duration)},
                      [&account](Player& p) { account = p.Account(); });
  if (muted.empty()) {
    cmd.Respond("[RED]There is nobody called %s in the world.", words[1]);
    return true;
  }
  std::optional<Moderation::Clock::time_point> until;
  if (duration) until = Moderation::Clock::now() + *duration;
  // Stored under the account, so the mute still holds after the player leaves and returns. No save
  // is flagged, as the file holds bans only.
  Moderated().Mute(account, until);
  MLOG("%s muted %s%s", Name(), muted, lasting(duration));
  cmd.Respond("[YELLOW]You mute %s%s.", muted, lasting(duration));
  return true;
}

bool Player::unmute(command::Command& cmd) {
  if (cmd.Nouns().empty()) {
    cmd.Respond("[RED]Whom did you want to unmute?");
    return true;
  }
  std::string account;
  const std::string& name = cmd.Input()[1];
  // The account is looked up before the player is told anything.
  const std::string found = PlayerList.With(name, [&account](Player& p) { account = p.Account(); });
  if (found.empty()) {
    cmd.Respond("[RED]There is nobody called %s in the world.", name);
    return true;
  }
  // The player is told only after a mute was really removed, so UNMUTE on somebody who can speak
  // sends them nothing.
  if (!Moderated().Unmute(account)) {
    cmd.Respond("[RED]%s is not muted.", found);
    return true;
  }
  PlayerList.Tell(name, "[YELLOW]You may speak again.", {});
  MLOG("%s unmuted %s", Name(), found);
  cmd.Respond("[YELLOW]You unmute %s.", found);
  return true;
}

}  // namespace morvane::player
