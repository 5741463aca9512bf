// A player's own account, from the game: the password change (PASSWORD) and the deletion
// of the character and its account (DELETE). Every answer is hidden as a password is;
// the player stays in the world while a question is open and goes back to the game when
// it is answered.

#include <string>
#include <string_view>

#include "driver/driver.h"
#include "driver/names.h"
#include "entities/mobile/player/player.h"
#include "entities/mobile/player/playerfile.h"
#include "utils/config/config.h"
#include "utils/log/log.h"
#include "utils/text/unicode.h"

namespace morvane::driver {

namespace {

constexpr std::string_view kCurrentQuestion =
    "Enter your current password or just press [CYAN]ENTER[WHITE] to keep it:";
constexpr std::string_view kNewQuestion = "Enter your new password:";
constexpr std::string_view kVerifyNewQuestion =
    "Please verify your new password by entering it again:";
constexpr std::string_view kUnchanged = "[YELLOW]Your password is unchanged.";
constexpr std::string_view kWrong = "[RED]That is not your password.";
constexpr std::string_view kShortPassword =
    "[RED]You only entered %d characters, minimum length is %d characters.";
constexpr std::string_view kNewMismatch = "[RED]Passwords do not match. Please try again.";
constexpr std::string_view kKept = "[YELLOW]Nothing has been deleted.";

}  // namespace

struct Driver::Self {
  static void back(Driver& d) {
    d.changing_ = NewPassword();
    d.backToGame();
  }

  static std::string prefix(const Driver& d) { return d.account_.substr(0, kAccountPrefix); }

  // The password typed is checked against the file, which a change may have rewritten.
  static bool matches(Driver& d, const char* what) {
    const Error err = player::CheckPassword(d.account_, d.input_);
    if (!err) return true;
    MLOG("%s refused, wrong password: %s, character: %s, account: %s", what, d.peer_,
         d.player_->Name(), prefix(d));
    return false;
  }

  static void needCurrent(Driver& d) { d.ask(kCurrentQuestion, checkCurrent, Echo::kHidden); }

  static void checkCurrent(Driver& d) {
    if (d.input_.empty()) {
      d.Respond(kUnchanged);
      back(d);
      return;
    }
    if (!matches(d, "Password change")) {
      d.Respond(kWrong);
      d.Respond(kUnchanged);
      back(d);
      return;
    }
    d.changing_.current = d.input_;
    needNew(d);
  }

  static void needNew(Driver& d) { d.ask(kNewQuestion, checkNew, Echo::kHidden); }

  static void checkNew(Driver& d) {
    const std::int64_t min = config::AccountPasswordMin();
    const std::size_t typed = text::CodePointCount(d.input_);
    if (static_cast<std::int64_t>(typed) < min) {
      d.Respond(kShortPassword, {typed, min});
      needNew(d);
      return;
    }
    d.changing_.fresh = d.input_;
    d.ask(kVerifyNewQuestion, checkVerify, Echo::kHidden);
  }

  static void checkVerify(Driver& d) {
    if (d.input_ != d.changing_.fresh) {
      d.Respond(kNewMismatch);
      needNew(d);
      return;
    }
    if (const Error err =
            player::ChangePassword(d.account_, d.changing_.current, d.changing_.fresh)) {
      MLOG("Error changing password: %s, character: %s, account: %s: %s", d.peer_,
           d.player_->Name(), prefix(d), err);
      d.Respond("[RED]Your password could not be changed. Please contact the MUD Admin staff.");
    } else {
      MLOG("Password changed: %s, character: %s, account: %s", d.peer_, d.player_->Name(),
           prefix(d));
      d.Respond("[GREEN]Your password has been changed.");
    }
    back(d);
  }

  static void checkDelete(Driver& d) {
    if (d.input_.empty()) {
      d.Respond(kKept);
      back(d);
      return;
    }
    if (!matches(d, "Deletion")) {
      d.Respond(kWrong);
      d.Respond(kKept);
      back(d);
      return;
    }
    const std::string name = d.player_->Name();
    // The character leaves the world as on QUIT and the login is released before its
    // file goes, so that nothing can log in to it meanwhile.
    d.Logout();
    if (const Error err = player::Delete(d.account_, d.input_)) {
      MLOG("Error deleting character: %s, character: %s, account: %s: %s", d.peer_, name, prefix(d),
           err);
      d.Respond("[RED]Your character could not be deleted. Please contact the MUD Admin staff.");
    } else {
      MLOG("Character deleted: %s, character: %s, account: %s", d.peer_, name, prefix(d));
      if (config::NameSpoofCheck()) Names().Release(name);
      d.Respond("[YELLOW]%s has been deleted. Farewell.", {name});
    }
    d.player_.reset();
    d.changing_ = NewPassword();
    d.loginAgain();
  }
};

void Driver::newPassword() {
  changing_ = NewPassword();
  Self::needCurrent(*this);
}

void Driver::newDelete() {
  ask("[RED]This deletes %s and its account for ever.[WHITE] Enter your password to "
      "confirm, or just press [CYAN]ENTER[WHITE] to keep them:",
      Self::checkDelete, Echo::kHidden, {player_->Name()});
}

}  // namespace morvane::driver
