/*
 * Checks the microphone capture from choosing a source to the recorded WAV: which source wins,
 * what arguments ffmpeg gets, what a capture holds and how failures read. The capture tests run
 * the real ffmpeg, so it must be installed, with libx264 for the encoder probe. wav_data_bytes
 * measures the sound itself, apart from other chunks in the file.
 */
#include "video/microphone.h"

#include <gtest/gtest.h>

#include <cstring>

namespace zx::video {
namespace {

// The size of the "data" chunk, found by walking the RIFF chunks (ffmpeg adds a LIST chunk).
std::optional<std::uint32_t> wav_data_bytes(const std::string& wav) {
  if (wav.size() < 12 || wav.compare(0, 4, "RIFF") != 0 || wav.compare(8, 4, "WAVE") != 0) return std::nullopt;
  for (std::size_t at = 12; at + 8 <= wav.size();) {
    std::uint32_t size = 0;
    std::memcpy(&size, wav.data() + at + 4, 4);  // little-endian, as this machine
    if (wav.compare(at, 4, "data") == 0) return size;
    // A chunk of odd length is followed by a padding byte that its size leaves out: one of 5 bytes
    // at 12 puts the next at 26.
    at += 8 + size + (size & 1);
  }
  return std::nullopt;
}

TEST(Microphone, SourceChoice) {
  SermonRecorder with_device;
  with_device.device = "hw:X32";
  // The recorder's own device wins over the second argument.
  EXPECT_EQ(choose_listen_source(with_device, "demo"), CaptureSource{Device{"hw:X32"}});
  const SermonRecorder demo;
  EXPECT_EQ(choose_listen_source(demo, std::nullopt), CaptureSource{Silent{}});
  // The name is trimmed and matched without regard to case.
  EXPECT_EQ(choose_listen_source(demo, " SILENCE "), CaptureSource{Silent{}});
  EXPECT_EQ(choose_listen_source(demo, " X-USB "), CaptureSource{Device{"X-USB"}});
}

TEST(Microphone, Arguments) {
  // Seconds are held within 3 to 12: 0 becomes 3 here, and 30 becomes 12 below.
  const auto silent = build_microphone_args(Silent{}, 0, "/t/a.wav");
  EXPECT_EQ(silent, (std::vector<std::string>{"-hide_banner", "-loglevel", "error", "-y", "-t", "3", "-f", "lavfi",
                                              "-i", "anullsrc=channel_layout=mono:sample_rate=16000", "-ac", "1",
                                              "-ar", "16000", "-c:a", "pcm_s16le", "/t/a.wav"}));
  const auto device = build_microphone_args(Device{"Mikrofon (USB)"}, 30, "/t/a.wav");
  EXPECT_EQ(std::vector<std::string>(device.begin() + 4, device.begin() + 10),
            (std::vector<std::string>{"-f", "alsa", "-i", "Mikrofon (USB)", "-t", "12"}));
}

TEST(Microphone, CapturesSilenceWithDebiansFfmpeg) {
  auto wav = capture_microphone(Silent{}, 1);
  ASSERT_TRUE(wav) << wav.error();
  EXPECT_EQ(wav_data_bytes(*wav), 96000u);  // 3 s of 16 kHz 16-bit mono
}

TEST(Microphone, Failures) {
  EXPECT_EQ(capture_microphone(Silent{}, 3, "zx-no-such-ffmpeg").error(), "ffmpeg saknas (behövs för att lyssna)");
  EXPECT_EQ(capture_microphone(Device{"-f"}, 3).error(), "ogiltig ljudkälla");
  // No such sound device here: ffmpeg's own words.
  auto missing = capture_microphone(Device{"hw:97,0"}, 3);
  ASSERT_FALSE(missing);
  // rfind from position 0 matches only at the start; the rest is ffmpeg's and may vary.
  EXPECT_EQ(missing.error().rfind("kunde inte lyssna: ", 0), 0u) << missing.error();
}

TEST(Microphone, EncoderProbe) {
  const VideoEncoderProbe probe = probe_video_encoder();
  EXPECT_TRUE(probe.usable);
  EXPECT_EQ(probe.encoder, "libx264");
}

}  // namespace
}  // namespace zx::video
