#include "core/platform.h"

#include <sys/resource.h>

#include <gtest/gtest.h>

namespace zx::platform {
namespace {

TEST(RaiseDescriptorLimit, TheSoftLimitBecomesTheHardLimit) {
  rlimit original{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
  if (original.rlim_max < 512) GTEST_SKIP() << "hard limit too low to lower the soft one";
  rlimit lowered = original;
  lowered.rlim_cur = 256;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);

  const auto raised = raise_descriptor_limit();
  const auto again = raise_descriptor_limit();  // already at the hard limit: nothing changes
  rlimit now{};
  ::getrlimit(RLIMIT_NOFILE, &now);
  ::setrlimit(RLIMIT_NOFILE, &original);
  ASSERT_TRUE(raised);
  EXPECT_EQ(*raised, static_cast<std::uint64_t>(original.rlim_max));
  EXPECT_EQ(now.rlim_cur, original.rlim_max);
  EXPECT_EQ(again, raised);
}

}  // namespace
}  // namespace zx::platform
