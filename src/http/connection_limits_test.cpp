#include "http/connection_limits.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace zx::http {
namespace {

using namespace std::chrono_literals;
using Refusal = ConnectionTable::Refusal;

struct Table {
  explicit Table(ConnectionShares shares) : table(shares) {}
  ConnectionTable table;
  ConnectionTable::TimePoint now{};

  ConnectionTable::Admission admit(const std::string& address, bool loopback = false) {
    now += 1s;
    return table.admit(address, loopback, now);
  }
  ConnectionTable::Id id_of(const std::string& address) { return *admit(address).id; }
  bool enter(ConnectionTable::Id id, ConnectionPhase phase) {
    now += 1s;
    return table.enter(id, phase, now);
  }
};

TEST(ConnectionTable, OnlyUnfinishedRequestsCountAgainstTheirAddress) {
  Table t({2, 4, 100});
  // Whole requests from one address: never refused, however many.
  for (int i = 0; i < 50; ++i) {
    auto admission = t.admit("10.0.0.1");
    ASSERT_TRUE(admission.id);
    EXPECT_TRUE(admission.heads_ended.empty());
    ASSERT_TRUE(t.enter(*admission.id, i % 2 ? ConnectionPhase::Busy : ConnectionPhase::Idle));
  }
  EXPECT_EQ(t.table.unfinished("10.0.0.1"), 0u);
  EXPECT_EQ(t.table.open(), 50u);
  // Heads beyond the share: the oldest gives way, the newest is taken.
  const auto a = t.id_of("10.0.0.1");
  const auto b = t.id_of("10.0.0.1");
  auto third = t.admit("10.0.0.1");
  ASSERT_TRUE(third.id);
  EXPECT_EQ(third.heads_ended, std::vector<ConnectionTable::Id>{a});
  EXPECT_FALSE(t.enter(a, ConnectionPhase::Busy));  // it must end
  EXPECT_TRUE(t.enter(b, ConnectionPhase::Body));
  EXPECT_TRUE(t.enter(*third.id, ConnectionPhase::Body));
  // All its places are bodies: the new one is refused; another address is not.
  auto refused = t.admit("10.0.0.1");
  EXPECT_FALSE(refused.id);
  EXPECT_EQ(refused.refusal, Refusal::AddressFull);
  EXPECT_TRUE(t.admit("10.0.0.2").id);
  // Loopback has its own share.
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(t.admit("127.0.0.1", true).heads_ended.empty());
  EXPECT_EQ(t.admit("127.0.0.1", true).heads_ended.size(), 1u);
  // A body that ends gives its place back.
  EXPECT_TRUE(t.enter(b, ConnectionPhase::Busy));
  EXPECT_TRUE(t.admit("10.0.0.1").id);
}

TEST(ConnectionTable, AtTheOverallCapIdleGivesWayFirstThenHeadsThenNewOnesAreRefused) {
  Table t({10, 10, 4});
  std::vector<ConnectionTable::Id> ids;
  for (int i = 0; i < 4; ++i) ids.push_back(t.id_of("10.0.0." + std::to_string(i)));
  t.enter(ids[0], ConnectionPhase::Head);  // a later request's head
  t.enter(ids[1], ConnectionPhase::Idle);
  t.enter(ids[2], ConnectionPhase::Idle);
  t.enter(ids[3], ConnectionPhase::Busy);
  t.enter(ids[2], ConnectionPhase::Head);
  t.enter(ids[2], ConnectionPhase::Idle);  // idle again, more lately than ids[1]
  const struct {
    const char* name;
    std::vector<ConnectionTable::Id> idle_ended;
    std::vector<ConnectionTable::Id> heads_ended;
  } steps[] = {
      {"the longest idle", {ids[1]}, {}},
      {"the other idle", {ids[2]}, {}},
      {"the oldest head", {}, {ids[0]}},
  };
  std::vector<ConnectionTable::Id> admitted;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    auto admission = t.admit("10.0.1.1");
    ASSERT_TRUE(admission.id);
    EXPECT_EQ(admission.idle_ended, step.idle_ended);
    EXPECT_EQ(admission.heads_ended, step.heads_ended);
    admitted.push_back(*admission.id);
    EXPECT_EQ(t.table.open(), 4u);
  }
  // The new ones' heads give way to newer ones in turn; once all are busy, a new one is refused.
  auto next = t.admit("10.0.2.1");
  EXPECT_EQ(next.heads_ended, std::vector<ConnectionTable::Id>{admitted[0]});
  for (auto id : {admitted[1], admitted[2], *next.id}) EXPECT_TRUE(t.enter(id, ConnectionPhase::Busy));
  auto refused = t.admit("10.0.3.1");
  EXPECT_FALSE(refused.id);
  EXPECT_EQ(refused.refusal, Refusal::ServerFull);
  // An ended connection frees its place, also one that gave way.
  for (auto id : ids) t.table.remove(id);
  t.table.remove(admitted[1]);
  EXPECT_EQ(t.table.open(), 2u);
  EXPECT_TRUE(t.admit("10.0.3.1").id);
}

