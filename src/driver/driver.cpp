#include "driver/driver.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <utility>

#include "driver/throttle.h"
#include "entities/mobile/player/moderation.h"
#include "entities/mobile/player/player.h"
#include "entities/mobile/player/playerfile.h"
#include "entities/mobile/player/playerlist.h"
#include "utils/config/config.h"
#include "utils/log/log.h"
#include "utils/text/message.h"
#include "utils/text/unicode.h"

namespace morvane::driver {

namespace {

// Two empty lines, the title, an empty line, the motto and three line feeds. Sent
// without arguments, so it is never formatted.
constexpr std::string_view kWelcome =
    "\n"
    "\n"
    "[GREEN]Mor[WHITE]vane - Copyright (C) 2026 the Morvane developers\n"
    "\n"
    "    [GREEN]W[WHITE]here the old roads meet the grey sea,\n"
    "    [GREEN]a[WHITE] lantern burns for every stranger.\n"
    "    [GREEN]S[WHITE]peak your name, come in from the rain,\n"
    "    [GREEN]a[WHITE]nd the stories of Morvane are yours.\n"
    "\n"
    "\n";

constexpr std::string_view kLoginAccountQuestion =
    "Please enter your account ID or just press [CYAN]ENTER[WHITE] to create a new account:";
constexpr std::string_view kLoginPasswordQuestion =
    "Enter character's password or just press [CYAN]ENTER[WHITE] to abort:";
constexpr std::string_view kIncorrect = "[RED]Account or password is incorrect. Please try again.";
constexpr std::string_view kDamaged =
    "[RED]An embarrassed sounding little voice squeaks 'Sorry... there seems to be a problem "
    "restoring you. Please contact the MUD Admin staff.";
constexpr std::string_view kAlreadyIn = "[RED]That account is already logged in!";

constexpr std::string_view kMenu =
    "\n[WHITE]Please select one of the following options:\n\n"
    "    [GREEN]1[WHITE] - Enter the game\n"
    "    [GREEN]2[WHITE] - Read latest news\n"
    "    [GREEN]3[WHITE] - Quit\n";
constexpr std::string_view kNews = "[YELLOW]Latest news is - we have no news...";
constexpr std::string_view kBackdoor =
    "[YELLOW]You have found a backdoor! Unfortunatly someone has locked it ;)";
constexpr std::string_view kInvalidOption = "[RED]Invalid option selected.";
constexpr std::string_view kNowhereToStart =
    "[RED]There is nowhere in the world to put you at the moment. Please contact the MUD "
    "Admin staff.";

// The menu option typed: a decimal integer with an optional sign, leading zeros allowed.
// Anything else (empty, other characters, white space, out of range) is no option.
std::optional<std::int64_t> parseOption(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  std::uint64_t magnitude = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  constexpr std::uint64_t kMax = static_cast<std::uint64_t>(INT64_MAX);
  if (magnitude > kMax + (negative ? 1 : 0)) return std::nullopt;
  if (!negative) return static_cast<std::int64_t>(magnitude);
  return magnitude == kMax + 1 ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
}

}  // namespace

// The login dialogue: the banner, the account question and the password question.
struct Driver::Login {
  // Run by New on an empty line: the banner, then the account question.
  static void welcome(Driver& d) {
    d.Respond(kWelcome);
    needAccount(d);
  }

  static void needAccount(Driver& d) { d.ask(kLoginAccountQuestion, checkAccount); }

  static void checkAccount(Driver& d) {
    if (config::WhoAtLogin() && text::ToUpper(d.input_) == "WHO") {
      const std::vector<std::string> names = player::PlayerList.Names();
      if (names.empty()) {
        d.Respond("[YELLOW]Nobody is in the world at the moment.");
      } else {
        const text::ListForm form = d.sender_.GetPreferences().screenReader
                                        ? text::ListForm::kOneALine
                                        : text::ListForm::kRunning;
        d.Respond("[YELLOW]In the world now:%s", {text::ListAfterColon(names, form)});
      }
      needAccount(d);
      return;
    }
    if (d.input_.empty()) {
      if (d.mayCreateAccount()) {
        d.newAccount();
      } else {
        d.Respond(kTooManyAccounts);
        needAccount(d);
      }
      return;
    }
    // The ID as typed is never kept: only its hash.
    d.account_ = player::HashAccount(d.input_);
    needPassword(d);
  }

  static void needPassword(Driver& d) {
    d.ask(kLoginPasswordQuestion, checkPassword, Echo::kHidden);
  }

