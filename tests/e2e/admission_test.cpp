// Admission: caps on connections per address and in total, and the deadline for reaching
// the menu. Without the settings nothing is refused and nobody is hurried.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "e2e/bounds.h"
#include "e2e/dialogue.h"
#include "e2e/harness.h"

namespace morvane::e2e {
namespace {

constexpr std::string_view kAddressFull =
    "[RED]Too many connections from your address. Please try again later.";
constexpr std::string_view kServerFull = "[RED]The server is full. Please try again later.";

// The bytes a refused connection receives before the server closes it.
std::string refusal(std::string_view markup) { return Wire(markup, "\n"); }

// Opens `n` connections from `source` and reads each greeting.
std::vector<std::unique_ptr<Client>> greetedFrom(Server& server, int n,
                                                 const std::string& source = "") {
  std::vector<std::unique_ptr<Client>> out;
  for (int i = 0; i < n; ++i) {
    out.push_back(server.Connect(source));
    EXPECT_TRUE(out.back()->Connected());
    EXPECT_TRUE(out.back()->ReadReply().has_value()) << "connection " << i << "\n" << server.Log();
  }
  return out;
}

TEST(AdmissionTest, WithoutCapsEveryConnectionIsGreeted) {
  Server server;
  ASSERT_TRUE(server.Start());
  auto held = greetedFrom(server, 30);
  EXPECT_EQ(server.CountLog("Connection refused"), 0u);
}

TEST(AdmissionTest, ConnectionsOverThePerAddressCapAreRefusedWithOneLine) {
  for (const bool bundled : {false, true}) {
    SCOPED_TRACE(bundled ? "bundled settings" : "cap of 3");
    ServerOptions options;
    if (bundled) {
      options.extra = BundledBounds();
    } else {
      options.extra = {{"Connections.Per.Address", "3"}};
    }
    const int cap = std::stoi(bundled ? Bundled("connections.per.address") : "3");
    ASSERT_GT(cap, 0);
    Server server(options);
    ASSERT_TRUE(server.Start());

    auto held = greetedFrom(server, cap);
    for (int i = 0; i < 3; ++i) {
      auto over = server.Connect();
      ASSERT_TRUE(over->Connected());
      EXPECT_EQ(over->ReadToEnd(), refusal(kAddressFull));
      EXPECT_TRUE(over->Ended());
    }
    // Logged once for the address, however many were refused.
    EXPECT_TRUE(
        server.WaitForLog("Connection refused, too many connections from the address: "
                          "127.0.0.1:"));
    EXPECT_EQ(server.CountLog("Connection refused"), 1u) << server.Log();

    // Another address is not affected, and a place freed is taken again.
    auto other = greetedFrom(server, 1, "127.0.0.2");
    held.front()->Close();
    ASSERT_TRUE(server.WaitForLog("Clean player exit"));
    auto again = greetedFrom(server, 1);
    EXPECT_TRUE(server.Running());
  }
}

TEST(AdmissionTest, ConnectionsOverTheTotalCapAreRefused) {
  Server server(WithSettings({{"Connections.Max", "2"}}));
  ASSERT_TRUE(server.Start());
  auto a = greetedFrom(server, 1);
  auto b = greetedFrom(server, 1, "127.0.0.2");
  auto over = server.Connect("127.0.0.3");
  EXPECT_EQ(over->ReadToEnd(), refusal(kServerFull));
  EXPECT_TRUE(server.WaitForLog("Connection refused, server full: 127.0.0.3:"));
}

TEST(AdmissionTest, ALoginThatTakesTooLongIsClosedLikeAnIdleConnection) {
  Server server(WithSettings({{"Login.Timeout", "1s"}}));
  ASSERT_TRUE(server.Start());
  auto slow = Greeted(server);
  auto quick = Greeted(server);
  // Typing something does not extend the deadline.
  ASSERT_TRUE(Say(*slow, "", AccountIntro()));
  ASSERT_TRUE(CreateAccount(*quick, "quick account", "quick password", "Quick"));

  EXPECT_EQ(slow->ReadToEnd(3s), Wire("", "\n") +
                                     Wire("\n\n[RED]Idle connection terminated by server.", "\n") +
                                     Wire("[YELLOW]Bye Bye[WHITE]\n", "\n"));
  EXPECT_TRUE(slow->Ended());
  EXPECT_TRUE(server.WaitForLog("Closing connection that did not log in in time for: "));
  // The connection at the menu stays.
  EXPECT_TRUE(Say(*quick, "2", Join({"[YELLOW]Latest news is - we have no news...", kMenu})));
  EXPECT_EQ(server.CountLog("Closing idle connection"), 0u);
}

}  // namespace
}  // namespace morvane::e2e
