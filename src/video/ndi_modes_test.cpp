#include "video/ndi_modes.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace zx::video {
namespace {

// One object holding the single member that `field` writes, in the given style.
std::string object_with(const std::function<void(json::JsonWriter&)>& field,
                        json::JsonStyle style = json::JsonStyle::Compact) {
  json::JsonWriter out(style);
  out.begin_object();
  field(out);
  out.end_object();
  return out.take();
}

TEST(NdiModes, EveryVariantsText) {
  const struct {
    std::function<void(json::JsonWriter&)> field;
    std::string_view json;
  } cases[] = {
      {[](auto& w) { write_ndi_mode_field(w, "mode", NdiMode::Off); }, R"({"mode":"off"})"},
      {[](auto& w) { write_ndi_mode_field(w, "mode", NdiMode::Demo); }, R"({"mode":"demo"})"},
      {[](auto& w) { write_ndi_mode_field(w, "mode", NdiMode::Runtime); }, R"({"mode":"runtime"})"},
      {[](auto& w) { write_hdr_mode_field(w, "hdr", NdiHdrMode::Sdr); }, R"({"hdr":"sdr"})"},
      {[](auto& w) { write_hdr_mode_field(w, "hdr", NdiHdrMode::Hlg); }, R"({"hdr":"hlg"})"},
      {[](auto& w) { write_hdr_mode_field(w, "hdr", NdiHdrMode::Pq); }, R"({"hdr":"pq"})"},
      {[](auto& w) { write_wan_quality_field(w, "wan_quality", NdiWanQuality::Lan); }, R"({"wan_quality":"lan"})"},
      {[](auto& w) { write_wan_quality_field(w, "wan_quality", NdiWanQuality::Wan); }, R"({"wan_quality":"wan"})"},
      {[](auto& w) { write_ndi_layout_field(w, "layout", NdiLayout::Full); }, R"({"layout":"full"})"},
      {[](auto& w) { write_ndi_layout_field(w, "layout", NdiLayout::LowerThird); }, R"({"layout":"lower_third"})"},
      {[](auto& w) { write_health_field(w, "alert", NdiAlertLevel::Ok); }, R"({"alert":"ok"})"},
      {[](auto& w) { write_health_field(w, "alert", NdiAlertLevel::Warn); }, R"({"alert":"warn"})"},
      {[](auto& w) { write_health_field(w, "alert", NdiAlertLevel::Alarm); }, R"({"alert":"alarm"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(object_with(c.field), c.json);
  }
}

TEST(NdiModes, MembersAmongOthersCompactAndPretty) {
  const auto status = [](json::JsonWriter& w) {
    w.key("enabled").value(true);
    write_ndi_mode_field(w, "mode", NdiMode::Demo);
    write_ndi_layout_field(w, "layout", NdiLayout::LowerThird);
    w.key("monitor").begin_object();
    write_health_field(w, "alert", NdiAlertLevel::Warn);
    w.end_object();
  };
  EXPECT_EQ(object_with(status), R"({"enabled":true,"mode":"demo","layout":"lower_third","monitor":{"alert":"warn"}})");
  EXPECT_EQ(object_with(status, json::JsonStyle::Pretty),
            "{\n  \"enabled\": true,\n  \"mode\": \"demo\",\n  \"layout\": \"lower_third\",\n"
            "  \"monitor\": {\n    \"alert\": \"warn\"\n  }\n}");
}

TEST(NdiModes, TextsReadBack) {
  EXPECT_EQ(json::read_json<NdiLayout>(R"("lower_third")"), NdiLayout::LowerThird);
  EXPECT_EQ(json::read_json<NdiHdrMode>(R"({"pq": null})"), NdiHdrMode::Pq);
  auto refused = json::read_json<NdiMode>(R"("Demo")");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "unknown variant `Demo`, expected one of `off`, `demo`, `runtime` at line 1 column 6");
}

}  // namespace
}  // namespace zx::video
