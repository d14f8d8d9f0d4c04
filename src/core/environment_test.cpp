#include "core/environment.h"

#include <gtest/gtest.h>

namespace zx {
namespace {

TEST(Environment, VariablesSetAtRunTimeAreSeenByTheNextSnapshot) {
  ASSERT_TRUE(set_process_variable("ZX_ENVIRONMENT_TEST", "ja"));
  EXPECT_EQ(Environment::from_process().get("ZX_ENVIRONMENT_TEST"), "ja");
  EXPECT_FALSE(set_process_variable("ZX=BAD", "x"));
  const Environment given{{"A", "1"}, {"B", "\xff"}};
  EXPECT_EQ(given.get("A"), "1");
  EXPECT_EQ(given.get("B"), "\xff");
  EXPECT_EQ(given.get_text("B"), std::nullopt);
}

}  // namespace
}  // namespace zx
