#include "core/shared.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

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

TEST(Shared, GenerationCountsEveryHoldThatMayChangeTheValue) {
  const Shared<std::string> text("a");
  const Shared<std::string> same = text;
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
    c.step();
    EXPECT_EQ(text.generation() - before, c.counted);
    EXPECT_EQ(same.generation(), text.generation());
  }
  EXPECT_EQ(text.copy(), "d");
}

}  // namespace
}  // namespace zx