  static void checkPassword(Driver& d) {
    if (d.input_.empty()) {
      needAccount(d);
      return;
    }
    // QUIT is not a password: nothing is answered and the question stays in force.
    if (d.input_ == "QUIT") return;
    // After failed passwords the next check waits, whatever it will find.
    // The check counts as in flight for the address until its failure is recorded.
    const LoginThrottle::Check check(LoginFailures(), d.address_, d.failures_, Clock::now());
    if (check.Wait() > Clock::duration::zero()) LoginFailures().Sleep(check.Wait());
    auto [loaded, err] = player::Load(d.account_, d.input_);
    d.player_ = std::move(loaded);
    if (err.IsBadCredentials()) {
      ++d.failures_;
      const std::size_t fromAddress = LoginFailures().Failed(d.address_, Clock::now());
      MLOG("Failed login: %s, address: %s, failures: %d on the connection, %d from the address",
           d.peer_, d.address_, d.failures_, fromAddress);
    }
    if (err) {
      // A missing account and a wrong password get the same answer.
      if (err.IsBadCredentials()) d.Respond(kIncorrect);
      if (err.IsBadPlayerFile()) d.Respond(kDamaged);
      needAccount(d);
      return;
    }
    if (config::Moderation()) {
      if (const auto ban = player::Moderated().AccountBan(d.account_)) {
        MLOG("Login refused, account banned: %s, account: %s", d.peer_,
             d.account_.substr(0, kAccountPrefix));
        d.Respond(ban->until
                      ? "[RED]This account is banned for " +
                            player::TimeLeft(*ban->until, player::Moderation::Clock::now()) + "."
                      : "[RED]This account is banned.");
        d.player_.reset();
        needAccount(d);
        return;
      }
    }
    if (d.login()) {
      d.Respond(kAlreadyIn);
      d.player_.reset();
      needAccount(d);
      return;
    }
    // The name is part of the text, never a format argument.
    d.Respond("[GREEN]A loud voice booms 'You have been brought back " + d.player_->Name() + "'.");
    d.newMenu();
  }
};

// The main menu: enter the game, news, quit, and a backdoor that is locked.
struct Driver::Menu {
  static void needOption(Driver& d) { d.ask(kMenu, checkOption); }

