// The account-creation dialogue: a new account ID, a password typed twice, a character
// name and a gender; then the player file is written, loaded back and logged in.

#include <chrono>
#include <string>
#include <utility>

#include "driver/driver.h"
#include "driver/names.h"
#include "driver/throttle.h"
#include "entities/mobile/player/player.h"
#include "entities/mobile/player/playerfile.h"
#include "utils/config/config.h"
#include "utils/log/log.h"
#include "utils/recordjar/encoder.h"
#include "utils/recordjar/recordjar.h"
#include "utils/text/unicode.h"

namespace morvane::driver {

namespace {

constexpr std::string_view kAccountIntro =
    "Your account ID can be anything you want: email address, book title, film title, a "
    "quote - anything that you can remember. You can use upper and lower case characters, "
    "numbers and symbols. The only restriction is it has to be [CYAN]%d[WHITE] characters or "
    "more in length. This is [CYAN]NOT[WHITE] your character's name.\n";
constexpr std::string_view kAccountQuestion = "Enter your new account ID:";
constexpr std::string_view kShortEntry =
    "[RED]You only entered %d characters, minimum length is %d characters.";
constexpr std::string_view kPasswordIntro =
    "Passwords must be at least [CYAN]%d[WHITE] charaters long and may contain upper and lower "
    "case letters, numbers and symbols. Please [CYAN]DO NOT[WHITE] reuse an existing password "
    "from your email, online banking or any other accounts!\n";
constexpr std::string_view kPasswordQuestion = "Enter a password for your account:";
constexpr std::string_view kVerifyQuestion = "Please verify your password by entering it again:";
constexpr std::string_view kMismatch = "[RED]Passwords do not match. Please try again.";
constexpr std::string_view kNameIntro =
    "The name for you character must be a single word. It is prefferable that you use upper or "
    "lower cased characters in the range A to Z without diacritics as this could make it "
    "difficult for others to talk to and interact with you.\n";
constexpr std::string_view kNameQuestion = "Enter a name for your character:";
constexpr std::string_view kBadName =
    "[RED]Names can only contain upper or lower cased letters in the range A to Z.";
constexpr std::string_view kGenderQuestion =
    "What gender would you like your character to be?\n\n\tF - Female\n\tM - Male\n";
constexpr std::string_view kBadGender = "[RED]Please enter M, F, Male or Female.";
constexpr std::string_view kCreateFailed = "[RED]Oops, there was an error creating your account :(";
constexpr std::string_view kSetupFailed =
    "[RED]Oops, there was an error setting up your account :(";
constexpr std::string_view kAlreadyLoggedIn = "[RED]That account is already logged in!";
// Asked before anything else, in words a screen reader reads as they are.
constexpr std::string_view kScreenReaderQuestion =
    "Do you use a screen reader? Please type yes or no:";
constexpr std::string_view kYesOrNo = "[RED]Please type yes or no.";
constexpr std::string_view kScreenReaderOn =
    "Screen-reader mode is now on: no colour, and lists one item a line.";

// Whether every character of `s` is a letter of some script. Bytes that are not UTF-8
// decode as the replacement character, which is no letter.
bool lettersOnly(std::string_view s) {
  while (!s.empty()) {
    std::size_t len = 0;
    if (!text::IsLetter(text::DecodeRune(s, len))) return false;
    s.remove_prefix(len);
  }
  return true;
}

constexpr std::string_view kInvisibleName =
    "[RED]Names cannot contain invisible or blank characters.";
constexpr std::string_view kMixedScriptName =
    "[RED]Names must be written in one alphabet, not a mixture of letters that look alike.";
constexpr std::string_view kWholeScriptName =
    "[RED]That name could pass for one written in Latin letters: choose one that cannot.";
constexpr std::string_view kLooksTakenName =
    "[RED]That name is taken, or looks too much like the name of another player.";

std::string_view nameRefusal(NameFault fault) {
  switch (fault) {
    case NameFault::kInvisible:
      return kInvisibleName;
    case NameFault::kMixedScripts:
      return kMixedScriptName;
    case NameFault::kWholeScript:
      return kWholeScriptName;
    case NameFault::kLooksTaken:
    case NameFault::kNone:
      break;
  }
  return kLooksTakenName;
}

}  // namespace

// Each start of the dialogue empties creating_ (newAccount); the steps fill it in.
struct Driver::Account {
  // Whether the player uses a screen reader: yes puts the connection in screen-reader
  // mode at once, so the rest of the dialogue already reads plainly.
  static void needScreenReader(Driver& d) { d.ask(kScreenReaderQuestion, checkScreenReader); }

  static void checkScreenReader(Driver& d) {
    const std::string answer = text::ToUpper(d.input_);
    if (answer == "Y" || answer == "YES") {
      d.screenReaderSaid_ = true;
      sender::Preferences p = d.sender_.GetPreferences();
      p.screenReader = true;
      d.sender_.SetPreferences(p);
      d.Respond(kScreenReaderOn);
    } else if (answer != "N" && answer != "NO") {
      d.Respond(kYesOrNo);
      needScreenReader(d);
      return;
    }
    explainAccount(d);
  }

  static void explainAccount(Driver& d) {
    d.Respond(kAccountIntro, {config::AccountIdMin()});
    needAccount(d);
  }

  static void needAccount(Driver& d) { d.ask(kAccountQuestion, checkAccount); }

