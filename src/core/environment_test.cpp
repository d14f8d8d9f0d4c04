/*
 * Checks snapshots taken from the process, from a hand-made table and from given pairs. The tests
 * that go through the process set variables under names of their own and leave them set, so each
 * uses different names.
 */
#include "core/environment.h"

#include <gtest/gtest.h>

#include <thread>

namespace zx {
namespace {

TEST(Environment, VariablesSetAtRunTimeAreSeenByTheNextSnapshot) {
  ASSERT_TRUE(set_process_variable("ZX_ENVIRONMENT_TEST", "ja"));
  EXPECT_EQ(Environment::from_process().get("ZX_ENVIRONMENT_TEST"), "ja");
  // setenv refuses a name that contains "=".
  EXPECT_FALSE(set_process_variable("ZX=BAD", "x"));
  const Environment given{{"A", "1"}, {"B", "\xff"}};
  EXPECT_EQ(given.get("A"), "1");
  // The byte 0xFF occurs nowhere in valid UTF-8, so get returns it while get_text gives none.
  EXPECT_EQ(given.get("B"), "\xff");
  EXPECT_EQ(given.get_text("B"), std::nullopt);
}

TEST(Environment, FromEntriesReadsAnEnvironStyleTable) {
  // One entry for each parsing case: an empty value, no "=", a second "=" inside the value, and a
  // repeated name.
  const char* const entries[] = {"LANG=sv_SE.UTF-8", "EMPTY=", "NO_EQUALS", "X=a=b", "LANG=C", nullptr};
  const auto env = Environment::from_entries(entries);
  EXPECT_EQ(env.vars(), (std::map<std::string, std::string, std::less<>>{
                            {"EMPTY", ""}, {"LANG", "sv_SE.UTF-8"}, {"X", "a=b"}}));
  EXPECT_TRUE(Environment::from_entries(nullptr).vars().empty());
  EXPECT_EQ(Environment::from_entries(entries, {"LANG", "X", "MISSING"}).vars(),
            (std::map<std::string, std::string, std::less<>>{{"LANG", "sv_SE.UTF-8"}, {"X", "a=b"}}));
  EXPECT_TRUE(Environment::from_entries(entries, {}).vars().empty());
}

TEST(Environment, FromProcessCanCopyOnlyTheNamedVariables) {
  ASSERT_TRUE(set_process_variable("ZX_ENVIRONMENT_NAMED", "ett"));
  ASSERT_TRUE(set_process_variable("ZX_ENVIRONMENT_OTHER", "två"));
  // An unset name is left out of the map instead of appearing with an empty value.
  EXPECT_EQ(Environment::from_process({"ZX_ENVIRONMENT_NAMED", "ZX_ENVIRONMENT_UNSET"}).vars(),
            (std::map<std::string, std::string, std::less<>>{{"ZX_ENVIRONMENT_NAMED", "ett"}}));
}

TEST(Environment, TryFromProcessGivesNoneWhileAnotherThreadHoldsTheLock) {
  ASSERT_TRUE(set_process_variable("ZX_ENVIRONMENT_TRIED", "tre"));
  // The outer optional shows that the thread ran, the inner one what the call gave.
  std::optional<std::optional<Environment>> tried;
  {
    auto held = lock_process_environment();  // as a child process being started holds it
    // Another thread has to try, because try-locking a std::mutex its own thread holds is
    // undefined. The join keeps the lock held until the attempt is over.
    std::thread([&] { tried = Environment::try_from_process({"ZX_ENVIRONMENT_TRIED"}); }).join();
  }
  ASSERT_TRUE(tried);
  EXPECT_FALSE(*tried);
  const auto free = Environment::try_from_process({"ZX_ENVIRONMENT_TRIED", "ZX_ENVIRONMENT_UNSET"});
  ASSERT_TRUE(free);
  EXPECT_EQ(free->vars(), (std::map<std::string, std::string, std::less<>>{{"ZX_ENVIRONMENT_TRIED", "tre"}}));
}

}  // namespace
}  // namespace zx
