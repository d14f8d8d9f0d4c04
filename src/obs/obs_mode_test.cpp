#include "obs/obs_mode.h"

#include <gtest/gtest.h>

namespace zx::obs {
namespace {

TEST(ObsMode, WrittenAsItsText) {
  const struct {
    ObsMode mode;
    std::string_view json;
  } cases[] = {
      {ObsMode::Off, R"({"connected":false,"mode":"off"})"},
      {ObsMode::Demo, R"({"connected":false,"mode":"demo"})"},
      {ObsMode::Live, R"({"connected":false,"mode":"live"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    json::JsonWriter out;
    out.begin_object();
    out.key("connected").value(false);
    write_obs_mode_field(out, "mode", c.mode);
    out.end_object();
    EXPECT_EQ(out.text(), c.json);
  }
}

}  // namespace
}  // namespace zx::obs
