#include "core/platform.h"

#include <dlfcn.h>
#include <sys/resource.h>

#include <string>

#include <gtest/gtest.h>

#include "core/platform_library.h"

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

namespace zx {
namespace {

// A library opened to stay is still loaded after its last handle has gone; an ordinary one is not.
TEST(LoadedLibrary, OneOpenedToStayOutlivesItsLastHandle) {
  const std::string name = "libanl.so.1";  // glibc's, which nothing here links
  const auto loaded = [&] {
    void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr) ::dlclose(handle);
    return handle != nullptr;
  };
  if (loaded()) GTEST_SKIP() << name << " is already loaded";
  {
    auto library = LoadedLibrary::open(name);
    ASSERT_TRUE(library) << library.error();
    EXPECT_TRUE(loaded());
  }
  EXPECT_FALSE(loaded());
  {
    auto library = LoadedLibrary::open_to_stay(name);
    ASSERT_TRUE(library) << library.error();
  }
  EXPECT_TRUE(loaded());
}

}  // namespace
}  // namespace zx
