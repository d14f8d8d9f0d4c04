/*
 * Checks the conversion between BGRA and P216 and what one pass of ndi_sender_loop sends, receives
 * and counts. The P216 tests hold the converters against a plain formula and against input that is
 * too short. The NdiTick tests load FakeNdi as the runtime library, move a clock by hand and then
 * compare the fake's call log and buffers with the NdiState the loop has updated. With the fake, a
 * source is listed and one tick run before set_ndi_receive, and frames are queued before the tick
 * meant to capture them. Where the library path does not exist, the state runs in demo mode and
 * the expected figures are computed ones.
 */
#include "broadcast/video/ndi_sender.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "broadcast/video/fake_ndi/fake_ndi.h"

namespace zx::broadcast::video {
namespace {

using ::testing::HasSubstr;
using testing::FakeNdi;
using namespace ndi_sdk;

// Reads a little-endian 16-bit sample; the index counts samples, not bytes, so sample 3 is bytes 6
// and 7. There is no bounds check, so callers assert the size or know it.
std::uint16_t word(const std::vector<std::uint8_t>& bytes, std::size_t sample) {
  return static_cast<std::uint16_t>(bytes[sample * 2] | bytes[sample * 2 + 1] << 8);
}

// The conversion written out per pixel in single precision, without tables.
float encode_reference(std::uint8_t byte, NdiHdrMode hdr) {
  const float c = static_cast<float>(byte) / 255.0f;
  // Undoes the sRGB curve first, since both HDR curves below expect linear light.
  const float e = c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
  if (hdr == NdiHdrMode::Hlg) {
    const float v = std::clamp(e, 0.0f, 1.0f);
    // The HLG curve has two parts that meet at one twelfth, where both give 0.5.
    return v <= 0.083333336f ? std::sqrt(3.0f * v) : 0.17883277f * std::log(12.0f * v - 0.28466892f) + 0.5599107f;
  }
  // PQ is an absolute scale reaching 10,000 cd/m², so the factor 0.01 puts SDR white at 100 cd/m².
  // White then encodes to about 0.508, which is code 519 of 1023.
  const float l = std::clamp(e * 0.01f, 0.0f, 1.0f);
  const float m = std::pow(l, 0.15930176f);
  return std::pow((0.8359375f + 18.851563f * m) / (1.0f + 18.6875f * m), 78.84375f);
}

// A 2x1 picture gives four words: two luma, then one Cb and one Cr shared by the pair. Codes have
// 10 bits and sit at the top of each word, so neutral chroma is 0.5 * 1023 = 511.5, cut to 511,
// and 511 * 64 = 32704.
TEST(P216, BlackAndWhiteCodes) {
  const std::vector<std::uint8_t> black = {0, 0, 0, 255, 0, 0, 0, 255};
  const std::vector<std::uint8_t> white = {255, 255, 255, 255, 255, 255, 255, 255};
  for (const auto hdr : {NdiHdrMode::Hlg, NdiHdrMode::Pq}) {
    const auto out = bgra_to_p216(black, 2, 1, hdr);
    ASSERT_EQ(out.size(), 8u);
    EXPECT_EQ(word(out, 0), 0);
    EXPECT_EQ(word(out, 1), 0);
    EXPECT_EQ(word(out, 2), 32704);  // Cb 511
    EXPECT_EQ(word(out, 3), 32704);  // Cr 511
  }
  EXPECT_EQ(word(bgra_to_p216(white, 2, 1, NdiHdrMode::Pq), 0), 33216);  // Y 519
  // The stride argument is in bytes: two luma samples of two bytes make 4.
  const auto back = p216_to_bgra(bgra_to_p216(black, 2, 1, NdiHdrMode::Pq), 2, 1, 4);
  EXPECT_EQ(back, black);
}

TEST(P216, TablesGiveTheFormulasCodes) {
  // Every grey level and a spread of colours, in both modes, against the per-pixel formula.
  std::vector<std::uint8_t> pixels;
  for (int i = 0; i < 256; ++i) {
    const auto v = static_cast<std::uint8_t>(i);
    pixels.insert(pixels.end(), {v, v, v, 255});
    // The product i * 7 wraps at 256, which scatters the red values. Alpha is 0 here and 255 for
    // the greys, yet the formula ignores it, so alpha must not change the codes.
    pixels.insert(pixels.end(), {v, static_cast<std::uint8_t>(255 - v), static_cast<std::uint8_t>(i * 7), 0});
  }
  // 512 pixels in rows of 16 give 32 full rows. Greys land on even positions and colours on odd
  // ones.
  const std::uint32_t width = 16;
  const std::uint32_t height = static_cast<std::uint32_t>(pixels.size() / 4 / width);
  for (const auto hdr : {NdiHdrMode::Hlg, NdiHdrMode::Pq}) {
    const auto out = bgra_to_p216(pixels, width, height, hdr);
    const std::size_t plane = std::size_t{width} * height;
    for (std::size_t i = 0; i < plane; ++i) {
      const float b = encode_reference(pixels[i * 4], hdr);
      const float g = encode_reference(pixels[i * 4 + 1], hdr);
      const float r = encode_reference(pixels[i * 4 + 2], hdr);
      // BT.2020 luma weights, applied to the already encoded channels rather than to linear light.
      const float y = 0.2627f * r + 0.678f * g + 0.0593f * b;
      // The cast cuts the fraction off instead of rounding, and the converter has to do the same
      // to match exactly.
      ASSERT_EQ(word(out, i), static_cast<std::uint32_t>(std::clamp(y, 0.0f, 1.0f) * 1023.0f) << 6) << i;
      // Chroma comes from the left pixel of each pair alone. The coloured right neighbour would
      // shift these values away from neutral if the two were averaged.
      if (i % 2 == 0) {
        // The divisors are 2 * (1 - 0.0593) and 2 * (1 - 0.2627), which bring each difference into
        // -0.5 to 0.5; adding 0.5 then centres it for unsigned codes.
        const auto cb = static_cast<std::uint32_t>(std::clamp((b - y) / 1.8814f + 0.5f, 0.0f, 1.0f) * 1023.0f);
        const auto cr = static_cast<std::uint32_t>(std::clamp((r - y) / 1.4746f + 0.5f, 0.0f, 1.0f) * 1023.0f);
        // The chroma plane follows the luma plane, has as many words and alternates Cb and Cr, so
        // pair i starts at plane + i.
        ASSERT_EQ(word(out, plane + i), cb << 6) << i;
        ASSERT_EQ(word(out, plane + i + 1), cr << 6) << i;
      }
    }
  }
}

TEST(P216, ShortInputsReadNothingBeyondTheirData) {
  // Three of four pixels given: the fourth's samples stay zero.
  const std::vector<std::uint8_t> three(12, 255);
  const auto out = bgra_to_p216(three, 2, 2, NdiHdrMode::Hlg);
  EXPECT_NE(word(out, 2), 0);
  EXPECT_EQ(word(out, 3), 0);
  // A stride shorter than the row and data cut short: the missing words read as zero.
  const std::vector<std::uint8_t> cut(6, 0xFF);
  // Four pixels need 8 bytes a row, but the stride says 2 and only 6 bytes exist. The output still
  // has its full 4 * 2 * 4 = 32 bytes, with opaque alpha.
  const auto bgra = p216_to_bgra(cut, 4, 2, 2);
  ASSERT_EQ(bgra.size(), 32u);
  EXPECT_EQ(bgra[3], 255);
  // No data, an odd width and a zero stride together still give a full row of three pixels.
  EXPECT_EQ(p216_to_bgra({}, 3, 1, 0).size(), 12u);
}

TEST(P216, RowsReachingPastTheDataMatchWholeRowsWordByWord) {
  std::vector<std::uint8_t> pixels(6 * 3 * 4);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 37);
  const auto p216 = bgra_to_p216(pixels, 6, 3, NdiHdrMode::Hlg);
  const auto whole = p216_to_bgra(p216, 6, 3, 12);
  // Without the last two bytes the last chroma row is read word by word, its last Cr as zero.
  const std::vector<std::uint8_t> cut(p216.begin(), p216.end() - 2);
  const auto partial = p216_to_bgra(cut, 6, 3, 12);
  EXPECT_TRUE(std::equal(whole.begin(), whole.begin() + 6 * 2 * 4, partial.begin()));
  // In the bottom row the first four pixels have all their samples and must match; only the last
  // pair, 8 bytes, may differ.
  EXPECT_TRUE(std::equal(whole.begin() + 6 * 2 * 4, whole.end() - 8, partial.begin() + 6 * 2 * 4));
  EXPECT_NE(std::vector<std::uint8_t>(whole.end() - 8, whole.end()),
            std::vector<std::uint8_t>(partial.end() - 8, partial.end()));
}

// A slide that is not blank, so a tick sends the tone along with the picture.
presenter::PresenterSnapshot slide() {
  presenter::PresenterSnapshot snapshot;
  snapshot.title = "Psalm";
  snapshot.lines = {"Bred dina vida vingar"};
  snapshot.index = 1;
  snapshot.total = 1;
  return snapshot;
}

// Owns the fake runtime and the clock. The state's clock reads now through this fixture, so a
// state must not be ticked after the fixture is gone.
class NdiTick : public ::testing::Test {
 protected:
  std::shared_ptr<NdiState> start(const std::string& mode, FakeNdi::Variant variant = FakeNdi::Variant::Complete) {
    fake = std::make_unique<FakeNdi>(variant);
    auto s = start_ndi(mode, Environment{{"ZINTRA_NDI_LIB", fake->path}},
                       [](const std::string&, const std::string&) { return true; });
    s->clock = [this] { return now; };
    // Drops the calls made while starting, so that a test sees just those of its own ticks.
    fake->reset_log();
    return s;
  }
  void tick(NdiState& s, const presenter::PresenterSnapshot& snapshot = slide()) {
    ndi_sender_loop(s, snapshot);
    // The clock moves after the pass, so the first tick runs at the starting time and ticks lie
    // exactly 33 ms apart.
    now += std::chrono::milliseconds(33);
  }
  std::unique_ptr<FakeNdi> fake;
  std::chrono::steady_clock::time_point now{std::chrono::seconds(1000)};
};

// At 30 frames a second and 48,000 Hz a tick carries 1600 samples a channel. The two channels lie
// one after the other, 3200 floats in all, and the audio stride is the 6400 bytes of one channel.
TEST_F(NdiTick, SendsThePictureWithMetadataAndPlanarTone) {
  auto s = start("send");
  tick(*s);
  EXPECT_EQ(fake->calls(),
            "send_video #3 1280x720 BGRA stride=5120 rate=30/1 aspect=1.77778 format=1 timecode=synth timestamp=0 "
            "metadata=<ndi_color_info transfer=\"bt_709\" matrix=\"bt_709\" primaries=\"bt_709\"/>\n"
            "send_audio #3 rate=48000 channels=2 samples=1600 stride=6400 timecode=synth timestamp=0 metadata=-\n");
  ASSERT_TRUE(s->last_sent);
  EXPECT_EQ(fake->last_video(), s->last_sent->pixels);
  const auto audio = fake->last_audio();
  ASSERT_EQ(audio.size(), 3200u);
  EXPECT_EQ(audio[0], 0.0f);
  // 0.05759587 is 2π * 440 / 48000, the step of a 440 Hz tone, and 0.08 is its amplitude.
  EXPECT_EQ(audio[1], std::sin(0.05759587f) * 0.08f);
  for (std::size_t i = 0; i < 1600; ++i) ASSERT_EQ(audio[i], audio[1600 + i]);
  EXPECT_GT(s->peak_send, 0.079f);
  EXPECT_LE(s->peak_send, 0.08f);
  EXPECT_EQ(s->frames_sent, 1u);
  EXPECT_EQ(s->audio_sent, 1u);
  // The phase goes on across ticks and stays below 2π.
  const float phase = s->tone_phase;
  EXPECT_GT(phase, 0.0f);
  EXPECT_LE(phase, 6.2831855f);
  tick(*s);
  EXPECT_EQ(fake->last_audio()[0], std::sin(phase) * 0.08f);
}

// HDR mode changes the bytes sent and not last_sent, which stays BGRA. The lower third goes out as
// BGRA unconverted, while its metadata keeps naming the PQ transfer.
TEST_F(NdiTick, HdrSendsP216ExceptInTheLowerThird) {
  auto s = start("send");
  set_ndi_hdr(*s, NdiHdrMode::Pq);
  fake->reset_log();
  tick(*s);
  EXPECT_THAT(fake->calls(), HasSubstr("send_video #3 1280x720 P216 stride=2560 rate=30/1"));
  EXPECT_THAT(fake->calls(), HasSubstr("metadata=<ndi_color_info transfer=\"bt_2100_pq\""));
  EXPECT_EQ(fake->last_video(), bgra_to_p216(s->last_sent->pixels, 1280, 720, NdiHdrMode::Pq));

  set_ndi_layout(*s, NdiLayout::LowerThird);
  fake->reset_log();
  tick(*s);
  EXPECT_THAT(fake->calls(), HasSubstr("send_video #5 1280x720 BGRA stride=5120"));
  EXPECT_THAT(fake->calls(), HasSubstr("transfer=\"bt_2100_pq\""));
  EXPECT_EQ(fake->last_video(), s->last_sent->pixels);
}

// Changes one thing at a time, slide, HDR mode or layout, and also returns to an earlier slide, so
// a picture kept from a previous tick would show up as a mismatch.
TEST_F(NdiTick, EachTickSendsThePictureOfTheCurrentSlideLayoutAndMode) {
  auto s = start("send");
  auto next = slide();
  next.lines = {"Herre, du vandrar"};
  const std::vector<std::uint8_t> first = compose_frame(slide(), false).pixels;
  const std::vector<std::uint8_t> second = compose_frame(next, false).pixels;
  // If both slides looked the same, the comparisons below could not tell a stale picture from a
  // new one.
  ASSERT_NE(first, second);

  tick(*s);
  tick(*s);
  EXPECT_EQ(fake->last_video(), first);
  tick(*s, next);
  EXPECT_EQ(fake->last_video(), second);
  EXPECT_EQ(s->last_sent->pixels, second);
  set_ndi_hdr(*s, NdiHdrMode::Hlg);
  tick(*s, next);
  EXPECT_EQ(fake->last_video(), bgra_to_p216(second, 1280, 720, NdiHdrMode::Hlg));
  set_ndi_hdr(*s, NdiHdrMode::Pq);
  tick(*s, next);
  EXPECT_EQ(fake->last_video(), bgra_to_p216(second, 1280, 720, NdiHdrMode::Pq));
  tick(*s);
  EXPECT_EQ(fake->last_video(), bgra_to_p216(first, 1280, 720, NdiHdrMode::Pq));
  set_ndi_layout(*s, NdiLayout::LowerThird);
  tick(*s);
  EXPECT_EQ(fake->last_video(), compose_frame(slide(), true).pixels);
  EXPECT_EQ(s->frames_sent, 7u);
}

TEST_F(NdiTick, SilenceAndNoSound) {
  auto s = start("send");
  auto blank = slide();
  blank.blank = true;
  // A blank slide still sends an audio buffer, filled with zeros.
  tick(*s, blank);
  EXPECT_EQ(s->peak_send, 0.0f);
  for (const float sample : fake->last_audio()) ASSERT_EQ(sample, 0.0f);
  s->send_audio = false;
  fake->reset_log();
  tick(*s);
  EXPECT_THAT(fake->calls(), ::testing::Not(HasSubstr("send_audio")));
  // The state's counter goes up even on the tick without sound, while the fake has received one
  // buffer.
  EXPECT_EQ(s->audio_sent, 2u);
  EXPECT_EQ(fake->audio_sent(), 1);
}

TEST_F(NdiTick, SourcesFromTheFinder) {
  auto s = start("on");
  fake->set_sources("Kamera 1\tndi://10.0.0.2\n-\tndi://x\nUtan adress\nTrasig \xff\t\n");
  tick(*s);
  // The entry named "-" is left out, a missing address differs from an empty one, and the invalid
  // byte 0xFF becomes U+FFFD.
  const std::vector<NdiSource> expected = {
      {"Kamera 1", "ndi://10.0.0.2"}, {"Utan adress", std::nullopt}, {"Trasig \xEF\xBF\xBD", ""}};
  EXPECT_EQ(s->sources, expected);
  fake->set_sources("");
  tick(*s);
  EXPECT_TRUE(s->sources.empty());
}

// One incoming frame and its expected fate. The stride is in bytes and may be short or negative;
// bytes is the real buffer length, which need not cover stride times height.
struct ReceivedCase {
  std::string name;
  std::uint32_t four_cc;
  std::int32_t xres;
  std::int32_t yres;
  std::int32_t stride;
  std::size_t bytes;
  bool kept;
};

TEST_F(NdiTick, ReceivedFramesAreConvertedOrDroppedAndAlwaysFreed) {
  // A bad stride alone does not drop a frame; the picture keeps its stated size. An unsupported
  // format, a zero dimension or an enormous size does: the last case would need 40 GB as BGRA.
  const ReceivedCase cases[] = {
      {"BGRA 1080p", kFourCcBgra, 1920, 1080, 7680, 7680u * 1080, true},
      {"BGRX padded rows", kFourCcBgrx, 3, 2, 16, 32, true},
      {"RGBA", kFourCcRgba, 2, 1, 8, 8, true},
      {"P216", kFourCcP216, 4, 2, 8, 32, true},
      {"short stride", kFourCcBgra, 4, 3, 8, 24, true},
      {"negative stride", kFourCcBgra, 2, 2, -5, 2, true},
      {"UYVY", kFourCcUyvy, 4, 2, 8, 16, false},
      {"unknown", four_cc('N', 'V', '1', '2'), 4, 2, 4, 12, false},
      {"zero width", kFourCcBgra, 0, 2, 0, 0, false},
      {"huge", kFourCcBgra, 100000, 100000, 400000, 16, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = start("on");
    fake->set_sources("Kamera\n");
    // Fills s->sources, so that the name is known when it is chosen below.
    tick(*s);
    ASSERT_TRUE(set_ndi_receive(*s, "Kamera"));
    std::vector<std::uint8_t> bytes(c.bytes);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 13 + 1);
    fake->queue_video(c.four_cc, c.xres, c.yres, c.stride, bytes);
    tick(*s);
    // Holds for dropped frames too: each captured frame must be handed back to the runtime.
    EXPECT_EQ(fake->outstanding_frames(), 0);
    EXPECT_EQ(fake->pending_captures(), 0);
    EXPECT_EQ(s->last_received.has_value(), c.kept);
    EXPECT_EQ(s->frames_recv, c.kept ? 1u : 0u);
    if (c.kept) {
      EXPECT_EQ(s->last_received->width, static_cast<std::uint32_t>(c.xres));
      EXPECT_EQ(s->last_received->height, static_cast<std::uint32_t>(c.yres));
      // Rows are stored without padding whatever the incoming stride: 3x2 with a stride of 16
      // gives 24 bytes, not 32.
      EXPECT_EQ(s->last_received->pixels.size(), std::size_t(c.xres) * c.yres * 4);
    }
  }
}

TEST_F(NdiTick, FourByteLayoutsBecomeBgra) {
  auto s = start("on");
  fake->set_sources("Kamera\n");
  tick(*s);
  ASSERT_TRUE(set_ndi_receive(*s, "Kamera"));
  // Two rows of one pixel with 4 bytes of padding after each.
  fake->queue_video(kFourCcRgbx, 1, 2, 8, {1, 2, 3, 4, 9, 9, 9, 9, 5, 6, 7, 8, 9, 9, 9, 9});
  tick(*s);
  // Red and blue swap places, the padding is skipped and the unused fourth byte becomes 255. A
  // real alpha, as in the BGRA frame below, is kept.
  EXPECT_EQ(s->last_received->pixels, (std::vector<std::uint8_t>{3, 2, 1, 255, 7, 6, 5, 255}));
  fake->queue_video(kFourCcBgra, 1, 2, 4, {1, 2, 3, 4, 5, 6, 7, 8});
  tick(*s);
  EXPECT_EQ(s->last_received->pixels, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  // A P216 frame as sent by this program comes back as its preview.
  const std::vector<std::uint8_t> black = {0, 0, 0, 255, 0, 0, 0, 255};
  fake->queue_video(kFourCcP216, 2, 1, 4, bgra_to_p216(black, 2, 1, NdiHdrMode::Hlg));
  tick(*s);
  EXPECT_EQ(s->last_received->pixels, black);
}

TEST_F(NdiTick, SoundCapturesAndLinkCounters) {
  auto s = start("on");
  fake->set_sources("Kamera\n");
  tick(*s);
  ASSERT_TRUE(set_ndi_receive(*s, "Kamera"));
  // Planar layout: indices 0 to 599 are channel 0 and 600 to 1199 channel 1.
  std::vector<float> planar(2 * 600, 0.0f);
  planar[100] = -0.5f;   // channel 0, within the first 512
  planar[550] = 0.9f;    // channel 0, beyond the first 512
  planar[700] = 0.95f;   // channel 1
  fake->queue_audio(2, 600, planar);
  fake->queue_audio(2, 600, std::vector<float>(1200, 0.25f));
  fake->queue_other(3);  // metadata ends the capturing
  fake->queue_audio(2, 600, std::vector<float>(1200, 0.75f));
  fake->set_link(98, 2, 3, 4);
  tick(*s);
  // The peak is the largest absolute value among the first 512 samples of channel 0, over all
  // buffers of the tick: 0.5 from the first, not 0.25 from the second.
  EXPECT_EQ(s->peak_recv, 0.5f);
  // Two buffers were taken but the count rises by one, as it counts ticks with sound.
  EXPECT_EQ(s->audio_recv, 1u);
  EXPECT_EQ(fake->pending_captures(), 1);
  EXPECT_EQ(fake->outstanding_frames(), 0);
  EXPECT_EQ(s->dropped_video, 2u);
  EXPECT_EQ(s->dropped_audio, 3u);
  EXPECT_EQ(s->queue_video, 4u);
  // 2 dropped against 98 + 2 in all is 2 percent.
  EXPECT_EQ(s->packet_loss_pct, 2.0f);
  EXPECT_EQ(ndi_status(*s).monitor.alert, NdiAlertLevel::Alarm);

  // At most four captures a tick.
  for (int i = 0; i < 5; ++i) fake->queue_audio(1, 4, {0.1f, 0.1f, 0.1f, 0.1f});
  // One buffer left over and five new ones make six; four are taken and two remain.
  tick(*s);
  EXPECT_EQ(fake->pending_captures(), 2);  // the old one and one new
  EXPECT_EQ(s->audio_recv, 2u);
  // Negative counts from the runtime are taken as zero instead of wrapping to huge unsigned
  // values. With a total of zero there is no ratio to form.
  fake->set_link(-1, -7, -1, -3);
  tick(*s);
  EXPECT_EQ(s->dropped_video, 0u);
  EXPECT_EQ(s->queue_video, 0u);
  EXPECT_EQ(s->packet_loss_pct, 2.0f);  // nothing counted: the last value stays
}

TEST_F(NdiTick, MissingOptionalEntryPointsLeaveTheirValues) {
  auto s = start("send", FakeNdi::Variant::NoOptional);
  fake->set_sources("Kamera\n");
  // Set by hand so that a tick overwriting them with zero would be noticed when the entry points
  // are absent.
  s->connections = 5;
  s->dropped_video = 9;
  tick(*s);
  ASSERT_TRUE(set_ndi_receive(*s, "Kamera"));
  tick(*s);
  EXPECT_EQ(s->connections, 5u);
  EXPECT_EQ(s->dropped_video, 9u);
}

TEST_F(NdiTick, ConnectionsFromTheRuntime) {
  auto s = start("send");
  fake->set_connections(3);
  tick(*s);
  EXPECT_EQ(s->connections, 3u);
  // A negative count must end as 0, not wrap in the unsigned field.
  fake->set_connections(-2);
  tick(*s);
  EXPECT_EQ(s->connections, 0u);
}

TEST_F(NdiTick, FrameRateAndJitterCountEveryFrameHandled) {
  auto s = start_ndi("send", Environment{{"ZINTRA_NDI_LIB", "/nonexistent/libndi.so.6"}},
                     [](const std::string&, const std::string&) { return true; });
  ASSERT_EQ(s->mode, NdiMode::Demo);
  s->clock = [this] { return now; };
  ASSERT_TRUE(set_ndi_receive(*s, "Kör"));
  for (int i = 0; i < 45; ++i) tick(*s);
  // Two frames a tick (sent and received): the last second holds 31 ticks' worth.
  EXPECT_EQ(s->frame_times.size(), 60u);
  EXPECT_EQ(s->frame_intervals.size(), 30u);
  EXPECT_EQ(s->connections, 1u);
  // Demo values replace the measured ones.
  const float n = 90.0f;
  EXPECT_EQ(s->packet_loss_pct, std::abs(std::sin(0.02f * n)) * 0.02f + 0.03f);
  EXPECT_EQ(s->jitter_ms, std::abs(std::sin(0.05f * n)) * 0.7f + 1.4f);
  EXPECT_EQ(s->queue_video, 1u);

  // Outside the demo: frames a second and the mean gap from 33.33 ms.
  FakeNdi fake_runtime;
  auto r = start_ndi("send", Environment{{"ZINTRA_NDI_LIB", fake_runtime.path}},
                     [](const std::string&, const std::string&) { return true; });
  r->clock = [this] { return now; };
  for (int i = 0; i < 40; ++i) tick(*r);
  EXPECT_EQ(r->fps_actual, 31.0f);  // the frames of the last 1,000 ms: 0, 33, ..., 990 ms back
  // Each gap is 33 ms, about 0.3333 ms off the nominal 33.3333.
  EXPECT_NEAR(r->jitter_ms, 0.333332f, 1e-4f);
}

TEST_F(NdiTick, DemoReceivedPicture) {
  auto s = start_ndi("demo", Environment{{"ZINTRA_NDI_LIB", "/nonexistent/libndi.so.6"}},
                     [](const std::string&, const std::string&) { return true; });
  ASSERT_TRUE(set_ndi_receive(*s, "Kör"));
  // The drawn picture and the sound level depend on the running frame count, so it is fixed before
  // the single pass.
  s->frames_recv = 300;
  ndi_sender_loop(*s, slide());
  const BgraFrame& frame = *s->last_received;
  ASSERT_EQ(frame.pixels.size(), 1280u * 720 * 4);
  auto pixel = [&](std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = frame.pixels.data() + (std::size_t{y} * 1280 + x) * 4;
    return std::vector<int>{p[0], p[1], p[2], p[3]};
  };
  // The picture is split into thirds of 426.67 columns, so 426 is the last column of the first and
  // 427 starts the second. Blue, green and red are raised in turn.
  EXPECT_EQ(pixel(426, 700), (std::vector<int>{44, 40, 40, 255}));
  EXPECT_EQ(pixel(427, 700), (std::vector<int>{40, 44, 40, 255}));
  EXPECT_EQ(pixel(854, 10), (std::vector<int>{40, 40, 44, 255}));
  EXPECT_EQ(pixel(83, 80), (std::vector<int>{255, 255, 255, 255}));  // the left stroke of "N", in white
  EXPECT_EQ(pixel(80, 80), (std::vector<int>{44, 40, 40, 255}));
  // The level uses the count before this frame, 300, whereas the dropped figure below uses the
  // count after it: 301 / 200 = 1.
  EXPECT_EQ(s->peak_recv, std::abs(std::sin(0.2f * 300.0f)) * 0.1f + 0.15f);
  EXPECT_EQ(s->frames_recv, 301u);
  EXPECT_EQ(s->dropped_video, 301u / 200);
}

}  // namespace
}  // namespace zx::broadcast::video
