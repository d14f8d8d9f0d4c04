/*
 * Writes small "hardware.json" files into a fixture's data folder, applies them and compares the
 * returned line with what the stream and NDI then report. The first test covers the stream side,
 * including a refused and an unreadable file. The second runs a table of NDI settings against a
 * fake library or a path where none exists.
 */
#include "api/saved_hardware.h"

#include <gtest/gtest.h>

#include <fstream>

#include "api/test_fixture.h"
#include "video/fake_ndi/fake_ndi.h"
#include "video/ndi_state.h"
#include "video/ndi_status.h"
#include "video/stream_status.h"

namespace zx::api {
namespace {

TEST(SavedHardware, AppliedToTheStream) {
  testing::LiveFixture f;
  EXPECT_FALSE(apply_saved_hardware(f.context));  // no file: nothing
  // The temporary stream closes at the end of the statement, so the file is complete before it is
  // read, and each later write replaces the whole content.
  std::ofstream(f.data / "hardware.json") << R"({"decklink_input":" Duo ","x32_audio":"hw:2","sdi_output":""})";
  // The line keeps the spaces of " Duo " while the stream gets "Duo", and the empty output becomes
  // no output at all.
  EXPECT_EQ(apply_saved_hardware(f.context), "in  Duo  · ut  · ljud hw:2");
  const auto status = video::stream_status(*f.context.stream);
  EXPECT_EQ(status.video, video::VideoSource{video::DeckLinkSdi{"Duo"}});
  EXPECT_EQ(status.audio, video::AudioSource{video::Device{"hw:2"}});
  EXPECT_FALSE(status.sdi_output);

  std::ofstream(f.data / "hardware.json") << R"({"x32_audio":"-f"})";
  EXPECT_EQ(apply_saved_hardware(f.context), "ogiltig ljudkälla");
  std::ofstream(f.data / "hardware.json") << "{";
  EXPECT_FALSE(apply_saved_hardware(f.context));  // unreadable: nothing applied

  testing::LiveFixture without_data({}, {}, false);
  EXPECT_FALSE(apply_saved_hardware(without_data.context));
}

// A saved NDI mode switches sending on whatever the stream made of the file, unless NDI is off.
TEST(SavedHardware, AnNdiModeSwitchesSendingOn) {
  video::testing::FakeNdi fake;
  // Words for off count in any case and with spaces around them, and a blank value is off too,
  // whereas a missing one means on.
  const struct {
    std::string label;
    std::optional<std::string> started;  // the start-up's mode; none: NDI off
    std::string file;
    bool runtime;
    bool send;
  } cases[] = {
      {"demo", "on", R"({"ndi":"on"})", false, true},
      {"runtime", "on", R"({"ndi":" runtime "})", true, true},
      {"refused stream", "on", R"({"ndi":"send","x32_audio":"-f"})", false, true},
      {"no", "on", R"({"ndi":" NEJ "})", false, false},
      {"off word", "on", R"({"ndi":"Off"})", false, false},
      {"empty", "on", R"({"ndi":"  "})", false, false},
      {"absent: the default on", "on", R"({"x32_audio":"hw:2"})", false, true},
      {"NDI off", std::nullopt, R"({"ndi":"send"})", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    testing::LiveFixture f;
    const Environment env{{"ZINTRA_NDI_LIB", c.runtime ? fake.path : "/nonexistent/libndi.so.6"}};
    f.context = with_ndi(f.context, video::start_ndi(c.started, env, [](const std::string&, const std::string&) {
                           return true;
                         }));
    const auto before = video::ndi_status(*f.context.ndi);
    // Clears the calls made while NDI started, so the name looked for below must come from
    // applying the file.
    fake.reset_log();
    std::ofstream(f.data / "hardware.json") << c.file;
    // Holds for the refused stream as well, since a refusal is returned as text.
    EXPECT_TRUE(apply_saved_hardware(f.context));
    const auto after = video::ndi_status(*f.context.ndi);
    // Applying the file switches sending only; the mode chosen at start stays.
    EXPECT_EQ(after.mode, before.mode);
    EXPECT_EQ(after.send, c.send);
    EXPECT_EQ(after.send_name, "Voved (zintrax)");
    if (c.runtime) {
      EXPECT_EQ(after.mode, video::NdiMode::Runtime);
      EXPECT_NE(fake.calls().find("name=Voved (zintrax)"), std::string::npos) << fake.calls();
    }
  }
}

}  // namespace
}  // namespace zx::api
