#include "entities/mobile/player/player.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "entities/help/help.h"
#include "entities/location/basic.h"
#include "entities/location/location.h"
#include "entities/location/roominfo.h"
#include "entities/mobile/player/moderation.h"
#include "entities/mobile/player/playerfile.h"
#include "entities/mobile/player/playerlist.h"
#include "entities/thing/item/item.h"
#include "state/ledger.h"
#include "state/restore.h"
#include "state/state.h"
#include "utils/config/config.h"
#include "utils/errors/error.h"
#include "utils/log/log.h"
#include "utils/profile/profile.h"
#include "utils/restart/restart.h"
#include "utils/shutdown/shutdown.h"
#include "utils/sync/worldlock.h"
#include "utils/text/json.h"
#include "utils/text/message.h"
#include "utils/text/unicode.h"

namespace morvane::player {

namespace {

// The profile files, in the server's working directory.
constexpr const char* kCpuProfile = "cpuprof";
constexpr const char* kMemProfile = "memprof";
// The answer to talk beyond Talk.Rate.
constexpr std::string_view kTalkingTooFast =
    "[RED]You are talking too fast. Wait a moment and try again.";

// The words of the line from the `first`-th on, as typed, joined with single blanks,
// without the characters that show nothing (text::IsInvisible): what one player says
// reaches others' screens, where they could only mislead.
std::string wordsFrom(const command::Command& cmd, std::size_t first) {
  const std::vector<std::string>& words = cmd.Input();
  std::string out;
  for (std::size_t i = first; i < words.size(); ++i) {
    const std::string word = text::RemoveInvisible(words[i]);
    if (word.empty()) continue;
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

// A whole number of seconds from 0 to `max`, digits only.
bool parseSeconds(std::string_view text, std::int64_t max, std::int64_t& out) {
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v < 0 || v > max) return false;
  if (text.front() == '+' || text.front() == '-') return false;
  out = v;
  return true;
}

// Holds a location, wholly or on its shared side, until the scope ends.
class LocationGuard {
 public:
  explicit LocationGuard(location::Interface* l,
                         command::Access access = command::Access::kExclusive)
      : l_(l), access_(access) {
    if (access_ == command::Access::kShared) {
      l_->LockShared();
    } else {
      l_->Lock();
    }
  }
  ~LocationGuard() {
    if (access_ == command::Access::kShared) {
      l_->UnlockShared();
    } else {
      l_->Unlock();
    }
  }
  LocationGuard(const LocationGuard&) = delete;
  LocationGuard& operator=(const LocationGuard&) = delete;

 private:
  location::Interface* l_;
  command::Access access_;
};

// "1 minute", "5 minutes", "30 seconds", "1 second".
std::string timeLeft(std::chrono::seconds left) {
  const std::int64_t s = left.count();
  if (s >= 60 && s % 60 == 0) return std::to_string(s / 60) + (s == 60 ? " minute" : " minutes");
  return std::to_string(s) + (s == 1 ? " second" : " seconds");
}

// Held by the shutdown countdown's thread while it tells the players, so that what it
// sends is only queued, as a command's room messages are, and written by each player's
// own thread: a slow reader holds up nobody. Taken by that thread alone, before the
// player list's lock.
sync::WorldLock countdownLock;

void warnPlayers(std::chrono::seconds left) {
  countdownLock.Lock();
  PlayerList.Broadcast({}, "[RED]The server will shut down in %s.", timeLeft(left));
  countdownLock.Unlock();
}

std::int64_t steadyNow() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

// The body of GMCP Room.Players for `l`: the players standing there.
std::string playersIn(const location::Basic& l) {
  std::vector<std::string_view> names;
  for (thing::Interface* t : l.List({})) {
    if (dynamic_cast<Player*>(t) != nullptr) names.push_back(t->Name());
  }
  return location::PlayersJson(names);
}

}  // namespace

const command::Verbs<Player>& Player::Verbs() {
  using command::Use;
  // The player's own verbs; a family of verbs kept in a source file of its own adds its
  // list here.
  static const command::Verbs<Player> table(
      {{
           {.words = {"QUIT"}, .run = &Player::quit},
           {.words = {"SNEEZE"}, .run = &Player::sneeze},
           {.words = {"SAY", "'"}, .run = &Player::say},
           {.words = {"TELL"}, .run = &Player::tell, .use = Use::kTalk},
           {.words = {"SHOUT"}, .run = &Player::shout, .use = Use::kTalk},
           {.words = {"EMOTE", ":"}, .run = &Player::emote, .use = Use::kTalk},
           {.words = {"HELP", "?", "COMMANDS"}, .run = &Player::help, .use = Use::kHelp},
           {.words = {"CPUSTART"}, .run = &Player::cpustart, .use = Use::kProfiling},
           {.words = {"CPUSTOP"}, .run = &Player::cpustop, .use = Use::kProfiling},
           {.words = {"MEMPROF"}, .run = &Player::memprof, .use = Use::kProfiling},
           {.words = {"ANNOUNCE"}, .run = &Player::announce, .use = Use::kStaff},
           {.words = {"KICK"}, .run = &Player::kick, .use = Use::kStaff},
           {.words = {"SHUTDOWN"}, .run = &Player::shutdown, .use = Use::kStaff},
           {.words = {"RESTART"}, .run = &Player::restart, .use = Use::kStaff},
       },
       OptionsVerbs(),
       communityVerbs(),
       moderationVerbs()});
  return table;
}

const command::Catalogue& Commands() {
  // In the order dispatch offers a command to its handlers.
  static const command::Catalogue all(Player::Verbs(), mobile::Mobile::Verbs(), item::Item::Verbs(),
                                      location::Basic::Verbs(), List::Verbs());
  return all;
}

void Player::Unmarshal(const recordjar::Decoder& d) {
  account_ = d.String(kAccountField);
  password_ = d.String(kPasswordField);
  salt_ = d.String(kSaltField);
  created_ = d.Time(kCreatedField);
  // A player file holds no free text or aliases as a rule: their absence is not news.
  unmarshal(d, Text::kOptional);
}

Error Player::Start(sender::Interface* s, Arrival arrival) {
  quitting_ = false;
  sender_ = s;
  enteredAt_ = steadyNow();
  lastInput_ = enteredAt_.load();
  restoreCommunity();
  location::Interface* l = nullptr;
  const bool kept = state::Enabled();
  if (kept) {
    // Standing nowhere, the player is reached by no other thread: no lock needed yet.
    for (thing::Interface* t : state::Ledger::TakeCarried(account_)) Inventory::Add(t);
    const std::string place = state::Ledger::Place(account_);
    if (!place.empty()) {
      l = state::FindLocation(place);
      if (l == nullptr) {
        MLOG(
            "State store: %s stood in %s, which is no longer in the data; entering at a "
            "start location",
            Name(), place);
      }
    }
  }
  if (l == nullptr) l = location::GetStart();
  if (l == nullptr) return Error(Error::Code::kNoStart, "no start location");
  restoreOptions();
  if (Error err = add(l, arrival)) return err;
  if (kept) {
    notePlace();
    publishNotes();
  }
  if (sender_ != nullptr && sender_->TakesData("Char")) {
    const nlohmann::json name = {{"name", Name()}, {"fullname", Name()}};
    sender_->SendData("Char.Name", text::Json(name));
  }
  announceGui();
  sendRoom();
  return Error();
}

Error Player::add(location::Interface* l, Arrival arrival) {
  // One location lock taken directly: entering the world holds no lock set.
  LocationGuard guard(l);
  l->Add(this);
  // The set of logged-in accounts keeps a second player of one account out; should one
  // get here all the same, it leaves again before anybody sees it, rather than stand in
  // the world unlisted.
  if (Error err = PlayerList.Add(this)) {
    l->Remove(this);
    return err;
  }
  command::Command cmd(this, "LOOK");
  Process(cmd);
  if (arrival == Arrival::kArrive && !l->Crowded()) {
    thing::Interface* const omit[] = {this};
    cmd.Broadcast(omit, "There is a puff of smoke and %s appears spluttering and coughing.",
                  Name());
  }
  {
    thing::Interface* const omit[] = {this};
    location::RoomData(*l, omit, "Room.AddPlayer", location::AddPlayerJson(Name()));
  }
  cmd.Flush();
  return Error();
}

void Player::Leave() {
  // Only this player's own thread moves it, so where it stands cannot change meanwhile.
  if (location::Interface* l = Locate()) {
    LocationGuard guard(l);
    l->Remove(this);
  }
  PlayerList.Remove(this);
}

void Player::Stow() {
  if (!state::Enabled() || Locate() != nullptr) return;
  const std::vector<thing::Interface*> carried = Inventory::List();
  for (thing::Interface* t : carried) Inventory::Remove(t);
  state::Ledger::Stow(account_, carried);
}

void Player::noteCarried(std::vector<thing::Interface*> before) {
  std::vector<thing::Interface*> after = Inventory::List();
  std::sort(before.begin(), before.end());
  std::sort(after.begin(), after.end());
  std::vector<thing::Interface*> came, went;
  std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                      std::back_inserter(came));
  std::set_difference(before.begin(), before.end(), after.begin(), after.end(),
                      std::back_inserter(went));
  for (thing::Interface* t : came) {
    const auto* it = dynamic_cast<const item::Item*>(t);
    if (it == nullptr || it->Key().empty()) continue;
    notes_.push_back(state::Change::Holder(it->Key(), "", account_, state::Sequence()));
  }
  if (went.empty()) return;
  // What left the inventory lies where the player stands.
  const std::string here = state::KeyOf(Locate());
  for (thing::Interface* t : went) {
    const auto* it = dynamic_cast<const item::Item*>(t);
    if (it == nullptr || it->Key().empty() || here.empty()) continue;
    notes_.push_back(state::Change::Holder(it->Key(), here, "", state::Sequence()));
  }
}

void Player::notePlace() {
  const std::string here = state::KeyOf(Locate());
  if (here.empty()) return;
  state::Ledger::SetPlace(account_, here);
  notes_.push_back(state::Change::Place(account_, here, state::Sequence()));
}

void Player::publishNotes() {
  if (notes_.empty()) return;
  state::Publish(std::move(notes_));
  notes_.clear();
}

void Player::Parse(std::string_view input) {
  if (input.empty()) {
    Respond("", {});
    return;
  }
  lastInput_ = steadyNow();
  command::Command cmd(this, input);
  const location::Interface* before = Locate();
  command::Run(
      cmd, [this]() -> uid::UIDLocker* { return Locate(); }, *this,
      Commands().AccessOf(cmd.Verb()));
  if (state::Enabled()) {
    // QUIT noted where the player stood before it left.
    if (Locate() != before && Locate() != nullptr) notePlace();
    publishNotes();
  }
  // The file is written once no location is locked.
  if (std::exchange(saveBans_, false)) {
    if (const Error err = Moderated().Save()) MLOG("Error saving bans: %s", err);
  }
  for (const auto& run : std::exchange(afterLocks_, {})) run();
  const command::VerbInfo* verb = Commands().Find(cmd.Verb());
  if (Locate() != before || (verb != nullptr && verb->roomData)) sendRoom();
}

void Player::sendRoom() {
  location::Interface* l = Locate();
  const auto* b = dynamic_cast<const location::Basic*>(l);
  if (sender_ == nullptr || b == nullptr || !sender_->TakesData("Room")) return;
  sender_->SendData("Room.Info", b->Info(config::GmcpExtras()));
  std::string players;
  {
    LocationGuard guard(l, command::Access::kShared);
    // Kept by the location between two comings and goings: every LOOK sends it.
    players = b->Kept(&playersIn);
  }
  sender_->SendData("Room.Players", players);
}

void Player::Respond(std::string_view format, std::span<const text::Arg> args) {
  if (sender_ != nullptr) sender_->Send(format, args);
}

void Player::RespondShared(sender::Shared& message) {
  if (sender_ != nullptr) sender_->SendShared(message);
}

void Player::Broadcast(std::span<thing::Interface* const> omit, std::string_view format,
                       std::span<const text::Arg> args) {
  if (location::Interface* l = Locate()) l->Broadcast(omit, format, args);
}

bool Player::Process(command::Command& cmd) {
  if (state::Enabled() && cmd.Issuer() != nullptr && IsAlso(*cmd.Issuer())) {
    std::vector<thing::Interface*> before = Inventory::List();
    const bool handled = dispatch(cmd);
    noteCarried(std::move(before));
    return handled;
  }
  return dispatch(cmd);
}

const std::vector<std::string>& Player::BystanderVerbs() const {
  static const std::vector<std::string> verbs = [] {
    std::vector<std::string> words;
    for (const auto& e : mobile::Mobile::Verbs().Entries()) {
      words.insert(words.end(), e.words.begin(), e.words.end());
    }
    for (const auto& e : List::Verbs().Entries()) {
      words.insert(words.end(), e.words.begin(), e.words.end());
    }
    return words;
  }();
  return verbs;
}

bool Player::dispatch(command::Command& cmd) {
  // The player's own verbs answer only its own commands: another player's QUIT must
  // never reach this one through a location's contents.
  if (cmd.Issuer() != nullptr && IsAlso(*cmd.Issuer())) {
    // A command this player may not use is left to the others, as an unknown one is.
    const auto* own = Verbs().Find(cmd.Verb());
    if (own != nullptr && mayUse(own->use)) return own->run(*this, cmd);
  }
  if (mobile::Mobile::Process(cmd)) return true;
  return PlayerList.Process(cmd);
}

void Player::dropInventory(command::Command& cmd) {
  for (thing::Interface* t : inventory::Inventory::List()) {
    auto* handler = dynamic_cast<command::Interface*>(t);
    if (handler == nullptr) continue;
    const std::vector<std::string> aliases = t->Aliases();
    if (aliases.empty()) continue;
    cmd.New("DROP " + aliases.front());
    handler->Process(cmd);
  }
}

bool Player::quit(command::Command& cmd) {
  MLOG("%s is quiting", Name());
  quitting_ = true;
  // With the store in use the character keeps what it carries, and where it stood.
  if (state::Enabled()) {
    notePlace();
  } else {
    dropInventory(cmd);
  }
  location::Interface* here = Locate();
  if (here != nullptr && !here->Crowded()) {
    thing::Interface* const omit[] = {this};
    cmd.Broadcast(omit,
                  "%s gives a strangled cry of 'Bye Bye', and then slowly fades away and is "
                  "gone.",
                  Name());
  }
  // Flushed while the player still stands here, so the room messages reach this place.
  cmd.Flush();
  if (here != nullptr) {
    thing::Interface* const omit[] = {this};
    location::RoomData(*here, omit, "Room.RemovePlayer", location::RemovePlayerJson(Name()));
  }
  if (here != nullptr) here->Remove(this);
  PlayerList.Remove(this);
  return true;
}

bool Player::sneeze(command::Command& cmd) {
  cmd.Respond("You sneeze. Aaahhhccchhhooo!");
  thing::Interface* const omit[] = {this};
  cmd.Broadcast(omit, "You see %s sneeze.", cmd.Issuer()->Name());
  // Everybody standing here, the sneezer included, hears it through the flush instead.
  std::vector<thing::Interface*> here;
  if (location::Interface* l = Locate()) here = l->List({});
  PlayerList.Broadcast(here, "You hear a loud sneeze.");
  return true;
}

bool Player::say(command::Command& cmd) {
  if (cmd.Nouns().empty()) {
    cmd.Respond("[RED]Was there anything in particular you wanted to say?");
    return true;
  }
  if (refuseMuted(cmd)) return true;
  const std::string message = wordsFrom(cmd, 1);
  std::vector<thing::Interface*> omit = {cmd.Issuer()};
  omitIgnoring(omit);
  cmd.Broadcast(omit, "[CYAN]%s says: %s", cmd.Issuer()->Name(), message);
  channelHere("say", Name() + " says: " + message, "You say: " + message);
  cmd.Respond("[YELLOW]You say: %s", message);
  return true;
}

bool Player::tell(command::Command& cmd) {
  const std::vector<std::string>& words = cmd.Input();
  if (words.size() < 2) {
    cmd.Respond("[RED]Who did you want to tell, and what?");
    return true;
  }
  const std::string& name = words[1];
  if (words.size() < 3) {
    cmd.Respond("[RED]What did you want to tell %s?", name);
    return true;
  }
  if (refuseMuted(cmd)) return true;
  if (!mayTalk(cmd)) return true;
  const std::string message = wordsFrom(cmd, 2);
  const std::string heard = Name() + " tells you: " + message;
  const std::string told = PlayerList.Tell(
      name, "[CYAN]%s tells you: %s", {Name(), message},
      [&](Player& p) { p.channel("tell", Name(), heard); }, this);
  if (told.empty()) {
    cmd.Respond("[RED]There is nobody called %s in the world.", name);
    return true;
  }
  cmd.Respond("[YELLOW]You tell %s: %s", told, message);
  channel("tell", Name(), "You tell " + told + ": " + message);
  return true;
}

bool Player::mayTalk(command::Command& cmd) {
  if (talkRate_.Take(config::TalkRate(), config::TalkBurst(), TalkRate::Clock::now())) return true;
  cmd.Respond(kTalkingTooFast);
  return false;
}

bool Player::shout(command::Command& cmd) {
  if (cmd.Nouns().empty()) {
    cmd.Respond("[RED]Was there anything in particular you wanted to shout?");
    return true;
  }
  if (refuseMuted(cmd)) return true;
  if (!mayTalk(cmd)) return true;
  const std::string message = wordsFrom(cmd, 1);
  thing::Interface* const omit[] = {this};
  const text::Arg args[] = {Name(), message};
  const Player* const from = this;
  PlayerList.Broadcast(omit, "[CYAN]%s shouts: %s", std::span<const text::Arg>(args), from);
  channelAll("shout", Name() + " shouts: " + message, "You shout: " + message);
  cmd.Respond("[YELLOW]You shout: %s", message);
  return true;
}

bool Player::emote(command::Command& cmd) {
  if (cmd.Nouns().empty()) {
    cmd.Respond("[RED]Was there anything in particular you wanted to do?");
    return true;
  }
  if (refuseMuted(cmd)) return true;
  if (!mayTalk(cmd)) return true;
  const std::string message = wordsFrom(cmd, 1);
  std::vector<thing::Interface*> omit = {this};
  omitIgnoring(omit);
  // Marked, since the line is all the player's own: without colour it could read like a
  // notice of the server ("Ann is shutting the server down now.").
  static const std::string heard = std::string("[CYAN]") + text::kEmoteMark + "%s %s";
  cmd.Broadcast(omit, heard, Name(), message);
  channelHere("emote", Name() + " " + message, "You emote: " + Name() + " " + message);
  cmd.Respond("[YELLOW]You emote: %s %s", Name(), message);
  return true;
}

bool Player::help(command::Command& cmd) {
  const help::Allowed allowed = [this](std::string_view verb) { return mayUse(verb); };
  if (cmd.Nouns().empty()) {
    cmd.Respond(help::Index(
        allowed, ListsOneALine() ? text::ListForm::kOneALine : text::ListForm::kRunning));
    return true;
  }
  const std::string& word = cmd.Input()[1];
  const std::string page = help::Page(word, allowed);
  if (page.empty()) {
    cmd.Respond("[RED]There is no help on %s.", word);
  } else {
    cmd.Respond(page);
  }
  return true;
}

bool Player::announce(command::Command& cmd) {
  if (cmd.Nouns().empty()) {
    cmd.Respond("[RED]Was there anything in particular you wanted to announce?");
    return true;
  }
  const std::string message = wordsFrom(cmd, 1);
  thing::Interface* const omit[] = {this};
  PlayerList.Broadcast(omit, "[MAGENTA]Announcement from %s: %s", Name(), message);
  MLOG("%s announced: %s", Name(), message);
  cmd.Respond("[YELLOW]You announce: %s", message);
  return true;
}

bool Player::kick(command::Command& cmd) {
  const std::vector<std::string>& words = cmd.Input();
  if (words.size() < 2) {
    cmd.Respond("[RED]Who did you want to kick out?");
    return true;
  }
  const std::string& name = words[1];
  // Hangup reaches an open connection: a listed player's connection leaves the list, at
  // its logout, before it closes, and that waits for the list's lock held around `then`.
  const std::string kicked =
      PlayerList.Tell(name, "[RED]You have been kicked out of the game by %s.", {Name()},
                      [](Player& p) { p.Hangup(); });
  if (kicked.empty()) {
    cmd.Respond("[RED]There is nobody called %s in the world.", name);
    return true;
  }
  MLOG("%s kicked %s out of the game", Name(), kicked);
  cmd.Respond("[YELLOW]You kick %s out of the game.", kicked);
  return true;
}

bool Player::shutdown(command::Command& cmd) {
  // A day at most: a later end is better served by telling the players.
  constexpr std::int64_t kMaxDelay = 24 * 60 * 60;
  std::int64_t seconds = 0;
  if (cmd.Input().size() > 2 ||
      (cmd.Input().size() == 2 && !parseSeconds(cmd.Input()[1], kMaxDelay, seconds))) {
    cmd.Respond("[RED]SHUTDOWN takes a number of seconds up to %d, such as SHUTDOWN 60.",
                kMaxDelay);
    return true;
  }
  thing::Interface* const omit[] = {this};
  if (seconds == 0) {
    MLOG("Shutdown requested by %s", Name());
    PlayerList.Broadcast(omit, "[RED]%s is shutting the server down now.", Name());
    cmd.Respond("[YELLOW]You shut the server down.");
  } else {
    const std::string in = std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
    MLOG("Shutdown requested by %s in %s", Name(), in);
    PlayerList.Broadcast(omit, "[RED]%s will shut the server down in %s.", Name(), in);
    cmd.Respond("[YELLOW]The server will shut down in %s.", in);
  }
  morvane::shutdown::RequestAfter(std::chrono::seconds(seconds), warnPlayers);
  return true;
}

bool Player::restart(command::Command& cmd) {
  // The restart itself runs on the listener's thread once this command is done: this
  // connection, too, stops after its line.
  if (const Error err = morvane::restart::Request(Name())) {
    cmd.Respond("[RED]The server cannot restart: %s.", err);
    return true;
  }
  MLOG("Restart requested by %s", Name());
  cmd.Respond("[YELLOW]You restart the server.");
  return true;
}

void Player::Hangup() {
  if (sender_ != nullptr) sender_->End();
}

bool Player::IsStaff() const {
  const std::string name = text::ToUpper(Name());
  for (const std::string& s : config::Staff()) {
    if (s == name) return true;
  }
  return false;
}

bool Player::mayUse(command::Use use) const {
  switch (use) {
    case command::Use::kEveryone:
      return true;
    case command::Use::kStaff:
      return IsStaff();
    case command::Use::kProfiling:
      return !config::StaffOnlyProfiling() || IsStaff();
    case command::Use::kOptions:
      return config::PlayerOptions();
    case command::Use::kTalk:
      return config::GameTalk();
    case command::Use::kHelp:
      return config::GameHelp();
  }
  return false;
}

bool Player::mayUse(std::string_view verb) const {
  const command::VerbInfo* known = Commands().Find(verb);
  return known == nullptr || mayUse(known->use);
}

// The profilers create and complete their files, calls to the disk: they run once the
// command's locks are released, and answer then.
bool Player::cpustart(command::Command&) {
  afterLocks_.push_back([this] {
    if (const Error err = profile::StartCpu(kCpuProfile)) {
      respond("CPU Profile Not Started: %s", err);
      return;
    }
    respond("CPU profile started");
  });
  return true;
}

bool Player::cpustop(command::Command&) {
  afterLocks_.push_back([this] {
    profile::StopCpu();
    respond("CPU profile stopped");
  });
  return true;
}

bool Player::memprof(command::Command&) {
  afterLocks_.push_back([this] {
    if (const Error err = profile::WriteHeapProfile(kMemProfile)) {
      respond("Memory Profile Not Dumped: %s", err);
      return;
    }
    respond("Memory profile dumped");
  });
  return true;
}

void Register() {
  recordjar::RegisterUnmarshaler<Player>("player", "player::Player");
  recordjar::HideInListings(kSecretFields);
}

}  // namespace morvane::player