// A burst from one address (a hall of phones opening a QR link together) is admitted whole: a
// connection that has had no time to speak does not count against its address. Once heads have
// waited the grace without ending, they count, and the oldest give way down to the share.
TEST(ConnectionTable, AConnectionCountsAgainstItsAddressOnlyAfterItsGrace) {
  ConnectionShares shares{4, 4, 1000};
  shares.head_grace = 1s;
  ConnectionTable table(shares);
  ConnectionTable::TimePoint now{};
  std::vector<ConnectionTable::Id> burst;
  for (int i = 0; i < 300; ++i) {
    auto admission = table.admit("10.0.0.1", false, now + std::chrono::milliseconds(i));
    ASSERT_TRUE(admission.id) << i;
    EXPECT_TRUE(admission.heads_ended.empty()) << i;
    burst.push_back(*admission.id);
  }
  // Most of them send their requests; the rest stay silent past the grace.
  for (std::size_t i = 0; i < 290; ++i) ASSERT_TRUE(table.enter(burst[i], ConnectionPhase::Busy, now + 500ms));
  now += 2s;
  auto next = table.admit("10.0.0.1", false, now);
  ASSERT_TRUE(next.id);
  // Ten silent heads, a share of four: the seven oldest give way, three stay beside the new one.
  EXPECT_EQ(next.heads_ended, std::vector<ConnectionTable::Id>(burst.begin() + 290, burst.begin() + 297));
  // At the overall cap, a head that began a moment ago does not give way to another head of its
  // own address, nor to an address that holds as many heads as it would.
  ConnectionTable full(ConnectionShares{4, 4, 4});
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(full.admit("10.0.0.2", false, now).id);
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(full.admit("10.0.0.3", false, now).id);
  for (const char* address : {"10.0.0.2", "10.0.0.3"}) {
    auto refused = full.admit(address, false, now + 10ms);
    EXPECT_FALSE(refused.id) << address;
    EXPECT_EQ(refused.refusal, Refusal::ServerFull);
    EXPECT_TRUE(refused.heads_ended.empty());
  }
  auto later = full.admit("10.0.0.3", false, now + 1s);
  ASSERT_TRUE(later.id);
  EXPECT_EQ(later.heads_ended.size(), 1u);
}

// A burst of half-sent heads from one address fills the server within their grace: a newcomer
// from another address still gets in (the burst's oldest head gives way), while more of the burst
// and an address spread as thin as the others are refused.
TEST(ConnectionTable, ABurstOfHeadsFromOneAddressNeverLocksTheOthersOut) {
  ConnectionShares shares{64, 256, overall_connection_cap(1024)};
  shares.head_grace = 1s;
  ConnectionTable table(shares);
  ConnectionTable::TimePoint now{};
  std::vector<ConnectionTable::Id> burst;
  std::size_t refused = 0;
  for (int i = 0; i < 1100; ++i) {
    auto admission = table.admit("10.0.0.1", false, now + std::chrono::microseconds(i));
    if (admission.id) {
      burst.push_back(*admission.id);
    } else {
      ++refused;
      EXPECT_EQ(admission.refusal, Refusal::ServerFull);
    }
  }
  EXPECT_EQ(burst.size(), shares.overall);
  EXPECT_EQ(refused, 1100 - shares.overall);
  // Others come within the burst's grace: each gets a place; the burst's oldest heads give way.
  const auto later = now + 100ms;
  for (int i = 0; i < 5; ++i) {
    auto other = table.admit("10.0.1." + std::to_string(i), false, later);
    ASSERT_TRUE(other.id) << i;
    EXPECT_EQ(other.heads_ended, std::vector<ConnectionTable::Id>{burst[static_cast<std::size_t>(i)]});
    EXPECT_TRUE(table.enter(*other.id, ConnectionPhase::Busy, later));
  }
  EXPECT_EQ(table.open(), shares.overall);
  // The burst's own address gains nothing by more.
  EXPECT_FALSE(table.admit("10.0.0.1", false, later).id);
}

