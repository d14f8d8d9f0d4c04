/*
 * Runs plan_stream and fit_stream_plan through tables of cases. Each row starts from the same base
 * settings, alters them, and states the expected plan fields or the refusal text. Encoder
 * arguments are checked in two ways: against a new build from the plan's own encoder, which shows
 * that the two agree, and by looking for parts that must or must not occur, which shows that the
 * content is right. The folders under /data are plain path values in these checks.
 */
#include "video/stream_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace zx::video {
namespace {

namespace fs = std::filesystem;

// 2023-11-14 22:13:20 UTC.
constexpr std::int64_t kNow = 1700000000;

// The settings of a hub with a data folder and only test pictures: MP4 and HLS on.
StreamSettings pictures_only() {
  // Test pictures need no decoder, so the decoder list stays empty unless a row puts outside
  // cameras back. The data folder is set because planning refuses to go on without one.
  StreamSettings settings;
  settings.data_dir = fs::path("/data");
  for (auto& slot : settings.cameras) slot.source = TestPattern{};
  return settings;
}

const StreamStartFacts kKeyed{"nyckel", "rtmp://x.example/live", kNow};
const StreamStartFacts kUnkeyed{std::nullopt, "rtmp://x.example/live", kNow};

// Looks inside each argument rather than for an equal one, since an address or a path may be just
// a piece of a longer argument.
bool has_arg(const std::vector<std::string>& args, std::string_view part) {
  return std::any_of(args.begin(), args.end(), [&](const std::string& arg) { return arg.find(part) != std::string::npos; });
}

TEST(StreamPlan, WhatAStartRuns) {
  const struct Case {
    const char* name;
    // Applied to fresh settings for each row, so no row sees another's changes.
    std::function<void(StreamSettings&)> change;
    StreamStartFacts facts;
    // In the order tee_outputs adds them: RTMP, MP4, HLS, multicast.
    std::vector<std::string> outputs;
    std::string local;
    std::optional<std::string> file;
    std::optional<std::uint16_t> watched_port;
    // The encoder chosen, which can differ from the one the row configures.
    std::string encoder;
    std::vector<std::uint8_t> decoders;
    std::vector<std::string> in_args;   // parts some argument holds
    std::vector<std::string> not_in_args;
  } cases[] = {
      {"stream, MP4 and HLS", [](StreamSettings&) {}, kKeyed, {"RTMP", "MP4", "HLS"}, "MP4 och HLS",
       "live-2023-11-14-1700000000.mp4", 1935, "libx264", {},
       {"rtmp://x.example/live/nyckel", "/data/sandning/live-2023-11-14-1700000000.mp4",
        "/data/sandning/hls/stream.m3u8", "anullsrc"},
       {"alsa", "decklink"}},
      {"HLS alone, no key", [](StreamSettings& s) { s.backup = false; }, kUnkeyed, {"HLS"}, "HLS", std::nullopt,
       std::nullopt, "libx264", {}, {"/data/sandning/hls/stream.m3u8"}, {"rtmp://", ".mp4"}},
      {"MP4 alone", [](StreamSettings& s) { s.hls = false; }, kUnkeyed, {"MP4"}, "MP4",
       "live-2023-11-14-1700000000.mp4", std::nullopt, "libx264", {}, {".mp4"}, {"hls", "rtmp://"}},
      {"stream and multicast on a port of their own",
       [](StreamSettings& s) {
         // The watched port comes from the address: 19351 here, while the address without a port
         // in the first row gives 1935. The multicast address must reach the encoder with its
         // packet size added.
         s.backup = s.hls = false;
         s.multicast = "udp://239.1.2.3:5000";
       },
       {"k", "rtmp://127.0.0.1:19351/live", kNow}, {"RTMP", "multicast"}, "", std::nullopt, 19351, "libx264", {},
       {"rtmp://127.0.0.1:19351/live/k", "udp://239.1.2.3:5000?pkt_size=1316"}, {".mp4", "hls"}},
      {"SDI alone: no sound at all",
       [](StreamSettings& s) {
         // SDI is no tee output, so both the names and the local text are empty. A sound device is
         // set on purpose: neither it nor the silent source may show up in the arguments.
         s.backup = s.hls = false;
         s.sdi_output = "DeckLink Mini Monitor";
         s.audio = Device{"X-USB"};
       },
       kUnkeyed, {}, "", std::nullopt, std::nullopt, "libx264", {}, {"DeckLink Mini Monitor"}, {"alsa", "anullsrc", "tee"}},
      {"sound device, size and rate",
       [](StreamSettings& s) {
         // The sound device takes the place of the silent source, and the delay of 350 ms appears
         // twice because adelay takes one value per channel.
         s.audio = Device{"X-USB"};
         s.width = 640;
         s.height = 360;
         s.fps = 25;
         s.audio_delay_ms = 350;
       },
       kUnkeyed, {"MP4", "HLS"}, "MP4 och HLS", "live-2023-11-14-1700000000.mp4", std::nullopt, "libx264", {},
       {"X-USB", "scale=640:360", "adelay=350|350"}, {"anullsrc"}},
      {"an encoder this ffmpeg has",
       [](StreamSettings& s) {
         // Both encoders are in the probe's text, so h264_qsv must win by being configured. The
         // next row leaves that text empty, and its h264_nvenc falls back to libx264.
         s.encoder = "h264_qsv";
         s.encoders = "V..... libx264\nV..... h264_qsv";
       },
       kUnkeyed, {"MP4", "HLS"}, "MP4 och HLS", "live-2023-11-14-1700000000.mp4", std::nullopt, "h264_qsv", {},
       {"h264_qsv"}, {"libx264"}},
      {"an encoder this ffmpeg lacks", [](StreamSettings& s) { s.encoder = "h264_nvenc"; }, kUnkeyed, {"MP4", "HLS"},
       "MP4 och HLS", "live-2023-11-14-1700000000.mp4", std::nullopt, "libx264", {}, {"libx264"}, {"nvenc"}},
      {"outside cameras have decoders", [](StreamSettings& s) { s.cameras = default_camera_slots(); }, kUnkeyed,
       {"MP4", "HLS"}, "MP4 och HLS", "live-2023-11-14-1700000000.mp4", std::nullopt, "libx264", {1, 2, 3}, {}, {}},
      {"a clock before 1970 names the MP4 by 0", [](StreamSettings& s) { s.hls = false; }, {std::nullopt, "", -5},
       {"MP4"}, "MP4", "live-1970-01-01-0.mp4", std::nullopt, "libx264", {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StreamSettings settings = pictures_only();
    c.change(settings);
    const auto plan = plan_stream(settings, c.facts);
    // Stops the test here on a refusal, as the checks below read the plan's value.
    ASSERT_TRUE(plan) << plan.error();
    EXPECT_EQ(plan->folder, fs::path("/data/sandning"));
    EXPECT_EQ(plan->hls_folder, fs::path("/data/sandning/hls"));
    EXPECT_EQ(plan->hls, settings.hls);
    EXPECT_EQ(plan->outputs.names, c.outputs);
    EXPECT_EQ(plan->outputs.local, c.local);
    EXPECT_EQ(plan->file, c.file);
    EXPECT_EQ(plan->watched_port, c.watched_port);
    EXPECT_EQ(plan->encoder.encoder, c.encoder);
    EXPECT_EQ(plan->encoder_args, build_encoder_args(plan->encoder));
    // plan_stream knows nothing of the machine; notes first arise in fit_stream_plan.
    EXPECT_TRUE(plan->start_note.empty());
    EXPECT_EQ(plan->key, c.facts.key);
    std::vector<std::uint8_t> decoders;
    for (const auto& decoder : plan->decoders) {
      decoders.push_back(decoder.camera);
      // Searched by id, because slots without a decoder are skipped and positions need not match.
      const auto slot = std::find_if(settings.cameras.begin(), settings.cameras.end(),
                                     [&](const CameraSlot& s) { return s.id == decoder.camera; });
      ASSERT_NE(slot, settings.cameras.end());
      // A decoder exists only for a slot that gave input arguments, so there is a value to read
      // here.
      EXPECT_EQ(decoder.args, camera_input_args(*slot, settings.fps)->second);
    }
    // Compares the order too: decoders follow the order of the camera slots.
    EXPECT_EQ(decoders, c.decoders);
    for (const auto& part : c.in_args) EXPECT_TRUE(has_arg(plan->encoder_args, part)) << part;
    for (const auto& part : c.not_in_args) EXPECT_FALSE(has_arg(plan->encoder_args, part)) << part;
  }
}

TEST(StreamPlan, Refusals) {
  const struct {
    const char* name;
    std::function<void(StreamSettings&)> change;
    StreamStartFacts facts;
    std::string error;
  } cases[] = {
      {"a key with a space", [](StreamSettings&) {}, {"ab cd", "rtmp://x", kNow}, "ogiltig ZINTRA_STREAM_KEY"},
      {"a key with a slash", [](StreamSettings&) {}, {"ab/cd", "rtmp://x", kNow}, "ogiltig ZINTRA_STREAM_KEY"},
      {"nothing to send", [](StreamSettings& s) { s.backup = s.hls = false; }, {},
       "sätt ZINTRA_STREAM_KEY, slå på lokal MP4 eller HLS, eller ange SDI/multicast"},
      {"no data folder, even for the stream alone",
       [](StreamSettings& s) {
         // The key in this row's facts gives the start something to send, so it passes the earlier
         // check and reaches the one for the data folder.
         s.data_dir.reset();
         s.backup = s.hls = false;
       },
       kKeyed, "starta med --data så MP4-kopian får en mapp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StreamSettings settings = pictures_only();
    c.change(settings);
    const auto plan = plan_stream(settings, c.facts);
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error(), c.error);
  }
}

// Each row plans with a sound device and an SDI output, then fits the plan to a machine that may
// lack either.
TEST(StreamPlan, WhatTheMachineLacksIsLeftOut) {
  const std::string no_sound = "ljudkällan «X-USB» går inte att öppna: sändningen går utan ljud";
  const std::string no_sdi = "SDI-utgången «DeckLink Mini Monitor» går inte: ffmpeg här saknar DeckLink";
  const struct {
    const char* name;
    // When false, MP4 and HLS are switched off and SDI is the one output left.
    bool local_copies;
    MachineAbilities abilities;
    // An empty text is not the same as none: it means the plan was accepted with nothing left out.
    std::optional<std::string> note;  // none: refused with the SDI output's note
    std::vector<std::string> in_args;
    std::vector<std::string> not_in_args;
  } cases[] = {
      {"everything there", true, {}, "", {"alsa", "decklink"}, {"anullsrc"}},
      {"no sound device", true, {.sound_device_opens = false}, no_sound, {"anullsrc", "decklink"}, {"alsa"}},
      {"no DeckLink", true, {.has_decklink = false}, no_sdi, {"alsa"}, {"decklink"}},
      {"neither", true, {false, false}, no_sound + " · " + no_sdi, {"anullsrc"}, {"alsa", "decklink"}},
      {"no DeckLink and nothing else to send", false, {.has_decklink = false}, std::nullopt, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StreamSettings settings = pictures_only();
    settings.audio = Device{"X-USB"};
    settings.sdi_output = "DeckLink Mini Monitor";
    if (!c.local_copies) settings.backup = settings.hls = false;
    // Empty facts mean no key and so no RTMP output. Planning succeeds even in the SDI-only row,
    // since a configured SDI output counts as something to send; the refusal has to come from the
    // fitting.
    auto plan = plan_stream(settings, {});
    ASSERT_TRUE(plan) << plan.error();
    const auto fitted = fit_stream_plan(*plan, c.abilities);
    if (!c.note) {
      ASSERT_FALSE(fitted);
      EXPECT_EQ(fitted.error(), no_sdi);
      continue;
    }
    ASSERT_TRUE(fitted) << fitted.error();
    // With both missing, the sound note stands before the SDI note, in the order fit_stream_plan
    // checks them.
    EXPECT_EQ(fitted->start_note, *c.note);
    // Arguments kept from the first pass would fail here, as they would still name the part that
    // was left out.
    EXPECT_EQ(fitted->encoder_args, build_encoder_args(fitted->encoder));
    for (const auto& part : c.in_args) EXPECT_TRUE(has_arg(fitted->encoder_args, part)) << part;
    for (const auto& part : c.not_in_args) EXPECT_FALSE(has_arg(fitted->encoder_args, part)) << part;
  }
}

}  // namespace
}  // namespace zx::video
