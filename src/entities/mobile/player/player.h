#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "entities/mobile/mobile.h"
#include "entities/mobile/player/talkrate.h"
#include "state/change.h"
#include "utils/command/command.h"
#include "utils/command/verbs.h"
#include "utils/errors/error.h"
#include "utils/messaging/messaging.h"
#include "utils/recordjar/decoder.h"
#include "utils/sender/sender.h"
#include "utils/sync/mutex.h"
#include "utils/text/format.h"

namespace morvane::player {

// How a player enters the world: arriving (the others there see it appear), or
// returning after a restart of the server, when everybody returns at once and nobody is
// told.
enum class Arrival { kArrive, kReturn };

// The mobile that one connection controls, and the loadable kind "player" (built only
// from player files). Runs each input line of its connection as a command under the
// locks it needs, and answers QUIT, SNEEZE, SAY (and '), TELL, SHOUT, EMOTE (and :),
// HELP (and ?, COMMANDS), CPUSTART, CPUSTOP and MEMPROF itself. The staff named in the
// settings may also use the staff commands.
//
// Threading: Start, Parse, IsQuitting and everything that changes the world run only on
// the connection's own thread. Respond is safe to call from any thread (room and list
// messages). What the player carries and where it stands are guarded by the lock of its
// location, as for every mobile. The fields read from the player file are set before
// the player is shared and read-only after.
class Player : public mobile::Mobile,
               public virtual messaging::Responder,
               public virtual messaging::Broadcaster,
               public virtual command::Bystander {
 public:
  // Reads account, password, salt and created, then the thing's fields, with a fresh
  // identifier. The player stands nowhere and carries nothing.
  void Unmarshal(const recordjar::Decoder& d) override;

  // Enters the world: clears the quitting mark, keeps `s` for all later output, and
  // places the player at a random start location, where it sees its surroundings and
  // the others see it arrive. With the state store in use the player takes up what its
  // account carried when it left and enters where it stood last, or at a random start
  // location when the data no longer has that place (logged). Fails, with the player still nowhere
  // and nothing sent, when no start location was loaded (IsNoStart) or when the player list holds
  // another player of this account (IsDuplicateLogin). REQUIRES: the player stands nowhere; `s`
  // outlives the player.
  Error Start(sender::Interface* s, Arrival arrival = Arrival::kArrive);
  // Takes the player out of the location it stands in and out of the player list,
  // without a word to anybody: what remains to do when a QUIT failed part-way. Does
  // nothing for a player out of the world. REQUIRES: the calling thread holds no
  // location lock and not the player list's.
  void Leave();
  // With the state store in use, hands what the player carries to the store's keeping
  // until its account enters the world again: for the end of a connection, after the
  // player has left the world. Does nothing without the store or while the player
  // stands somewhere.
  void Stow();
  // Whether the last command was QUIT.
  bool IsQuitting() const { return quitting_; }
  // Runs one input line as a command under its lock set; an empty line only brings the
  // prompt again. REQUIRES: the player stands in a location.
  void Parse(std::string_view input);

  // Sends the message at once through the connection; nothing before Start.
  void Respond(std::string_view format, std::span<const text::Arg> args) override;
  void RespondShared(sender::Shared& message) override;
  // Passes the message to the location the player stands in; nothing when it stands
  // nowhere. REQUIRES: that location is locked by the calling thread.
  void Broadcast(std::span<thing::Interface* const> omit, std::string_view format,
                 std::span<const text::Arg> args) override;
  // The dispatch of a command: the player's own verbs (only for its own commands), then
  // the mobile's handling, then the player list's WHO. With the state store in use,
  // what the player's own command changed of what it carries is noted for the store
  // (changes of it made by another player's command are not).
  bool Process(command::Command& cmd) override;
  // What Process may answer in another's command: the mobile's verbs and the player
  // list's.
  const std::vector<std::string>& BystanderVerbs() const override;

  // The hashed account ID, the player's key in the player list.
  const std::string& Account() const { return account_; }
  std::chrono::system_clock::time_point Created() const { return created_; }
  // Asks the player's connection to end as soon as it can, as if its user had left: the
  // player then leaves the world as on QUIT. Nothing before Start. Safe from any thread.
  void Hangup();
  // Whether the settings name this player's character as staff (letter case ignored).
  bool IsStaff() const;

  // The player's own verbs, which it answers only for its own commands.
  static const command::Verbs<Player>& Verbs();

  // Whether the player's lists go one item a line: its connection is in screen-reader
  // mode. Safe from any thread.
  bool ListsOneALine() const override;
  // Sends the out-of-band message to the player's connection when it takes the
  // message's package. Safe from any thread.
  void Data(std::string_view message, std::string_view json) override;
  // Comm.Channel.Text of `channel` ("say") with `talker` and the text as shown, when
  // Gmcp.Extras is on. Safe from any thread.
  void channel(std::string_view channel, std::string_view talker, std::string_view text);

  // The IP address of the player's connection, for the staff's WHO. Set by the driver
  // before Start; read-only after.
  void SetAddress(std::string address) { address_ = std::move(address); }
  const std::string& Address() const { return address_; }
  // How long the player has been in the world since it last entered, and since its last
  // line there. Safe from any thread.
  std::chrono::seconds TimeOn() const;
  std::chrono::seconds Idle() const;
  // Whether this player ignores `other` (IGNORE). Safe from any thread.
  bool Ignores(const Player& other) const EXCLUDES(talkMutex_);
  // Whom REPLY answers: the player who told this one something last. Safe from any
  // thread.
  void HeardFrom(std::string_view name) EXCLUDES(talkMutex_);
  // The player's WHO line (DOING), empty when none. Safe from any thread.
  std::string Doing() const EXCLUDES(talkMutex_);

  // A dialogue the player asked for in the game (PASSWORD, DELETE), which the driver
  // runs next; taking it clears it. Only on the connection's own thread.
  enum class Request { kNone, kPassword, kDelete };
  Request TakeRequest() { return std::exchange(request_, Request::kNone); }

 private:
  Error add(location::Interface* l, Arrival arrival);
  bool dispatch(command::Command& cmd);
  // Notes for the store what entered and left the player's inventory since `before`.
  // REQUIRES: the player's location is locked by the calling thread.
  void noteCarried(std::vector<thing::Interface*> before);
  // Notes for the store where the player stands now.
  void notePlace();
  // Hands the noted changes to the store's writer. REQUIRES: no location locked.
  void publishNotes();
  // Sends a connection that takes room data Room.Info and Room.Players of where the
  // player stands. REQUIRES: no location locked by the calling thread.
  void sendRoom();
  void dropInventory(command::Command& cmd);
  bool quit(command::Command& cmd);
  bool sneeze(command::Command& cmd);
  bool say(command::Command& cmd);
  // Whether the player may talk beyond the room once more now (Talk.Rate); when not, the
  // command is answered with the refusal.
  bool mayTalk(command::Command& cmd);
  bool tell(command::Command& cmd);
  bool shout(command::Command& cmd);
  bool emote(command::Command& cmd);
  bool help(command::Command& cmd);
  bool announce(command::Command& cmd);
  bool kick(command::Command& cmd);
  bool shutdown(command::Command& cmd);
  bool restart(command::Command& cmd);
  // The community verbs (talk.cpp): REPLY and R, IGNORE, UNIGNORE, DOING (TITLE),
  // PASSWORD and DELETE, each answering only with Game.Community.
  static std::vector<command::Verbs<Player>::Entry> communityVerbs();
  bool reply(command::Command& cmd);
  bool ignore(command::Command& cmd);
  bool unignore(command::Command& cmd);
  bool doing(command::Command& cmd);
  // The names ignored and the WHO line kept in the account's preferences: read back on
  // entering the world, written at each change.
  void restoreCommunity() EXCLUDES(talkMutex_);
  void keepIgnoring() EXCLUDES(talkMutex_);
  bool password(command::Command& cmd);
  bool deleteSelf(command::Command& cmd);
  // Adds to `omit` every player standing here who ignores this one: what this player
  // says in the room does not reach them. REQUIRES: the location is locked.
  void omitIgnoring(std::vector<thing::Interface*>& omit);
  // Answers a muted player's talk: true when the player is muted.
  bool refuseMuted(command::Command& cmd);
  // The staff's moderation verbs (moderation.cpp): BAN, UNBAN, MUTE and UNMUTE, each
  // answering only with Game.Moderation.
  static std::vector<command::Verbs<Player>::Entry> moderationVerbs();
  bool ban(command::Command& cmd);
  bool unban(command::Command& cmd);
  bool mute(command::Command& cmd);
  bool unmute(command::Command& cmd);
  // Whether this player may use a verb of `use`, or the verb `verb` (upper case; one no
  // handler knows is nobody's to refuse): the staff commands are for staff only, and so
  // are the profiling commands when the settings say so.
  bool mayUse(command::Use use) const;
  bool mayUse(std::string_view verb) const;
  // The OPTIONS command (options.cpp): the verbs, the command, and the options kept for
  // the account, applied to the connection on entering the world.
  static std::vector<command::Verbs<Player>::Entry> OptionsVerbs();
  bool options(command::Command& cmd);
  // Talk's Comm.Channel.Text (channels.cpp): `heard` to the others where the player stands
  // or in the whole world, `said` to the player. REQUIRES: for channelHere, the player's
  // location is locked by the calling thread.
  void channelHere(std::string_view channel, const std::string& heard, const std::string& said);
  void channelAll(std::string_view channel, const std::string& heard, const std::string& said);
  // Client.GUI with the package's address, when Gmcp.Client.Gui names one.
  void announceGui();
  void restoreOptions();
  bool cpustart(command::Command& cmd);
  bool cpustop(command::Command& cmd);
  bool memprof(command::Command& cmd);
  // A message to this player's connection at once, outside any command's buffers.
  template <class... A>
  void respond(std::string_view format, A&&... args) {
    const text::Arg list[] = {text::Arg(std::forward<A>(args))..., text::Arg("")};
    Respond(format, std::span<const text::Arg>(list, sizeof...(A)));
  }

  // Set by Start, on the connection's thread, before any other thread can reach the
  // player; read from any thread after.
  sender::Interface* sender_ = nullptr;
  // Read from the player file; read-only after Unmarshal.
  std::string account_;
  std::string password_;
  std::string salt_;
  std::chrono::system_clock::time_point created_;
  std::string address_;
  // Owned by the connection's thread.
  bool quitting_ = false;
  TalkRate talkRate_;
  std::vector<state::Change> notes_;  // for the store, until the locks are released
  Request request_ = Request::kNone;
  // Whether the last command changed the bans, which are saved once its locks are off.
  bool saveBans_ = false;
  // What the last command left to do once its locks are off, in order.
  std::vector<std::function<void()>> afterLocks_;
  // Steady-clock times, written by the connection's thread, read by WHO on any thread.
  std::atomic<std::int64_t> enteredAt_{0};
  std::atomic<std::int64_t> lastInput_{0};
  // What other players' threads reach too: a leaf lock, taken under the player list's
  // lock by TELL and WHO.
  mutable sync::Mutex talkMutex_;
  std::string replyTo_ GUARDED_BY(talkMutex_);
  std::set<std::string, std::less<>> ignoring_ GUARDED_BY(talkMutex_);  // upper case
  std::string doing_ GUARDED_BY(talkMutex_);
};

// Every verb of the world's handlers, in the order dispatch offers them a command: the
// player's own, the mobile's, an item's, a location's and the player list's. Rights,
// HELP's list and the room data read it.
const command::Catalogue& Commands();

// Keeps screen-reader mode on for `account` (hashed), as OPTIONS screenreader on does: its
// connection is put in that mode whenever the player enters the world. Kept in the state
// store when there is one; nothing otherwise. Safe from any thread.
void KeepScreenReader(std::string_view account);

// Registers the kind "player". Call once, during program initialisation.
void Register();

}  // namespace morvane::player
