/*
 * Pins the JSON texts of the NDI enumerations in both directions, so a renamed text fails here
 * before it breaks stored or exchanged JSON.
 */
#include "video/ndi_modes.h"

#include <gtest/gtest.h>

#include <string>

namespace zx::video {
namespace {

TEST(NdiModes, EveryVariantsText) {
  EXPECT_EQ(json::enum_text(NdiMode::Off), "off");
  EXPECT_EQ(json::enum_text(NdiMode::Demo), "demo");
  EXPECT_EQ(json::enum_text(NdiMode::Runtime), "runtime");
  EXPECT_EQ(json::enum_text(NdiHdrMode::Sdr), "sdr");
  EXPECT_EQ(json::enum_text(NdiHdrMode::Hlg), "hlg");
  EXPECT_EQ(json::enum_text(NdiHdrMode::Pq), "pq");
  EXPECT_EQ(json::enum_text(NdiWanQuality::Lan), "lan");
  EXPECT_EQ(json::enum_text(NdiWanQuality::Wan), "wan");
  EXPECT_EQ(json::enum_text(NdiLayout::Full), "full");
  EXPECT_EQ(json::enum_text(NdiLayout::LowerThird), "lower_third");
  EXPECT_EQ(json::enum_text(NdiAlertLevel::Ok), "ok");
  EXPECT_EQ(json::enum_text(NdiAlertLevel::Warn), "warn");
  EXPECT_EQ(json::enum_text(NdiAlertLevel::Alarm), "alarm");
}

TEST(NdiModes, TextsReadBack) {
  EXPECT_EQ(json::read_json<NdiLayout>(R"("lower_third")"), NdiLayout::LowerThird);
  // A variant may also come as an object whose only key is its name, with null as its content.
  EXPECT_EQ(json::read_json<NdiHdrMode>(R"({"pq": null})"), NdiHdrMode::Pq);
  // Texts are matched by exact case.
  auto refused = json::read_json<NdiMode>(R"("Demo")");
  ASSERT_FALSE(refused);
  // The column is where the text ends: "Demo" with its quotes is six characters.
  EXPECT_EQ(refused.error().message, "unknown variant `Demo`, expected one of `off`, `demo`, `runtime` at line 1 column 6");
}

}  // namespace
}  // namespace zx::video
