// The state store end to end: a player's place and belongings survive QUIT and a
// restart, clean or kill -9; changed data files neither duplicate nor crash anything.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "e2e/dialogue.h"
#include "e2e/harness.h"
#include "state/store.h"

namespace morvane::e2e {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kItems =
    "     Ref: BALL\n"
    "    Type: item\n"
    "    Name: a red ball\n"
    " Aliases: BALL\n"
    "Location: YARD HALL\n"
    "\n"
    "A red ball.\n"
    "%%\n"
    "     Ref: LAMP\n"
    "    Type: item\n"
    "    Name: a brass lamp\n"
    " Aliases: LAMP\n"
    "Location: YARD\n"
    "\n"
    "A brass lamp.\n"
    "%%\n";

constexpr std::string_view kId = "Alice@example.com";
constexpr std::string_view kPassword = "sesame-open-wide";

ServerOptions withStore() {
  ServerOptions o;
  o.files["hall.mrj"] = std::string(kHallAndYard) + std::string(kItems);
  o.extra = {{"State.File", "state.db"}, {"State.Flush.Interval", "50ms"}};
  return o;
}

std::string hall(std::string_view contents = "") {
  return Look("Great Hall", "A draughty hall.", "[CYAN]You can see exits: [YELLOW]East", contents);
}
std::string yard(std::string_view contents = "") {
  return Look("Yard", "A muddy yard.", "[CYAN]You can see exits: [YELLOW]West", contents);
}

// Waits until the store file, read as an operator would, has `item` lying at `location`.
bool storedAt(const Server& server, const std::string& item, const std::string& location) {
  const auto deadline = std::chrono::steady_clock::now() + kTimeout;
  do {
    state::Store store;
    state::Store::Snapshot snap;
    if (store.Open((server.Dir() / "state.db").string(), true).ok() && store.Load(snap).ok()) {
      for (const auto& h : snap.holders) {
        if (h.item == item && h.location == location) return true;
      }
    }
    std::this_thread::sleep_for(20ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

// Ends the server as an operator does, and waits for it.
::testing::AssertionResult stop(Server& server) {
  ::kill(server.Pid(), SIGTERM);
  if (!server.WaitExit().has_value()) return ::testing::AssertionFailure() << "no clean end";
  return ::testing::AssertionSuccess();
}

// Logs Alice in on a new connection and enters the game; the reply to entering.
std::unique_ptr<Client> enter(Server& server, std::string& entered) {
  auto c = Greeted(server);
  EXPECT_TRUE(Login(*c, kId, kPassword, "Alice"));
  EXPECT_TRUE(c->SendLine("1"));
  entered = c->ReadReply().value_or("(nothing)");
  return c;
}

TEST(StateTest, QuitThenRestartFindsThePlayerWhereItWasCarryingWhatItCarried) {
  Server server(withStore());
  ASSERT_TRUE(server.Start());
  {
    auto c = Entered(server, "Alice");
    ASSERT_TRUE(Say(*c, "e", yard("You can see a red ball here.\nYou can see a brass lamp here.")));
    ASSERT_TRUE(Say(*c, "get lamp", "You pickup a brass lamp."));
    ASSERT_TRUE(Say(*c, "get ball", "You pickup a red ball."));
    // QUIT keeps everything with the character: nothing is dropped.
    ASSERT_TRUE(Say(*c, "quit", kMenu));
    ASSERT_TRUE(c->SendLine("1"));
    EXPECT_EQ(c->ReadReply(), Wire(yard()));
    ASSERT_TRUE(Say(*c, "inv", "You are currently carrying:\n\ta brass lamp\n\ta red ball\n"));
    ASSERT_TRUE(c->SendLine("quit"));
    ASSERT_TRUE(c->ReadUntil("Please select one of the following options"));
    c->SendLine("3");
    c->ReadToEnd();
  }
  ASSERT_TRUE(stop(server));
  const std::string log = server.Log();
  EXPECT_LT(log.find("State store closed"), log.find("Morvane server ending")) << log;

  ASSERT_TRUE(server.Start());
  std::string entered;
  auto c = enter(server, entered);
  EXPECT_EQ(entered, Wire(yard()));
  EXPECT_TRUE(Say(*c, "inv", "You are currently carrying:\n\ta brass lamp\n\ta red ball\n"));
  // The ball's second copy still lies in the hall, once.
  EXPECT_TRUE(Say(*c, "w", hall("You can see a red ball here.")));
  EXPECT_TRUE(Say(*c, "drop lamp", "You drop a brass lamp."));
  // A change reaches the file on its own, without a sync or a clean end, and a kill -9
  // after that keeps it.
  ASSERT_TRUE(storedAt(server, "hall/LAMP/0", "hall/HALL"));
  server.Kill();
  ASSERT_TRUE(server.Start());
  c = enter(server, entered);
  EXPECT_EQ(entered, Wire(hall("You can see a red ball here.\nYou can see a brass lamp here.")));
  EXPECT_TRUE(Say(*c, "inv", "You are currently carrying:\n\ta red ball\n"));
}

TEST(StateTest, ChangedDataFilesDropWhatIsGoneAndPlaceWhatIsNew) {
  Server server(withStore());
  ASSERT_TRUE(server.Start());
  {
    auto c = Entered(server, "Alice");
    ASSERT_TRUE(Say(*c, "e", yard("You can see a red ball here.\nYou can see a brass lamp here.")));
    ASSERT_TRUE(Say(*c, "get lamp", "You pickup a brass lamp."));
    ASSERT_TRUE(Say(*c, "get ball", "You pickup a red ball."));
    ASSERT_TRUE(Say(*c, "drop ball", "You drop a red ball."));
  }
  ASSERT_TRUE(stop(server));
  // The yard and the lamp are gone from the data; a cup is new, in the hall.
  std::ofstream(server.Dir() / "hall.mrj", std::ios::trunc)
      << "%%\n  Ref: HALL\n Type: start\n Name: Great Hall\n\nA draughty hall.\n%%\n"
         "     Ref: BALL\n    Type: item\n    Name: a red ball\n Aliases: BALL\n"
         "Location: HALL\n\nA red ball.\n%%\n"
         "     Ref: CUP\n    Type: item\n    Name: a tin cup\n Aliases: CUP\nLocation: HALL\n\n"
         "A tin cup.\n%%\n";
  ASSERT_TRUE(server.Start());
  std::string entered;
  auto c = enter(server, entered);
  // The ball Alice dropped lay in the yard: the store forgets it and it lies where the
  // data now places it; the hall's second ball is no longer in the data at all.
  EXPECT_EQ(entered, Wire(Look("Great Hall", "A draughty hall.",
                               "[CYAN]You can see no immediate exits from here.",
                               "You can see a red ball here.\nYou can see a tin cup here.")));
  EXPECT_TRUE(Say(*c, "inv", "You are not carrying anything."));
  const std::string log = server.Log();
  EXPECT_EQ(server.CountLog("State store: item hall/LAMP/0 is no longer in the data"), 1u) << log;
  EXPECT_EQ(server.CountLog("State store: location hall/YARD of item hall/BALL/0"), 1u) << log;
  EXPECT_EQ(server.CountLog("Alice stood in hall/YARD, which is no longer in the data"), 1u);
  // Each is logged once: the store forgot them.
  c.reset();
  ASSERT_TRUE(stop(server));
  ASSERT_TRUE(server.Start());
  EXPECT_EQ(server.CountLog("no longer in the data"), 0u) << server.Log();
}

TEST(StateTest, WithoutTheSettingNothingIsKeptAndNoFileIsMade) {
  ServerOptions o = withStore();
  o.extra.clear();
  Server server(o);
  ASSERT_TRUE(server.Start());
  {
    auto c = Entered(server, "Alice");
    ASSERT_TRUE(Say(*c, "e", yard("You can see a red ball here.\nYou can see a brass lamp here.")));
    ASSERT_TRUE(Say(*c, "get lamp", "You pickup a brass lamp."));
    ASSERT_TRUE(c->SendLine("quit"));
    ASSERT_TRUE(c->ReadUntil("Please select one of the following options"));
  }
  ASSERT_TRUE(stop(server));
  EXPECT_FALSE(fs::exists(server.Dir() / "state.db"));
  ASSERT_TRUE(server.Start());
  std::string entered;
  auto c = enter(server, entered);
  EXPECT_EQ(entered, Wire(hall("You can see a red ball here.")));
  EXPECT_TRUE(Say(*c, "inv", "You are not carrying anything."));
  EXPECT_TRUE(Say(*c, "e", yard("You can see a red ball here.\nYou can see a brass lamp here.")));
}

}  // namespace
}  // namespace morvane::e2e
