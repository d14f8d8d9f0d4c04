#include "services/restore_marker.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "core/testing/temp_data_dir.h"

namespace zx::services {
namespace {

// The marker's bytes: the keep folder by its name alone (read as UTF-8, a byte that is not
// written as U+FFFD), then every file with whether it was there before, in the marker's order.
TEST(RestoreMarkerFile, WrittenBytes) {
  const struct {
    std::string_view name;
    RestoreMarker marker;
    std::string_view text;
  } cases[] = {
      {"no files", {"", {}}, R"({"keep":"","files":[]})"},
      {"keep folder by its name",
       {"/data/.zintrax-behallna/2026-12-16 \"kväll\"", {{"songs.db", true}}},
       R"({"keep":"2026-12-16 \"kväll\"","files":[{"path":"songs.db","existed":true}]})"},
      {"files there and not",
       {"k", {{"songs.db", true}, {"media/å \\ b.png", false}, {"", false}}},
       R"({"keep":"k","files":[{"path":"songs.db","existed":true},{"path":"media/å \\ b.png","existed":false},)"
       R"({"path":"","existed":false}]})"},
      {"a name that is not UTF-8",
       {"k\xff"
        "x",
        {{"a\x01", true}}},
       R"({"keep":"k�x","files":[{"path":"a\u0001","existed":true}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const zx::testing::TempDataDir dir;
    ASSERT_TRUE(write_restore_marker(dir.path(), c.marker));
    EXPECT_EQ(zx::testing::TempDataDir::read(restore_marker_path(dir.path())), c.text);
  }
}

}  // namespace
}  // namespace zx::services
