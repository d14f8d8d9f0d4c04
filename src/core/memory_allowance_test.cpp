#include "core/memory_allowance.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <utility>

namespace zx {
namespace {

// A budget of 100 bytes lent to the test's thread.
struct Lent {
  std::int64_t held = 0;
  MemoryAllowance::Scope scope{[this](std::int64_t change) {
    if (held + change > 100) return false;
    held += change;
    return true;
  }};
};

TEST(MemoryAllowance, CountsWhatTheLendersThreadTakesAndNoOtherThread) {
  EXPECT_TRUE(MemoryAllowance::take(1ull << 40));  // nothing lent: unbounded
  {
    Lent lent;
    EXPECT_TRUE(MemoryAllowance::take(60));
    EXPECT_FALSE(MemoryAllowance::take(41));
    EXPECT_TRUE(MemoryAllowance::take(40));
    bool other = false;
    std::thread([&other] { other = MemoryAllowance::take(1000); }).join();
    EXPECT_TRUE(other);
    {
      MemoryAllowance::Scope nothing({});  // an empty lender leaves the outer one in force
      EXPECT_FALSE(MemoryAllowance::take(1));
    }
    EXPECT_EQ(lent.held, 100);
  }
  EXPECT_TRUE(MemoryAllowance::take(1000));  // the scope ended
}

TEST(MemoryAllowance, HeldBytesGoBackWhenDropped) {
  Lent lent;
  {
    MemoryAllowance::Held first;
    EXPECT_TRUE(first.take(70));
    EXPECT_FALSE(first.take(31));
    EXPECT_EQ(first.bytes(), 70u);
    MemoryAllowance::Held moved = std::move(first);
    EXPECT_EQ(lent.held, 70);
  }
  EXPECT_EQ(lent.held, 0);
  EXPECT_TRUE(MemoryAllowance::take(100));
}

}  // namespace
}  // namespace zx
