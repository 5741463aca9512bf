/*
 * Checks on one thread how a registry counts connections per address and in total, whom its
 * broadcasts reach and how often refusals are logged. A Place takes up a count through Admit,
 * which can refuse, or through Join, which ignores the caps. Attaching a member to the Place is a
 * separate step, and broadcasts reach a connection only while it is attached. The log test passes
 * its own time points, so nothing waits.
 */
#include "client/registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace morvane::client {
namespace {

using namespace std::chrono_literals;

// The callbacks capture this, so a FakeMember must stay where it was built while it is attached.
struct FakeMember {
  std::vector<std::string> notified;
  int ended = 0;
  Member member{[this](std::string_view message) { notified.emplace_back(message); },
                [this] { ++ended; }};
};

TEST(RegistryTest, CapsPerAddressAndInTotal) {
  Registry r(Caps{.perAddress = 2, .total = 3});
  Registry::Place a1, a2, a3, b1, c1;
  EXPECT_EQ(r.Admit("10.0.0.1", a1), Refusal::kNone);
  EXPECT_EQ(r.Admit("10.0.0.1", a2), Refusal::kNone);
  EXPECT_EQ(r.Admit("10.0.0.1", a3), Refusal::kAddress);
  EXPECT_FALSE(a3);
  EXPECT_EQ(r.Admit("10.0.0.2", b1), Refusal::kNone);
  EXPECT_EQ(r.Admit("10.0.0.3", c1), Refusal::kTotal);
  EXPECT_EQ(r.Count(), 3u);
  EXPECT_EQ(r.CountFrom("10.0.0.1"), 2u);

  // A place that ends, also by being moved over, frees its count.
  a1.Leave();
  // Leaving again must not count down twice: the address stays at 1.
  a1.Leave();
  EXPECT_EQ(r.CountFrom("10.0.0.1"), 1u);
  EXPECT_EQ(r.Admit("10.0.0.3", c1), Refusal::kNone);
  b1 = std::move(c1);
  EXPECT_EQ(r.CountFrom("10.0.0.2"), 0u);
  EXPECT_EQ(r.CountFrom("10.0.0.3"), 1u);
  EXPECT_EQ(r.Count(), 2u);
  {
    Registry::Place moved(std::move(b1));
    EXPECT_FALSE(b1);
  }
  EXPECT_EQ(r.Count(), 1u);
}

TEST(RegistryTest, NoCapsAdmitAllAndJoinIgnoresCaps) {
  Registry open;
  std::vector<Registry::Place> places(50);
  for (auto& p : places) ASSERT_EQ(open.Admit("::1", p), Refusal::kNone);
  EXPECT_EQ(open.CountFrom("::1"), 50u);

  Registry capped(Caps{.perAddress = 1, .total = 1});
  Registry::Place first, second;
  ASSERT_EQ(capped.Admit("a", first), Refusal::kNone);
  capped.Join("a", second);
  EXPECT_EQ(capped.CountFrom("a"), 2u);
}

TEST(RegistryTest, SendAllAndEndAllReachAttachedMembers) {
  Registry r;
  FakeMember early, late, gone;
  // Declared after the members, so the places are destroyed first, while what they attach still
  // exists.
  Registry::Place pe, pl, pg;
  r.Join("a", pe);
  r.Join("b", pl);
  r.Join("c", pg);
  pe.Attach(early.member);
  pg.Attach(gone.member);
  pg.Detach();
  r.SendAll("[RED]going down");
  EXPECT_EQ(early.notified, std::vector<std::string>{"[RED]going down"});
  EXPECT_TRUE(late.notified.empty());
  EXPECT_TRUE(gone.notified.empty());

  r.EndAll();
  EXPECT_EQ(early.ended, 1);
  EXPECT_EQ(late.ended, 0);
  // Admitted before EndAll, attached after it: ended as it attaches.
  pl.Attach(late.member);
  EXPECT_EQ(late.ended, 1);
  EXPECT_EQ(gone.ended, 0);
  // Admission after EndAll is refused; a place joined is not asked.
  Registry::Place refused;
  EXPECT_EQ(r.Admit("d", refused), Refusal::kEnding);
  EXPECT_FALSE(refused);
  FakeMember next;
  Registry::Place pn;
  r.Join("d", pn);
  pn.Attach(next.member);
  EXPECT_EQ(next.ended, 0);
}

TEST(RegistryTest, RefusalsAreLoggedOncePerAddressPerPeriod) {
  Registry r;
  const auto t0 = std::chrono::steady_clock::time_point{} + 1h;
  std::size_t suppressed = 99;
  EXPECT_TRUE(r.ShouldLogRefusal("a", t0, suppressed, 1min));
  EXPECT_EQ(suppressed, 0u);
  EXPECT_FALSE(r.ShouldLogRefusal("a", t0 + 10s, suppressed, 1min));
  EXPECT_FALSE(r.ShouldLogRefusal("a", t0 + 59s, suppressed, 1min));
  EXPECT_TRUE(r.ShouldLogRefusal("b", t0 + 59s, suppressed, 1min));
  // Exactly one period later logs again; the two suppressed are those at 10 s and 59 s, without
  // b's.
  EXPECT_TRUE(r.ShouldLogRefusal("a", t0 + 60s, suppressed, 1min));
  EXPECT_EQ(suppressed, 2u);
  // Many addresses: old ones are swept, recent ones kept.
  for (int i = 0; i < 1000; ++i) {
    r.ShouldLogRefusal("x" + std::to_string(i), t0 + 2min + std::chrono::seconds(i), suppressed,
                       1min);
  }
  // x999 was logged one second earlier, so a sweep that lost it would log here.
  EXPECT_FALSE(r.ShouldLogRefusal("x999", t0 + 2min + 1000s, suppressed, 1min));
}

}  // namespace
}  // namespace morvane::client