  static void checkAccount(Driver& d) {
    const std::int64_t min = config::AccountIdMin();
    const std::size_t typed = text::CodePointCount(d.input_);
    if (static_cast<std::int64_t>(typed) < min) {
      d.Respond(kShortEntry, {typed, min});
      needAccount(d);
      return;
    }
    // Only the hash of the ID is kept.
    d.account_ = player::HashAccount(d.input_);
    explainPassword(d);
  }

  static void explainPassword(Driver& d) {
    d.Respond(kPasswordIntro, {config::AccountPasswordMin()});
    needPassword(d);
  }

  static void needPassword(Driver& d) { d.ask(kPasswordQuestion, checkPassword, Echo::kHidden); }

  static void checkPassword(Driver& d) {
    const std::int64_t min = config::AccountPasswordMin();
    const std::size_t typed = text::CodePointCount(d.input_);
    if (static_cast<std::int64_t>(typed) < min) {
      d.Respond(kShortEntry, {typed, min});
      needPassword(d);
      return;
    }
    d.creating_.password = d.input_;
    needVerify(d);
  }

  static void needVerify(Driver& d) { d.ask(kVerifyQuestion, checkVerify, Echo::kHidden); }

  static void checkVerify(Driver& d) {
    if (d.input_ != d.creating_.password) {
      d.Respond(kMismatch);
      needPassword(d);
      return;
    }
    explainName(d);
  }

  static void explainName(Driver& d) {
    d.Respond(kNameIntro);
    needName(d);
  }

  static void needName(Driver& d) { d.ask(kNameQuestion, checkName); }

  static void checkName(Driver& d) {
    if (d.input_.empty()) {
      needName(d);
      return;
    }
    if (!lettersOnly(d.input_)) {
      d.Respond(kBadName);
      needName(d);
      return;
    }
    if (config::NameSpoofCheck()) {
      NameFault fault = CheckName(d.input_);
      if (fault == NameFault::kNone && Names().LooksTaken(d.input_)) fault = NameFault::kLooksTaken;
      if (fault != NameFault::kNone) {
        d.Respond(nameRefusal(fault));
        needName(d);
        return;
      }
    }
    d.creating_.name = d.input_;
    needGender(d);
  }

  static void needGender(Driver& d) { d.ask(kGenderQuestion, checkGender); }

  static void checkGender(Driver& d) {
    const std::string g = text::ToUpper(d.input_);
    if (g == "F" || g == "FEMALE") {
      d.creating_.gender = "female";
    } else if (g == "M" || g == "MALE") {
      d.creating_.gender = "male";
    } else {
      d.Respond(kBadGender);
      needGender(d);
      return;
    }
    create(d);
  }

  // Writes the player file, loads it back as the connection's player and logs it in.
  // Every failure goes back to the name question.
  static void create(Driver& d) {
    const NewAccount& a = d.creating_;
    const player::PasswordHash hashed = player::HashPassword(a.password);
    recordjar::Record record = player::NewPlayerRecord(d.account_, hashed, a.name, a.gender,
                                                       std::chrono::system_clock::now());
    const recordjar::Encoder e(record);

    // The cap on accounts per address is checked when the dialogue starts; taking the
    // place here keeps connections that started together from passing it.
    const std::int64_t cap = config::AccountCreatePerHour();
    const Clock::time_point createdAt = Clock::now();
    if (cap > 0 &&
        !AccountsCreated().AddBelow(d.address_, static_cast<std::size_t>(cap), createdAt)) {
      MLOG("Account creation refused, too many from the address: %s", d.peer_);
      d.creating_ = NewAccount();
      d.Respond(kTooManyAccounts);
      d.loginAgain();
      return;
    }
    // The name is taken here, so that two dialogues cannot both create one look.
    const bool spoofCheck = config::NameSpoofCheck();
    if (spoofCheck && !Names().Claim(a.name)) {
      if (cap > 0) AccountsCreated().Undo(d.address_, createdAt);
      d.Respond(nameRefusal(NameFault::kLooksTaken));
      needName(d);
      return;
    }
    if (const Error err = player::Save(e)) {
      if (cap > 0) AccountsCreated().Undo(d.address_, createdAt);
      if (spoofCheck) Names().Release(a.name);
      d.Respond(kCreateFailed);
      MLOG("Error creating account: %s", err);
      needName(d);
      return;
    }
    if (config::LogAccounts()) MLOG("Account created: %s, address: %s", a.name, d.address_);
    auto [loaded, err] = player::Load(d.account_, a.password);
    d.player_ = std::move(loaded);
    if (err) {
      d.Respond(kSetupFailed);
      MLOG("Error setting up account: %s", err);
      needName(d);
      return;
    }
    if (const Error loginErr = d.login()) {
      d.Respond(kAlreadyLoggedIn);
      MLOG("Error setting up account: %s", loginErr);
      needName(d);
      return;
    }
    // A yes follows the account to its next connections; a no leaves the default, so a
    // client announcing a screen reader later still gets its mode.
    if (d.screenReaderSaid_) player::KeepScreenReader(d.account_);
    // The typed password is kept no longer than the dialogue needs it.
    d.creating_ = NewAccount();
    d.newMenu();
  }
};

void Driver::newAccount() {
  creating_ = NewAccount();
  // Asked once, and not at all when the client has announced a screen reader already.
  if (config::AccountAskScreenReader() && !screenReaderAsked_ &&
      !sender_.GetPreferences().screenReader) {
    screenReaderAsked_ = true;
    Account::needScreenReader(*this);
    return;
  }
  Account::explainAccount(*this);
}

}  // namespace morvane::driver
