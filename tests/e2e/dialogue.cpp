/*
 * Builds the texts the tests expect and walks a client through the dialogues with them. The
 * builders return markup; Expect turns it into wire bytes just before comparing it with the next
 * message, and Say sends a line first. Account creation and login are chains of Say that stop at
 * the first mismatch and return its report, while Greeted and Entered record failures with EXPECT
 * and still return the client. Messages are read in order, so one left unread makes the next check
 * compare the wrong text.
 */
#include "e2e/dialogue.h"

#include "utils/text/format.h"

namespace morvane::e2e {

std::string Join(std::initializer_list<std::string_view> replies) {
  std::string out;
  for (std::string_view r : replies) {
    // The separator goes between replies and not after the last: "a" and "b" give "a[WHITE]\nb".
    if (!out.empty()) out += "[WHITE]\n";
    out += r;
  }
  return out;
}

std::string AccountIntro(int idMin) {
  return Join({text::Format("Your account ID can be anything you want: email address, book "
                            "title, film title, a quote - anything that you can remember. You "
                            "can use upper and lower case characters, numbers and symbols. The "
                            "only restriction is it has to be [CYAN]%d[WHITE] characters or "
                            "more in length. This is [CYAN]NOT[WHITE] your character's name.\n",
                            {idMin}),
               kNewIdQuestion});
}

std::string PasswordIntro(int passwordMin) {
  // Compared byte for byte with the server's reply, so the spelling must stay exactly as the
  // server sends it.
  return Join({text::Format("Passwords must be at least [CYAN]%d[WHITE] charaters long and may "
                            "contain upper and lower case letters, numbers and symbols. Please "
                            "[CYAN]DO NOT[WHITE] reuse an existing password from your email, "
                            "online banking or any other accounts!\n",
                            {passwordMin}),
               kNewPasswordQuestion});
}

std::string NameIntro() {
  return Join(
      {"The name for you character must be a single word. It is prefferable that you "
       "use upper or lower cased characters in the range A to Z without diacritics as "
       "this could make it difficult for others to talk to and interact with you.\n",
       kNameQuestion});
}

std::string ShortEntry(int typed, int min) {
  return text::Format("[RED]You only entered %d characters, minimum length is %d characters.",
                      {typed, min});
}

::testing::AssertionResult Expect(Client& c, std::string_view markup) {
  const std::optional<std::string> got = c.ReadReply();
  if (!got) {
    return ::testing::AssertionFailure()
           << "no reply; expected " << testing::PrintToString(Wire(markup)) << "\npending "
           << testing::PrintToString(c.Pending());
  }
  // The reply holds escape sequences instead of markup, so the expected text goes through Wire
  // first. PrintToString makes those bytes readable in the report.
  if (*got != Wire(markup)) {
    return ::testing::AssertionFailure() << "\n  got      " << testing::PrintToString(*got)
                                         << "\n  expected " << testing::PrintToString(Wire(markup));
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult Say(Client& c, std::string_view line, std::string_view markup) {
  if (!c.SendLine(line)) return ::testing::AssertionFailure() << "send failed";
  auto r = Expect(c, markup);
  // Names the line that was sent, so a failure inside a chain of Say calls shows which step broke.
  if (!r) r << "\n  after the line " << testing::PrintToString(std::string(line));
  return r;
}

std::unique_ptr<Client> Greeted(Server& server) {
  auto c = server.Connect();
  // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void.
  EXPECT_TRUE(c->Connected());
  EXPECT_TRUE(c->ReadReply().has_value());
  return c;
}

std::unique_ptr<Client> Entered(Server& server, std::string_view name) {
  auto c = Greeted(server);
  // "@example.com" alone has 12 characters, so an ID made from even a short name passes the
  // default minimum of 10.
  EXPECT_TRUE(CreateAccount(*c, std::string(name) + "@example.com", "sesame-open-wide", name));
  EXPECT_TRUE(c->SendLine("1"));
  EXPECT_TRUE(c->ReadReply().has_value());
  return c;
}

::testing::AssertionResult CreateAccount(Client& c, std::string_view id, std::string_view password,
                                         std::string_view name, std::string_view gender) {
  // An empty line asks for a new account. AccountIntro and PasswordIntro are used with their
  // default of 10, so the server must run with those minimum lengths.
  if (auto r = Say(c, "", AccountIntro()); !r) return r;
  return CreateAccountFromId(c, id, password, name, gender);
}

::testing::AssertionResult CreateAccountFromId(Client& c, std::string_view id,
                                               std::string_view password, std::string_view name,
                                               std::string_view gender) {
  if (auto r = Say(c, id, PasswordIntro()); !r) return r;
  // The password is sent twice: the first is answered by the request to verify it, the second by
  // the name question.
  if (auto r = Say(c, password, kVerifyQuestion); !r) return r;
  if (auto r = Say(c, password, NameIntro()); !r) return r;
  if (auto r = Say(c, name, kGenderQuestion); !r) return r;
  return Say(c, gender, kMenu);
}

::testing::AssertionResult Login(Client& c, std::string_view id, std::string_view password,
                                 std::string_view name) {
  if (auto r = Say(c, id, kPasswordQuestion); !r) return r;
  const std::string back =
      "[GREEN]A loud voice booms 'You have been brought back " + std::string(name) + "'.";
  return Say(c, password, Join({back, kMenu}));
}

std::string Look(std::string_view name, std::string_view description, std::string_view exits,
                 std::string_view contents) {
  std::string out = "[CYAN]" + std::string(name) + "\n[WHITE]" + std::string(description) + "\n" +
                    std::string(exits) + "\n";
  // Without contents the text ends after the exits line, with no empty green line.
  if (!contents.empty()) out += "[GREEN]" + std::string(contents) + "\n";
  return out;
}

std::string Room(std::string_view markup) { return "\n" + std::string(markup); }

// Already wrapped by Room, so callers must not add the leading newline again.
std::string Arrived(std::string_view name) {
  return Room("There is a puff of smoke and " + std::string(name) +
              " appears spluttering and coughing.");
}

std::string LookYard() {
  return Look("Yard", "A muddy yard.", "[CYAN]You can see exits: [YELLOW]West");
}

}  // namespace morvane::e2e
