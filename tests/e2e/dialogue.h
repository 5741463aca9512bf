#pragma once

// The texts of the login, account-creation and menu dialogues as the server sends them,
// and helpers that walk a connection through them, checking every reply byte for byte.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "e2e/harness.h"

namespace morvane::e2e {

inline constexpr std::string_view kAccountQuestion =
    "Please enter your account ID or just press [CYAN]ENTER[WHITE] to create a new account:";
inline constexpr std::string_view kPasswordQuestion =
    "Enter character's password or just press [CYAN]ENTER[WHITE] to abort:";
inline constexpr std::string_view kIncorrect =
    "[RED]Account or password is incorrect. Please try again.";
inline constexpr std::string_view kAlreadyLoggedIn = "[RED]That account is already logged in!";
inline constexpr std::string_view kMenu =
    "\n[WHITE]Please select one of the following options:\n\n"
    "    [GREEN]1[WHITE] - Enter the game\n"
    "    [GREEN]2[WHITE] - Read latest news\n"
    "    [GREEN]3[WHITE] - Quit\n";
inline constexpr std::string_view kNewIdQuestion = "Enter your new account ID:";
inline constexpr std::string_view kNewPasswordQuestion = "Enter a password for your account:";
inline constexpr std::string_view kVerifyQuestion =
    "Please verify your password by entering it again:";
inline constexpr std::string_view kNameQuestion = "Enter a name for your character:";
inline constexpr std::string_view kGenderQuestion =
    "What gender would you like your character to be?\n\n\tF - Female\n\tM - Male\n";

// A world of one start location, for tests that only need somewhere to stand.
inline constexpr std::string_view kBareHall =
    "%%\n"
    "    Ref: HALL\n"
    "   Type: start\n"
    "   Name: Hall\n"
    "Aliases: HALL\n"
    "\n"
    "A bare hall.\n"
    "%%\n";

// A world of two locations: the Great Hall, where players start, and the Yard east of
// it, for tests where players stand apart.
inline constexpr std::string_view kHallAndYard =
    "%%\n"
    "  Ref: HALL\n"
    " Type: start\n"
    " Name: Great Hall\n"
    "Exits: E:YARD\n"
    "\n"
    "A draughty hall.\n"
    "%%\n"
    "  Ref: YARD\n"
    " Type: basic\n"
    " Name: Yard\n"
    "Exits: W:HALL\n"
    "\n"
    "A muddy yard.\n"
    "%%\n";
// What LOOK shows of the Yard of kHallAndYard.
std::string LookYard();

// Replies joined as the server joins them into one message.
std::string Join(std::initializer_list<std::string_view> replies);

// The account-creation introduction and ID question, with the minimum ID length.
std::string AccountIntro(int idMin = 10);
// The password introduction and question, with the minimum password length.
std::string PasswordIntro(int passwordMin = 10);
// The name introduction and question.
std::string NameIntro();
// The short-entry message with the number typed and the minimum.
std::string ShortEntry(int typed, int min);

// Reads one message and checks it is exactly `markup` on the wire.
::testing::AssertionResult Expect(Client& c, std::string_view markup);
// Sends `line` and checks that the next message is exactly `markup`.
::testing::AssertionResult Say(Client& c, std::string_view line, std::string_view markup);

// A connection to `server` whose greeting has been read.
std::unique_ptr<Client> Greeted(Server& server);

// Walks a greeted connection through account creation, ending at the menu.
::testing::AssertionResult CreateAccount(Client& c, std::string_view id, std::string_view password,
                                         std::string_view name, std::string_view gender = "f");
// The same from the new account ID question on, however the connection got there.
::testing::AssertionResult CreateAccountFromId(Client& c, std::string_view id,
                                               std::string_view password, std::string_view name,
                                               std::string_view gender = "f");
// A new connection whose new character `name` (letters only) has entered the game, its
// account ID made from the name; the description of where it stands has been read.
std::unique_ptr<Client> Entered(Server& server, std::string_view name);
// Logs a greeted connection in, ending at the menu.
::testing::AssertionResult Login(Client& c, std::string_view id, std::string_view password,
                                 std::string_view name);

// The description LOOK gives of a location: name, description, exits and contents
// (the "You can see ... here." lines, already joined; empty for none).
std::string Look(std::string_view name, std::string_view description, std::string_view exits,
                 std::string_view contents = "");

// The room message of `name` entering the game, as the others there get it.
std::string Arrived(std::string_view name);

// A room message as the receivers get it: on a line of its own.
std::string Room(std::string_view markup);

}  // namespace morvane::e2e
