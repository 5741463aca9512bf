#include "driver/driver.h"

#include <utility>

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

constexpr std::string_view kAccountQuestion =
    "Please enter your account ID or just press [CYAN]ENTER[WHITE] to create a new account:";
constexpr std::string_view kPasswordQuestion =
    "Enter character's password or just press [CYAN]ENTER[WHITE] to abort:";
constexpr std::string_view kIncorrect = "[RED]Account or password is incorrect. Please try again.";

}  // namespace

// The login dialogue: the banner, the account question and the password question.
class Driver::Login : public std::enable_shared_from_this<Login> {
 public:
  explicit Login(Driver& d) : d_(d) {}

  // Run by New on an empty line: the banner, then the account question.
  void welcome() {
    d_.Respond(kWelcome);
    needAccount();
  }

  void needAccount() {
    d_.Respond(kAccountQuestion);
    d_.next_ = bind(&Login::checkAccount);
  }

  void checkAccount() {
    if (d_.input_.empty()) {
      // ENTER starts account creation once new accounts can be made; until then the
      // question is simply asked again.
      needAccount();
      return;
    }
    // The ID as typed is never kept: only its hash goes into account_, once player
    // files exist.
    needPassword();
  }

  void needPassword() {
    d_.Respond(kPasswordQuestion);
    d_.next_ = bind(&Login::checkPassword);
  }

  void checkPassword() {
    if (d_.input_.empty()) {
      needAccount();
      return;
    }
    // QUIT is not a password: nothing is answered and the question stays in force.
    if (d_.input_ == "QUIT") return;
    // No player file can be read yet, so every account is unknown: the answer is that
    // of a failed Load with bad credentials.
    d_.Respond(kIncorrect);
    needAccount();
  }

 private:
  Step bind(void (Login::*step)()) {
    return [self = shared_from_this(), step] { ((*self).*step)(); };
  }

  Driver& d_;
};

Driver::Driver(sender::Interface& s, std::string peer) : sender_(s), peer_(std::move(peer)) {}

Driver::~Driver() = default;

std::unique_ptr<Driver> Driver::New(sender::Interface& s, std::string peer) {
  std::unique_ptr<Driver> d(new Driver(s, std::move(peer)));
  d->next_ = d->newLogin();
  d->Process("");
  return d;
}

void Driver::Process(std::string_view input) {
  if (!next_) return;
  input_.assign(input);
  // A step may replace next_, which holds the state value the step runs on: run a copy
  // so the state value lives until the step returns.
  const Step step = next_;
  step();
  flush();
}

void Driver::Logout() {
  // No connection can hold a login until player files can be loaded: nothing to release.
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
  std::string joined;
  for (std::size_t i = 0; i < buff_.format.size(); ++i) {
    if (i > 0) joined += "[WHITE]\n";
    joined += buff_.format[i];
  }
  sender_.Send(joined, buff_.any);
  buff_.format.clear();
  buff_.any.clear();
}

Step Driver::newLogin() {
  auto login = std::make_shared<Login>(*this);
  return [login] { login->welcome(); };
}

}  // namespace morvane::driver
