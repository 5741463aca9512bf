// The account-creation dialogue: a new account ID, a password typed twice, a character
// name and a gender; then the player file is written, loaded back and logged in.

#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "driver/driver.h"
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

}  // namespace

class Driver::Account : public std::enable_shared_from_this<Account> {
 public:
  explicit Account(Driver& d) : d_(d) {}

  void needAccount() {
    d_.Respond(kAccountQuestion);
    d_.next_ = bind(&Account::checkAccount);
  }

  void checkAccount() {
    const std::int64_t min = config::AccountIdMin();
    const std::size_t typed = text::CodePointCount(d_.input_);
    if (static_cast<std::int64_t>(typed) < min) {
      d_.Respond(kShortEntry, {typed, min});
      needAccount();
      return;
    }
    // Only the hash of the ID is kept.
    d_.account_ = player::HashAccount(d_.input_);
    explainPassword();
  }

  void explainPassword() {
    d_.Respond(kPasswordIntro, {config::AccountPasswordMin()});
    needPassword();
  }

  void needPassword() {
    d_.Respond(kPasswordQuestion);
    d_.next_ = bind(&Account::checkPassword);
  }

  void checkPassword() {
    const std::int64_t min = config::AccountPasswordMin();
    const std::size_t typed = text::CodePointCount(d_.input_);
    if (static_cast<std::int64_t>(typed) < min) {
      d_.Respond(kShortEntry, {typed, min});
      needPassword();
      return;
    }
    password_ = d_.input_;
    needVerify();
  }

  void needVerify() {
    d_.Respond(kVerifyQuestion);
    d_.next_ = bind(&Account::checkVerify);
  }

  void checkVerify() {
    if (d_.input_ != password_) {
      d_.Respond(kMismatch);
      needPassword();
      return;
    }
    explainName();
  }

  void explainName() {
    d_.Respond(kNameIntro);
    needName();
  }

  void needName() {
    d_.Respond(kNameQuestion);
    d_.next_ = bind(&Account::checkName);
  }

  void checkName() {
    if (d_.input_.empty()) {
      needName();
      return;
    }
    if (!lettersOnly(d_.input_)) {
      d_.Respond(kBadName);
      needName();
      return;
    }
    name_ = d_.input_;
    needGender();
  }

  void needGender() {
    d_.Respond(kGenderQuestion);
    d_.next_ = bind(&Account::checkGender);
  }

  void checkGender() {
    const std::string g = text::ToUpper(d_.input_);
    if (g == "F" || g == "FEMALE") {
      gender_ = "female";
    } else if (g == "M" || g == "MALE") {
      gender_ = "male";
    } else {
      d_.Respond(kBadGender);
      needGender();
      return;
    }
    create();
  }

  // Writes the player file, loads it back as the connection's player and logs it in.
  // Every failure goes back to the name question.
  void create() {
    const player::PasswordHash hashed = player::HashPassword(password_);
    recordjar::Record record;
    recordjar::Encoder e(record);
    e.Keyword("type", "player");
    e.Keyword("ref", "player");
    e.String("account", d_.account_);
    e.String("password", hashed.hash);
    e.String("salt", hashed.salt);
    e.String("name", name_);
    e.Keyword("gender", gender_);
    e.Time("created", std::chrono::system_clock::now());

    if (const Error err = player::Save(e)) {
      d_.Respond(kCreateFailed);
      MLOG("Error creating account: %s", err);
      needName();
      return;
    }
    auto [loaded, err] = player::Load(d_.account_, password_);
    d_.player_ = std::move(loaded);
    if (err) {
      d_.Respond(kSetupFailed);
      MLOG("Error setting up account: %s", err);
      needName();
      return;
    }
    if (const Error loginErr = d_.login()) {
      d_.Respond(kAlreadyLoggedIn);
      MLOG("Error setting up account: %s", loginErr);
      needName();
      return;
    }
    d_.next_ = d_.newMenu();
  }

  Step bind(void (Account::*step)()) {
    return [self = shared_from_this(), step] { ((*self).*step)(); };
  }

 private:
  Driver& d_;
  std::string password_;  // as typed, until create has used it
  std::string name_;      // letter case kept
  std::string gender_;    // "female" or "male"
};

Step Driver::newAccount() {
  auto account = std::make_shared<Account>(*this);
  Respond(kAccountIntro, {config::AccountIdMin()});
  account->needAccount();
  return account->bind(&Account::checkAccount);
}

}  // namespace morvane::driver
