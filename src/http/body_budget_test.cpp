#include "http/body_budget.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "http/gateway.h"

namespace zx::http {
namespace {

using namespace std::chrono_literals;
constexpr std::uint64_t kMiB = 1024 * 1024;

struct BudgetFixture {
  explicit BudgetFixture(BodyBudgetLimits limits) : budget(std::make_shared<BodyBudget>(limits)) {}
  std::shared_ptr<BodyBudget> budget;
  BodyBudget::TimePoint start{std::chrono::hours(1)};
  std::vector<std::string> ended;

  BodyBudget::Hold join(const std::string& name, std::uint64_t limit, std::uint64_t expected,
                        BodyBudget::TimePoint at, const std::string& address = "10.0.0.1") {
    return budget->join(address, false, limit, expected, at, [this, name] { ended.push_back(name); });
  }
};

TEST(BodyBudget, HowFarBehindItsPaceABodyStands) {
  const BodyBudget::TimePoint t0{};
  const struct {
    const char* name;
    std::chrono::milliseconds since_start, since_last;
    std::uint64_t received, expected;
    std::chrono::milliseconds behind;
  } cases[] = {
      {"keeps the fair rate", 4s, 0s, 4 * kMiB, 256 * kMiB, 0s},
      {"ahead of it", 1s, 0s, 4 * kMiB, 256 * kMiB, 0s},
      // A head declaring 256 MiB buys nothing: at 3 KiB/s it falls behind second by second.
      {"a trickle declaring much", 10s, 0s, 30 * 1024, 256 * kMiB, 10s - 30ms},
      {"whole but its last byte, then silent", 20s, 19s, 4 * kMiB - 1, 4 * kMiB, 19s},
      {"a small body long done sending", 20s, 0s, 100, 100, 0s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto now = t0 + c.since_start;
    const auto behind = BodyBudget::behind(t0, now - c.since_last, c.received, c.expected, kMiB, now);
    EXPECT_NEAR(static_cast<double>(behind.count()), static_cast<double>(c.behind.count()), 2.0);
  }
}

// Bodies held at once: the memory budget holds whatever the number of connections; a body that
// stopped sending gives way to one that keeps pace, and a body that keeps pace is refused only
// when nobody lags.
TEST(BodyBudget, MemoryIsSharedAndTheBodyFurthestBehindGivesWay) {
  BodyBudgetLimits limits;
  limits.memory = 16 * kMiB;
  limits.small_reserve = 1 * kMiB;
  BudgetFixture f(limits);
  std::vector<BodyBudget::Hold> holds;
  for (int i = 0; i < 4; ++i) {
    holds.push_back(f.join("stalled " + std::to_string(i), 4 * kMiB, 4 * kMiB, f.start));
    ASSERT_TRUE(holds.back().hold_memory(4 * kMiB - 1, f.start + 100ms));
    holds.back().arrived(4 * kMiB - 1, f.start + 100ms);
  }
  EXPECT_EQ(f.budget->memory_held(), 16 * kMiB - 4);
  // A moment later they all still keep pace: a newcomer finds no room and nobody gives way.
  auto early = f.join("early", 4 * kMiB, 4 * kMiB, f.start + 200ms);
  EXPECT_FALSE(early.hold_memory(64 * 1024, f.start + 200ms));
  EXPECT_TRUE(f.ended.empty());
  // Small bodies have their own pool.
  auto next = f.join("next", 64 * 1024, 2, f.start + 200ms);
  EXPECT_TRUE(next.hold_memory(2, f.start + 200ms));
  next.arrived(2, f.start + 200ms);
  next.read_whole();
  // Later the four have been silent for seconds: each newcomer that sends makes the one
  // furthest behind give way (the earliest silent), and the memory stays within the budget.
  const auto later = f.start + 10s;
  std::vector<BodyBudget::Hold> newcomers;
  for (int i = 0; i < 4; ++i) {
    newcomers.push_back(f.join("new " + std::to_string(i), 4 * kMiB, 4 * kMiB, later));
    ASSERT_TRUE(newcomers.back().hold_memory(4 * kMiB - 1, later)) << i;
    newcomers.back().arrived(4 * kMiB - 1, later);
    EXPECT_LE(f.budget->memory_held(), limits.memory + limits.small_reserve);
    EXPECT_EQ(f.ended.size(), static_cast<std::size_t>(i + 1));
  }
  EXPECT_EQ(f.ended.front(), "stalled 0");
  EXPECT_EQ(f.ended.size(), 4u);
  for (auto& hold : holds) {
    EXPECT_TRUE(hold.giving_way());
    EXPECT_FALSE(hold.hold_memory(4 * kMiB, later));  // its owner learns it must end
  }
  // A whole body is handled: it never gives way.
  for (auto& hold : newcomers) hold.read_whole();
  auto another = f.join("another", 4 * kMiB, 4 * kMiB, later + 60s);
  EXPECT_FALSE(another.hold_memory(4 * kMiB, later + 60s));
  EXPECT_EQ(f.ended.size(), 4u);
  // What leaves gives its memory back; a body that spools gives its memory back at once.
  newcomers.clear();
  holds.clear();
  EXPECT_EQ(f.budget->memory_held(), 2u);  // the small one holds what it has
  ASSERT_TRUE(another.hold_memory(4 * kMiB, later + 60s));
  another.release_memory();
  EXPECT_EQ(f.budget->memory_held(), 2u);
}

// A hall of phones sends small bodies at once, each whole: all are taken, none gives way.
TEST(BodyBudget, AHallOfSmallWholeBodiesIsServed) {
  BudgetFixture f(BodyBudgetLimits{});
  std::vector<BodyBudget::Hold> phones;
  for (int i = 0; i < 2000; ++i) {
    phones.push_back(f.join("phone", 64 * 1024, 300, f.start, "10.0.0.1"));
    ASSERT_TRUE(phones.back().hold_memory(300, f.start)) << i;
    phones.back().arrived(300, f.start);
    phones.back().read_whole();
  }
  EXPECT_EQ(f.budget->memory_held(), 2000u * 300u);
  EXPECT_TRUE(f.ended.empty());
}

// Upload places: trickles that declare a large body hold places only until real uploads come.
TEST(BodyBudget, TheUploadFurthestBehindItsPaceGivesItsPlaceToANewOne) {
  BodyBudgetLimits limits;
  limits.uploads = 8;
  limits.uploads_per_address = 2;
  BudgetFixture f(limits);
  std::vector<BodyBudget::Hold> trickles;
  for (int i = 0; i < 8; ++i) {
    const auto address = "10.0.0." + std::to_string(i / 2);
    trickles.push_back(f.join("trickle " + std::to_string(i), 256 * kMiB, 256 * kMiB, f.start, address));
    ASSERT_FALSE(trickles.back().upload_place(f.start, true));
  }
  EXPECT_EQ(f.budget->uploads_held(), 8u);
  // Twelve real uploads over two minutes, each from another address; the trickles keep 3 KiB/s.
  std::vector<BodyBudget::Hold> real;
  for (int i = 0; i < 12; ++i) {
    const auto now = f.start + std::chrono::seconds(5 + 10 * i);
    for (auto& t : trickles) t.arrived(3 * 1024, now);
    real.push_back(f.join("real " + std::to_string(i), 256 * kMiB, 50 * kMiB, now, "10.0.1." + std::to_string(i)));
    EXPECT_FALSE(real.back().upload_place(now, false)) << i;  // looked for before the body: free
    EXPECT_FALSE(real.back().upload_place(now, true)) << i;
    real.back().arrived(50 * kMiB, now + 1s);
    real.back().read_whole();
    if (real.size() > 4) {  // an upload done lets its place go with its file
      real.front().upload_place_release()();
      real.erase(real.begin());
    }
  }
  // Every real upload had its place: five trickles gave way while five uploads ran at once; once
  // uploads end, their places serve the next ones and the last trickles keep theirs.
  EXPECT_EQ(f.ended.size(), 5u);
  EXPECT_EQ(f.budget->uploads_held(), 3u + 4u);
  // Within an address's share, its own slowest gives way, never another address's.
  BudgetFixture g(limits);
  auto slow = g.join("slow", 256 * kMiB, 256 * kMiB, g.start, "10.0.2.1");
  auto fast = g.join("fast", 256 * kMiB, 8 * kMiB, g.start, "10.0.2.1");
  auto other = g.join("other", 256 * kMiB, 256 * kMiB, g.start, "10.0.2.2");
  for (auto* h : {&slow, &fast, &other}) ASSERT_FALSE(h->upload_place(g.start, true));
  fast.arrived(8 * kMiB, g.start + 5s);
  auto third = g.join("third", 256 * kMiB, 8 * kMiB, g.start + 5s, "10.0.2.1");
  EXPECT_FALSE(third.upload_place(g.start + 5s, true));
  EXPECT_EQ(g.ended, std::vector<std::string>{"slow"});
  // Nobody behind: the new one is refused with the address's text.
  auto fourth = g.join("fourth", 256 * kMiB, 8 * kMiB, g.start + 5s, "10.0.2.1");
  third.arrived(1 * kMiB, g.start + 5s);
  EXPECT_EQ(fourth.upload_place(g.start + 5s, true), std::optional<std::string_view>(kTooManyUploadsFromAddressMessage));
  // A place is given back once, whichever comes first.
  auto release = fast.upload_place_release();
  release();
  release();
  EXPECT_EQ(g.budget->uploads_held(), 2u);
}

// Sixteen tricklers from four addresses, each declaring 256 MiB, sending 2 MiB at once and then a
// byte a second, and reconnecting at once whenever they are refused, made to give way or ended by
// the pace (after a minute): every one is in pace for its first seconds, yet every real upload from
// another address gets its place, and the tricklers' addresses come to hold one place each.
TEST(BodyBudget, ReconnectingTricklersLeaveEveryRealUploadItsPlace) {
  BodyBudgetLimits limits;
  limits.uploads = 8;
  limits.uploads_per_address = 2;
  BudgetFixture f(limits);
  struct Trickler {
    std::string address;
    std::optional<BodyBudget::Hold> hold;
    BodyBudget::TimePoint since;
  };
  std::vector<Trickler> tricklers;
  for (int i = 0; i < 16; ++i) tricklers.push_back({"10.0.3." + std::to_string(i % 4), std::nullopt, f.start});
  // An ended connection gives its place back with its spool file, as the server's does.
  const auto end = [](Trickler& t) {
    t.hold->upload_place_release()();
    t.hold.reset();
  };
  int real_uploads = 0;
  std::vector<std::string> refused;
  for (int second = 0; second < 240; ++second) {
    const auto now = f.start + std::chrono::seconds(second);
    for (auto& t : tricklers) {
      if (t.hold && (t.hold->giving_way() || now - t.since >= 60s)) end(t);  // ended: reconnects
      if (t.hold) {
        t.hold->arrived(1, now);
        continue;
      }
      auto hold = f.join("trickler", 256 * kMiB, 256 * kMiB, now, t.address);
      if (hold.upload_place(now, true)) continue;  // refused: asks again a second later
      hold.arrived(2 * kMiB, now);
      t.hold.emplace(std::move(hold));
      t.since = now;
    }
    if (second % 7 != 3) continue;
    // A real 8 MiB upload from another address, sent whole within the second.
    ++real_uploads;
    auto real = f.join("real", 256 * kMiB, 8 * kMiB, now, "10.0.9.1");
    if (auto text = real.upload_place(now, false); text) refused.emplace_back(*text);
    if (auto text = real.upload_place(now, true); text) {
      refused.emplace_back(*text);
      continue;
    }
    real.arrived(8 * kMiB, now + 500ms);
    real.read_whole();
    real.upload_place_release()();
  }
  EXPECT_GE(real_uploads, 30);
  EXPECT_EQ(refused, std::vector<std::string>{});
  // The tricklers' addresses hold one place each while their uploads keep falling behind.
  std::size_t holding = 0;
  for (const auto& t : tricklers) holding += t.hold && !t.hold->giving_way() ? 1 : 0;
  EXPECT_LE(holding, 4u);
  // A minute with none behind forgives an address: its share is whole again.
  for (auto& t : tricklers) {
    if (t.hold) end(t);
  }
  const auto later = f.start + 240s + limits.forgive_after;
  std::vector<BodyBudget::Hold> again;
  for (int i = 0; i < 2; ++i) {
    again.push_back(f.join("again", 256 * kMiB, 8 * kMiB, later, "10.0.3.0"));
    EXPECT_FALSE(again.back().upload_place(later, true)) << i;
  }
}

}  // namespace
}  // namespace zx::http
