#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "utils/errors/error.h"
#include "utils/sender/sender.h"
#include "utils/text/format.h"

namespace morvane::player {
class Player;
}

namespace morvane::driver {

// The step to run on the next input line, bound to the state value whose step it is.
// An empty step means the driver is quitting.
using Step = std::function<void()>;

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
  ~Driver();
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  // Runs the current step on `input` (a line without its line end), then sends the
  // replies it queued. REQUIRES: !IsQuitting().
  void Process(std::string_view input);
  // True once the dialogue has ended and the connection should close.
  bool IsQuitting() const { return !next_; }
  // Releases the connection's login: a player still in the world first leaves it as if
  // it had typed QUIT. Safe to call more than once; the client calls it before it closes
  // the connection. A connection that never logged in releases nothing.
  void Logout();

  // For the dialogue steps: queues one reply, sent by the next flush. Its arguments
  // follow those of the replies queued before it.
  void Respond(std::string_view format, std::initializer_list<text::Arg> args = {});
  void Respond(std::string_view format, std::span<const text::Arg> args);
  // Sends the queued replies, joined by "[WHITE]\n", as one message with all their
  // arguments, and empties the queue. With nothing queued nothing is sent.
  void flush();

  // Takes the login of account_ in the set of logged-in accounts; fails with "Duplicate
  // login" when another connection holds it.
  Error login();

 private:
  // The replies queued by a step, in the order they were added.
  struct Buffer {
    std::vector<std::string> format;
    text::Args any;
  };

  // State values. Each groups the steps of one dialogue and holds this driver; a step
  // bound into next_ keeps its state value alive.
  class Login;
  class Account;  // account creation, in account.cpp
  class Menu;
  class Game;

  Driver(sender::Interface& s, std::string peer);

  // A fresh login dialogue; its first step sends the banner and the account question.
  Step newLogin();
  // A fresh account-creation dialogue; queues its introduction and first question.
  Step newAccount();
  // A fresh menu; queues the menu text.
  Step newMenu();
  // Puts player_ into the world and returns the step that forwards lines to it; back to
  // the menu, with a message, when the player cannot enter the world.
  Step newGame();

  // Owned by the connection's thread.
  std::string input_;    // the line being processed
  std::string account_;  // the hashed form of the account ID typed last, never the ID
  Step next_;            // the step for the next line; empty when quitting
  Buffer buff_;          // replies queued by the current step
  // The connection's player once an account has been loaded; kept across returns to
  // the menu. Out of the world and the player list before it is destroyed.
  std::unique_ptr<player::Player> player_;
  // Whether this connection holds the login of account_. Guarded by the accounts mutex.
  bool loggedIn_ = false;

  // Set at construction, read-only after.
  sender::Interface& sender_;
  const std::string peer_;
};

}  // namespace morvane::driver
