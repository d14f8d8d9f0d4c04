#include "core/shared.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace zx
