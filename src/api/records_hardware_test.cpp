/*
 * Checks the stored hardware file and the hardware request side by side, since both carry the same
 * five settings under different rules. The file fills missing keys with defaults and accepts a
 * short array, while the request leaves missing keys without a value and wants all five array
 * elements. The last test covers how the mixer address and the NDI mode are read from their stored
 * text.
 */
#include "api/records_hardware.h"

#include <gtest/gtest.h>

namespace zx::api {
namespace {

using video::ChurchHardware;

TEST(HardwareRecords, FileTakesDefaultsForAbsentKeys) {
  const ChurchHardware defaults{"DeckLink Mini Recorder", "DeckLink Mini Monitor", "X-USB", "", "on"};
  const struct {
    std::string_view text;
    ChurchHardware hardware;
  } cases[] = {
      {"{}", defaults},
      {"[]", defaults},
      {R"({"x32": "192.168.1.20"})", {"DeckLink Mini Recorder", "DeckLink Mini Monitor", "X-USB", "192.168.1.20", "on"}},
      {R"(["In 2", "Ut 2"])", {"In 2", "Ut 2", "X-USB", "", "on"}},
      {R"({"ndi": "off", "other": null})", {"DeckLink Mini Recorder", "DeckLink Mini Monitor", "X-USB", "", "off"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto hardware = video::read_church_hardware_file(c.text);
    ASSERT_TRUE(hardware) << hardware.error().message;
    EXPECT_EQ(*hardware, c.hardware);
    // Writing the settings and reading them back must give the same record, whichever form they
    // were first read from.
    EXPECT_EQ(video::read_church_hardware_file(video::write_church_hardware_file(*hardware)), hardware);
  }
  // The defaults of the type itself must agree with those the file reader fills in.
  EXPECT_EQ(ChurchHardware{}, defaults);
}

TEST(HardwareRecords, Refusals) {
  const struct {
    // The two readers return different types, so each lambda replaces the value with true and
    // keeps the error; that lets them share one column of function pointers.
    zx::Result<bool, ReadError> (*read)(std::string_view);
    std::string_view text;
    std::string_view message;
  } cases[] = {
      {[](std::string_view t) { return video::read_church_hardware_file(t).transform([](auto&&) { return true; }); },
       R"({"ndi": null})", "invalid type: null, expected a string at line 1 column 12"},
      {[](std::string_view t) { return video::read_church_hardware_file(t).transform([](auto&&) { return true; }); },
       R"({"x32_audio": "a", "x32_audio": "a"})", "duplicate field `x32_audio` at line 1 column 30"},
      {[](std::string_view t) { return video::read_church_hardware_file(t).transform([](auto&&) { return true; }); },
       "\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {[](std::string_view t) { return read_hardware_request(t).transform([](auto&&) { return true; }); },
       R"({"x32": 5})", "invalid type: integer `5`, expected a string at line 1 column 9"},
      {[](std::string_view t) { return read_hardware_request(t).transform([](auto&&) { return true; }); },
       R"(["a", "b", "c", "d"])", "invalid length 4, expected struct HardwareIn with 5 elements at line 1 column 20"},
  };
  // Columns count from 1 and name the last character read: in {"ndi": null} the word null fills
  // columns 9 to 12, so the error is at 12. The duplicate key is refused at its closing quote,
  // column 30, even though both values are equal.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto result = c.read(c.text);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, c.message);
  }
}

// Null and a missing key both keep the stored value, but "" replaces it, so that is how the mixer
// address is cleared. In the array form the position picks the field: the second element is the
// SDI output and the fifth the NDI mode.
TEST(HardwareRecords, RequestReplacesOnlyFieldsWithValues) {
  const ChurchHardware stored{"In", "Ut", "Ljud", "10.0.0.9", "on"};
  const struct {
    std::string_view body;
    ChurchHardware result;
  } cases[] = {
      {"", stored},
      {R"({"ndi": null})", stored},
      {R"({"x32": ""})", {"In", "Ut", "Ljud", "", "on"}},
      {R"([null, "Ut 2", null, null, "off"])", {"In", "Ut 2", "Ljud", "10.0.0.9", "off"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto in = read_hardware_request(c.body);
    ASSERT_TRUE(in) << in.error().message;
    EXPECT_EQ(apply_hardware_request(stored, *in), c.result);
  }
}

TEST(HardwareRecords, MixerAddressAndNdiModeOffWords) {
  const struct {
    std::string_view text;
    std::optional<std::string> x32;
    std::optional<std::string> ndi;
  } cases[] = {
      {"", std::nullopt, std::nullopt},
      {"  ", std::nullopt, std::nullopt},
      {" OFF ", std::nullopt, std::nullopt},
      {"Nej", "Nej", std::nullopt},
      {" 10.0.0.9:10023 ", "10.0.0.9:10023", "10.0.0.9:10023"},
      {"demo", "demo", "demo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ChurchHardware hardware;
    // The same text goes into both fields to show where the two readings part: "Nej" switches NDI
    // off but is kept as a mixer address. Surrounding spaces are dropped, a port stays, and "OFF"
    // counts in upper case too.
    hardware.x32 = hardware.ndi = std::string(c.text);
    EXPECT_EQ(video::resolve_x32_address(hardware), c.x32);
    EXPECT_EQ(video::resolve_ndi_mode(hardware), c.ndi);
  }
}

}  // namespace
}  // namespace zx::api