// Phones behind one router that send whole requests keep their places at the cap: only heads
// give way, never a request being served.
TEST(ConnectionTable, AHallBehindOneAddressSendingWholeRequestsIsNotEndedAtTheCap) {
  ConnectionShares shares{64, 256, 300};
  ConnectionTable table(shares);
  ConnectionTable::TimePoint now{};
  for (int i = 0; i < 300; ++i) {
    auto admission = table.admit("10.0.0.1", false, now);
    ASSERT_TRUE(admission.id);
    ASSERT_TRUE(table.enter(*admission.id, ConnectionPhase::Busy, now));
  }
  auto newcomer = table.admit("10.0.1.1", false, now + 10ms);
  EXPECT_FALSE(newcomer.id);
  EXPECT_TRUE(newcomer.heads_ended.empty());
  EXPECT_TRUE(newcomer.idle_ended.empty());
}

// Connections move through their places on several threads while others are admitted and make
// them give way: nothing is counted twice or lost, whichever comes first.
TEST(ConnectionTable, PlacesMovedOnSeveralThreadsWhileAdmissionsMakeThemGiveWay) {
  ConnectionShares shares{3, 3, 24};
  shares.head_grace = 0ms;
  ConnectionTable table(shares);
  constexpr int kThreads = 4;
  constexpr int kRounds = 4000;
  std::atomic<std::size_t> over_cap{0};
  std::atomic<std::size_t> ended{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::string address = "10.0.0." + std::to_string(t % 2);
      std::vector<std::pair<ConnectionTable::Id, ConnectionTable::Place*>> mine;
      for (int round = 0; round < kRounds; ++round) {
        const auto now = std::chrono::steady_clock::now();
        if (mine.size() < 8) {
          auto admission = table.admit(address, false, now);
          if (table.open() > shares.overall) ++over_cap;
          ended += admission.heads_ended.size() + admission.idle_ended.size();
          if (admission.id) mine.emplace_back(*admission.id, admission.place);
        }
        // Each of its connections takes the next step of a request; one made to give way ends.
        for (std::size_t i = 0; i < mine.size();) {
          const auto phase = static_cast<ConnectionPhase>((round + i) % 4);
          if (mine[i].second->enter(phase, now)) {
            ++i;
          } else {
            table.remove(mine[i].first);
            mine.erase(mine.begin() + static_cast<std::ptrdiff_t>(i));
          }
        }
      }
      for (const auto& [id, place] : mine) {
        (void)place->enter(ConnectionPhase::Busy, std::chrono::steady_clock::now());
        table.remove(id);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_GT(ended.load(), 0u);  // the shares were reached and connections gave way
  EXPECT_EQ(over_cap.load(), 0u);
  EXPECT_EQ(table.open(), 0u);
  EXPECT_EQ(table.unfinished("10.0.0.0"), 0u);
  EXPECT_EQ(table.unfinished("10.0.0.1"), 0u);
  // What is left is a table as new: every share whole again.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(table.admit("10.0.0.0", false, std::chrono::steady_clock::now()).heads_ended.empty());
}

TEST(OverallConnectionCap, StaysBelowTheDescriptorLimit) {
  const struct {
    std::uint64_t limit;
    std::size_t cap;
  } cases[] = {{1024, 768}, {4096, 3072}, {1'048'576, 4096}, {256, 192}, {100, 36}, {50, 16}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    EXPECT_EQ(overall_connection_cap(c.limit), c.cap);
  }
}

}  // namespace
}  // namespace zx::http