  static void checkOption(Driver& d) {
    const std::optional<std::int64_t> option = parseOption(d.input_);
    switch (option.value_or(0)) {
      case 1:
        d.newGame();
        return;
      case 2:
        d.Respond(kNews);
        break;
      case 3:
        d.next_ = nullptr;
        return;
      case 42:
        d.Respond(kBackdoor);
        break;
      default:
        d.Respond(kInvalidOption);
        break;
    }
    needOption(d);
  }
};

// In the game: every line goes to the player, until it quits.
struct Driver::Game {
  static void forward(Driver& d) {
    d.player_->Parse(d.input_);
    if (d.player_->IsQuitting()) {
      d.newMenu();
      return;
    }
    switch (d.player_->TakeRequest()) {
      case player::Player::Request::kPassword:
        d.newPassword();
        break;
      case player::Player::Request::kDelete:
        d.newDelete();
        break;
      case player::Player::Request::kNone:
        break;
    }
  }
};

Driver::Driver(sender::Interface& s, std::string peer)
    : sender_(s), peer_(std::move(peer)), address_(HostOf(peer_)) {}

// A player still in the world must leave it before it is destroyed.
Driver::~Driver() { Logout(); }

std::unique_ptr<Driver> Driver::New(sender::Interface& s, std::string peer) {
  std::unique_ptr<Driver> d(new Driver(s, std::move(peer)));
  d->newLogin();
  d->Process("");
  return d;
}

std::unique_ptr<Driver> Driver::Resume(sender::Interface& s, std::string peer, Stage stage,
                                       std::string_view account) {
  if (stage != Stage::kLogin) {
    std::unique_ptr<Driver> d(new Driver(s, std::move(peer)));
    auto [loaded, err] = player::Reload(account);
    if (!err) {
      d->account_ = account;
      d->player_ = std::move(loaded);
      err = d->login();
    }
    if (!err) {
      if (stage == Stage::kGame) {
        d->returnToGame();
      } else {
        d->newMenu();
      }
      d->flush();
      return d;
    }
    MLOG("Error taking up a login handed over: %s, %s", d->peer_, err);
    peer = d->peer_;
    d->player_.reset();
  }
  return New(s, std::move(peer));
}

Stage Driver::Where() const {
  if (player_ == nullptr) return Stage::kLogin;
  if (next_ == Game::forward) return Stage::kGame;
  if (next_ == Menu::checkOption) return Stage::kMenu;
  return Stage::kLogin;
}

void Driver::ask(std::string_view question, Step check, Echo echo,
                 std::initializer_list<text::Arg> args) {
  Respond(question, args);
  if (echo == Echo::kHidden) hidden_ = true;
  next_ = check;
}

void Driver::Process(std::string_view input) {
  if (next_ == nullptr) return;
  input_.assign(input);
  const Step step = next_;
  const bool wasHidden = std::exchange(hidden_, false);
  next_(*this);
  // A step that stays in force asks its question again, hidden as before.
  if (next_ == step) hidden_ = wasHidden;
  // The peer stops showing what is typed before a password question goes out, and shows
  // it again before the replies to the last hidden answer.
  if (hidden_ != wasHidden) sender_.Echo(!hidden_);
  flush();
}

sync::Mutex Driver::accountsMutex_{sync::kWorldPart};
std::set<std::string, std::less<>> Driver::accounts_;

Error Driver::login() {
  sync::MutexLock lock(accountsMutex_);
  if (accounts_.contains(account_)) {
    MLOG("Duplicate login: %s", peer_);
    return Error(Error::Code::kDuplicateLogin, "Duplicate login");
  }
  if (config::LogAccounts() && player_ != nullptr) {
    // The hash's prefix ties the account's events together; the ID itself is never kept.
    MLOG("Successful login: %s, character: %s, account: %s", peer_, player_->Name(),
         account_.substr(0, kAccountPrefix));
  } else {
    MLOG("Successful login: %s", peer_);
  }
  accounts_.insert(account_);
  loggedIn_ = true;
  return Error();
}

void Driver::Logout() {
  // Held while the player quits, so that no login of any account overtakes its leaving.
  sync::MutexLock lock(accountsMutex_);
  if (!loggedIn_) return;
  if (player_) {
    // The player is freed with this driver: whatever becomes of its QUIT (an exception
    // part-way, or a player that stands nowhere yet is still listed), it leaves every
    // location and the player list here.
    struct LeaveOnExit {
      player::Player& p;
      ~LeaveOnExit() { p.Leave(); }
    } leave{*player_};
    if (player_->Locate() != nullptr) player_->Parse("QUIT");
  }
  // What the character carries waits for its account's next visit.
  if (player_) player_->Stow();
  MLOG("Logout: %s", peer_);
  accounts_.erase(account_);
  loggedIn_ = false;
}

void Driver::Respond(std::string_view format, std::initializer_list<text::Arg> args) {
  Respond(format, std::span<const text::Arg>(args.begin(), args.size()));
}

void Driver::Respond(std::string_view format, std::span<const text::Arg> args) {
  buff_.format.emplace_back(format);
  buff_.any.insert(buff_.any.end(), args.begin(), args.end());
}

void Driver::flush() {
  if (buff_.format.empty()) return;
  sender_.Send(text::JoinLines(buff_.format), buff_.any);
  buff_.format.clear();
  buff_.any.clear();
}

void Driver::newLogin() { next_ = Login::welcome; }

bool Driver::AtAccountQuestion() const { return next_ == Login::checkAccount; }

void Driver::loginAgain() { Login::needAccount(*this); }

bool Driver::mayCreateAccount() {
  const std::int64_t cap = config::AccountCreatePerHour();
  return cap <= 0 ||
         AccountsCreated().Count(address_, Clock::now()) < static_cast<std::size_t>(cap);
}

void Driver::newMenu() {
  reachedMenu_ = true;
  Menu::needOption(*this);
}

void Driver::backToGame() { next_ = Game::forward; }

void Driver::newGame() {
  player_->SetAddress(address_);
  if (const Error err = player_->Start(&sender_)) {
    if (err.IsDuplicateLogin()) {
      MLOG("Duplicate login: %s", peer_);
      Respond(kAlreadyIn);
    } else {
      MLOG("No start location to enter the game: %s", peer_);
      Respond(kNowhereToStart);
    }
    newMenu();
    return;
  }
  next_ = Game::forward;
}

void Driver::returnToGame() {
  if (const Error err = player_->Start(&sender_, player::Arrival::kReturn)) {
    MLOG("Error returning to the game: %s, %s", peer_, err);
    Respond(kNowhereToStart);
    newMenu();
    return;
  }
  reachedMenu_ = true;
  next_ = Game::forward;
}

}  // namespace morvane::driver
