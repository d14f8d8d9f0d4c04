#include "core/shared.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zx {
namespace {

TEST(Shared, TryLockGivesNoneWhileAnotherThreadHoldsTheValue) {
  const Shared<std::string> text("före");
  std::optional<bool> got;
  {
    auto held = text.lock();
    std::thread([&] { got = text.try_lock().has_value(); }).join();
  }
  EXPECT_EQ(got, false);
  {
    auto tried = text.try_lock();
    ASSERT_TRUE(tried);
    EXPECT_EQ(**tried, "före");
    **tried = "efter";
    // Held through the guard it gave: others still get none.
    std::thread([&] { got = text.try_lock().has_value(); }).join();
    EXPECT_EQ(got, false);
  }
  EXPECT_EQ(text.copy(), "efter");
}

// Each hold that may change the value counts one change and calls each watcher once, after it.
TEST(Shared, GenerationCountsEveryHoldThatMayChangeTheValue) {
  const Shared<std::string> text("a");
  const Shared<std::string> same = text;
  std::uint64_t watched = 0;
  const auto watch = same.watch([&] { ++watched; });
  const struct {
    const char* what;
    std::function<void()> step;
    std::uint64_t counted;
  } cases[] = {
      {"lock", [&] { *text.lock() = "b"; }, 1},
      {"lock through another handle", [&] { *same.lock() = "c"; }, 1},
      {"try_lock", [&] { (void)text.try_lock(); }, 1},
      {"replace", [&] { text.replace("d"); }, 1},
      {"copy", [&] { (void)text.copy(); }, 0},
      {"read", [&] { EXPECT_FALSE(text.read()->empty()); }, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto before = text.generation();
    const auto calls = watched;
    c.step();
    EXPECT_EQ(text.generation() - before, c.counted);
    EXPECT_EQ(same.generation(), text.generation());
    EXPECT_EQ(watched - calls, c.counted);
  }
  EXPECT_EQ(text.copy(), "d");
}

TEST(Shared, AWatcherRunsWithTheValueFreeAndEndsWithItsWatch) {
  const Shared<std::string> text("a");
  std::vector<std::optional<std::string>> seen;  // the value as another thread could take it
  bool inside = false;
  {
    const auto watch = text.watch([&] {
      if (inside) return;  // the other thread's own hold
      inside = true;
      std::thread([&] {
        auto held = text.try_lock();
        seen.push_back(held ? std::optional<std::string>(**held) : std::nullopt);
      }).join();
      inside = false;
    });
    *text.lock() = "b";
    text.replace("c");
    auto moved = text.lock();
    auto kept = std::move(moved);
    *kept = "d";
  }
  text.replace("e");
  EXPECT_EQ(seen, (std::vector<std::optional<std::string>>{"b", "c", "d"}));  // once for the moved guard
}

}  // namespace
}  // namespace zx
