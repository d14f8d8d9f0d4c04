/*
 * Pins the exact text of each mode, since a changed word would alter the JSON.
 */
#include "obs/obs_mode.h"

#include <gtest/gtest.h>

namespace zx::obs {
namespace {

TEST(ObsMode, WrittenAsItsText) {
  EXPECT_EQ(json::enum_text(ObsMode::Off), "off");
  EXPECT_EQ(json::enum_text(ObsMode::Demo), "demo");
  EXPECT_EQ(json::enum_text(ObsMode::Live), "live");
}

}  // namespace
}  // namespace zx::obs
