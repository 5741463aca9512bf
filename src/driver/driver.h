#pragma once

#include <initializer_list>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "utils/errors/error.h"
#include "utils/sender/sender.h"
#include "utils/sync/mutex.h"
#include "utils/text/format.h"

namespace morvane::player {
class Player;
}

namespace morvane::driver {

// The digits of an account hash that log lines show.
inline constexpr std::size_t kAccountPrefix = 8;

// The answer to a new account past the cap on accounts created per address in an hour.
inline constexpr std::string_view kTooManyAccounts =
    "[RED]Too many new accounts have been made from your address. Please try again later.";

// Where a connection's dialogue stands, for a connection handed to a new process image.
enum class Stage {
  kLogin,  // the greeting, login or account creation
  kMenu,   // logged in, at the menu
  kGame,   // logged in, in the game
};

// The front-end dialogue of one connection: a state machine over input lines that leads
// the connection from the welcome banner through login or account creation and the menu
// into the game, where every line goes to the player. Each step queues its replies with
// Respond; Process sends them together in one message when the step is done.
//
// Threading: a driver, its state values and its reply buffer are used only on its
// connection's thread. The set of logged-in accounts is shared by every driver; its
// mutex is the first lock of the lock order (before location locks and the player list),
// and Logout holds it while a player still in the world quits.
class Driver {
 public:
  // Creates the driver of one connection and at once sends the welcome banner and the
  // account question through `s`. `peer` names the connection in log lines (the client's
  // ip:port). `s` must outlive the driver.
  static std::unique_ptr<Driver> New(sender::Interface& s, std::string peer);
  // Creates the driver of a connection handed over by the previous process image,
  // where it stood: at the menu or in the game, logged in again as `account` (hashed)
  // and shown the menu or its room; otherwise, or when the account cannot be loaded or
  // logged in, greeted again as by New.
  static std::unique_ptr<Driver> Resume(sender::Interface& s, std::string peer, Stage stage,
                                        std::string_view account);
  ~Driver();
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  // Runs the current step on `input` (a line without its line end), then sends the
  // replies it queued. REQUIRES: !IsQuitting().
  void Process(std::string_view input);
  // True once the dialogue has ended and the connection should close.
  bool IsQuitting() const { return next_ == nullptr; }
  // True once the connection has reached the menu (logged in or created its account).
  bool ReachedMenu() const { return reachedMenu_; }
  // True while the next line answers the login dialogue's account question.
  bool AtAccountQuestion() const;
  // Where the dialogue stands, and the account logged in (hashed; empty before), for a
  // hand-over. Only between lines.
  Stage Where() const;
  const std::string& Account() const { return account_; }
  // Releases the connection's login: a player still in the world first leaves it as if
  // it had typed QUIT. Safe to call more than once; the client calls it before it closes
  // the connection. A connection that never logged in releases nothing.
  void Logout() EXCLUDES(accountsMutex_);

  // For the dialogue steps: queues one reply, sent by the next flush. Its arguments
  // follow those of the replies queued before it.
  void Respond(std::string_view format, std::initializer_list<text::Arg> args = {});
  void Respond(std::string_view format, std::span<const text::Arg> args);
  // Sends the queued replies, joined by "[WHITE]\n", as one message with all their
  // arguments, and empties the queue. With nothing queued nothing is sent.
  void flush();

  // Takes the login of account_ in the set of logged-in accounts; fails with "Duplicate
  // login" when another connection holds it.
  Error login() EXCLUDES(accountsMutex_);

 private:
  // The replies queued by a step, in the order they were added.
  struct Buffer {
    std::vector<std::string> format;
    text::Args any;
  };

  // One step of a dialogue. A need step asks its question (ask); a check step reads
  // input_ and asks again, with or without a message, or moves on. Each dialogue groups
  // its steps in a class of its own.
  using Step = void (*)(Driver&);
  // Whether what is typed in answer to a question is shown as it is typed.
  enum class Echo { kShown, kHidden };
  // Queues `question` (formatted with `args` where it has any) and makes `check` the step
  // for its answer. A hidden question also has the peer stop showing what is typed until
  // a step asks a question that is not hidden.
  void ask(std::string_view question, Step check, Echo echo = Echo::kShown,
           std::initializer_list<text::Arg> args = {});
  struct Login;    // the banner, the account and the password questions
  struct Account;  // account creation, in account.cpp
  struct Menu;
  struct Game;
  struct Self;  // a player's own account in the game: PASSWORD, DELETE, in self.cpp

  // What account creation keeps between its questions: the password as typed until the
  // account is created, the name in the case typed, "female" or "male".
  struct NewAccount {
    std::string password;
    std::string name;
    std::string gender;
  };

  Driver(sender::Interface& s, std::string peer);

  // Each enters a dialogue: sets up its state, queues what it asks first and sets next_.
  // The login dialogue's first step sends the banner and the account question.
  void newLogin();
  // Starts account creation afresh; queues its introduction and first question, or first
  // the question whether the player uses a screen reader (Account.Ask.ScreenReader).
  void newAccount();
  // Back to the login dialogue's account question, which it queues.
  void loginAgain();
  // Whether the connection's address may create another account now (the cap on
  // accounts created per address in an hour).
  bool mayCreateAccount();
  // Queues the menu text; the next line chooses an option.
  void newMenu();
  // From the game: the password change and the deletion of the player's character, each
  // asking its first question; both end back in the game, or for a deleted character at
  // the account question.
  void newPassword();
  void newDelete();
  // Back in the game after such a question: the next line goes to the player again.
  void backToGame();
  // Puts player_ into the world, where the next lines go to it; back to the menu, with a
  // message, when the player cannot enter the world.
  void newGame();
  // Puts player_ back into the world after a hand-over, without the arrival line; the
  // menu when it cannot enter.
  void returnToGame();

  // Owned by the connection's thread.
  std::string input_;    // the line being processed
  std::string account_;  // the hashed form of the account ID typed last, never the ID
  Step next_ = nullptr;  // the step for the next line; empty when quitting
  NewAccount creating_;  // account creation's answers so far
  // Whether account creation has asked about a screen reader on this connection (it asks
  // once), and whether the answer was yes.
  bool screenReaderAsked_ = false;
  bool screenReaderSaid_ = false;
  // The password change's answers so far: the current password, then the new one.
  struct NewPassword {
    std::string current;
    std::string fresh;
  } changing_;
  Buffer buff_;  // replies queued by the current step
  bool reachedMenu_ = false;
  // Whether the question just asked wants a password: what is typed for it stays hidden.
  // Set by the step that asks it.
  bool hidden_ = false;
  // The connection's player once an account has been loaded; kept across returns to
  // the menu. Out of the world and the player list before it is destroyed.
  std::unique_ptr<player::Player> player_;
  // Whether this connection holds the login of account_.
  bool loggedIn_ GUARDED_BY(accountsMutex_) = false;
  // Passwords that failed on this connection, for the wait before the next check.
  std::size_t failures_ = 0;

  // Set at construction, read-only after.
  sender::Interface& sender_;
  const std::string peer_;
  const std::string address_;  // the IP address of peer_, without the port

  // The hashed IDs of the accounts logged in, on every connection. accountsMutex_ is the
  // first lock of the lock order: taken before any location lock and the player list's
  // lock, never while holding one of them.
  static sync::Mutex accountsMutex_;
  static std::set<std::string, std::less<>> accounts_ GUARDED_BY(accountsMutex_);
};

}  // namespace morvane::driver
