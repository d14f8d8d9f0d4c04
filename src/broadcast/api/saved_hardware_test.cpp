/*
 * Checks that a saved hardware.json reaches the stream settings, and what is returned when the
 * file or its values cannot be used.
 */
#include "broadcast/api/saved_hardware.h"

#include <gtest/gtest.h>

#include <fstream>

#include "broadcast/api/test_fixture.h"
#include "broadcast/video/stream_status.h"

namespace zx::broadcast::api {
namespace {

TEST(SavedHardware, AppliedToTheStream) {
  testing::LiveFixture f;
  EXPECT_FALSE(apply_saved_hardware(f.context));  // no file: nothing
  // The summary repeats the saved text with its spaces, while the stream gets the trimmed name
  // "Duo". The empty SDI output leaves the stream without one.
  std::ofstream(f.data / "hardware.json") << R"({"decklink_input":" Duo ","x32_audio":"hw:2","sdi_output":""})";
  EXPECT_EQ(apply_saved_hardware(f.context), "in  Duo  · ut  · ljud hw:2");
  const auto status = video::stream_status(f.context.stream);
  EXPECT_EQ(status.video, video::VideoSource{video::DeckLinkSdi{"Duo"}});
  EXPECT_EQ(status.audio, video::AudioSource{video::Device{"hw:2"}});
  EXPECT_FALSE(status.sdi_output);

  // A refused value returns the error text in place of the summary.
  std::ofstream(f.data / "hardware.json") << R"({"x32_audio":"-f"})";
  EXPECT_EQ(apply_saved_hardware(f.context), "ogiltig ljudkälla");
  std::ofstream(f.data / "hardware.json") << "{";
  EXPECT_FALSE(apply_saved_hardware(f.context));  // unreadable: nothing applied

  // Without a data folder there is nowhere to look for the file.
  testing::LiveFixture without_data({}, {}, false);
  EXPECT_FALSE(apply_saved_hardware(without_data.context));
}

}  // namespace
}  // namespace zx::broadcast::api
