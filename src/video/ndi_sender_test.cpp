/*
 * Checks the picture conversions and the worker's tick separately. The P216 tests run both
 * conversions over colours, codes, sizes and cut data, mostly comparing them byte for byte with
 * slow formulas kept here. The NdiTick tests call `ndi_sender_loop` directly against a fake
 * runtime: `start` makes the fake and a state, the test sets sources, frames or link counts on the
 * fake, `tick` runs one round and moves a hand-driven clock, and the results are read from the
 * fake's log and the state. Input has to be queued before the tick that should see it.
 */
#include "video/ndi_sender.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <span>
#include <string>

#include "video/fake_ndi/fake_ndi.h"

namespace zx::video {
namespace {

using ::testing::HasSubstr;
using testing::FakeNdi;
using namespace ndi_sdk;

// Joins the two bytes of one sample, low byte first. `sample` counts words from the start of the
// buffer, so chroma starts at width * height; the index is not checked and must lie inside
// `bytes`.
std::uint16_t word(const std::vector<std::uint8_t>& bytes, std::size_t sample) {
  return static_cast<std::uint16_t>(bytes[sample * 2] | bytes[sample * 2 + 1] << 8);
}

// The conversion written out per pixel in single precision, without tables.
float encode_reference(std::uint8_t byte, NdiHdrMode hdr) {
  // Both modes first undo the sRGB curve, then apply their own. The results are later compared
  // exactly after truncation, so the `f` constants and the order of operations matter: doubles
  // could tip a value over a code boundary.
  const float c = static_cast<float>(byte) / 255.0f;
  // Near black the sRGB curve is a straight line: byte 10 (0.0392) is divided by 12.92, byte 11
  // (0.0431) already takes the power branch.
  const float e = c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
  if (hdr == NdiHdrMode::Hlg) {
    const float v = std::clamp(e, 0.0f, 1.0f);
    // HLG is a square root up to 1/12 and a logarithm above it. The branches meet at 0.5: sqrt(3 /
    // 12) = 0.5, and the logarithm gives the same at 1/12.
    return v <= 0.083333336f ? std::sqrt(3.0f * v) : 0.17883277f * std::log(12.0f * v - 0.28466892f) + 0.5599107f;
  }
  // PQ is defined up to 10,000 cd/m², so the factor 0.01 places full sRGB white at 100 cd/m².
  // White then encodes to about 0.508 instead of 1.
  const float l = std::clamp(e * 0.01f, 0.0f, 1.0f);
  const float m = std::pow(l, 0.15930176f);
  return std::pow((0.8359375f + 18.851563f * m) / (1.0f + 18.6875f * m), 78.84375f);
}

// Pins a few codes as plain numbers, independent of the reference formulas. Black has no colour
// difference, so its chroma is 0.5 * 1023 = 511.5, truncated to 511, and 511 << 6 = 32704.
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
  // White encodes to about 0.508; times 1023 and truncated this is 519, and 519 << 6 = 33216.
  EXPECT_EQ(word(bgra_to_p216(white, 2, 1, NdiHdrMode::Pq), 0), 33216);  // Y 519
  // Chroma code 511 lies slightly below the middle, so blue and red come out just under zero and
  // are clamped, while green comes out near 0.0004 and truncates to 0. Black therefore survives
  // the round trip exactly.
  const auto back = p216_to_bgra(bgra_to_p216(black, 2, 1, NdiHdrMode::Pq), 2, 1, 4);
  EXPECT_EQ(back, black);
}

TEST(P216, TablesGiveTheFormulasCodes) {
  // Every grey level and a spread of colours, in both modes, against the per-pixel formula.
  std::vector<std::uint8_t> pixels;
  // Each level adds two pixels, a grey one and then a coloured one. With an even width the greys
  // fall in even columns, so chroma is compared on greys and the coloured pixels are compared on
  // luma.
  for (int i = 0; i < 256; ++i) {
    const auto v = static_cast<std::uint8_t>(i);
    pixels.insert(pixels.end(), {v, v, v, 255});
    pixels.insert(pixels.end(), {v, static_cast<std::uint8_t>(255 - v), static_cast<std::uint8_t>(i * 7), 0});
  }
  const std::uint32_t width = 16;
  // 512 pixels in rows of 16 give 32 rows.
  const std::uint32_t height = static_cast<std::uint32_t>(pixels.size() / 4 / width);
  for (const auto hdr : {NdiHdrMode::Hlg, NdiHdrMode::Pq}) {
    const auto out = bgra_to_p216(pixels, width, height, hdr);
    const std::size_t plane = std::size_t{width} * height;
    for (std::size_t i = 0; i < plane; ++i) {
      const float b = encode_reference(pixels[i * 4], hdr);
      const float g = encode_reference(pixels[i * 4 + 1], hdr);
      const float r = encode_reference(pixels[i * 4 + 2], hdr);
      const float y = 0.2627f * r + 0.678f * g + 0.0593f * b;
      // The product is truncated, not rounded, before the shift; rounding here would differ from
      // the conversion by one code for many inputs.
      ASSERT_EQ(word(out, i), static_cast<std::uint32_t>(std::clamp(y, 0.0f, 1.0f) * 1023.0f) << 6) << i;
      if (i % 2 == 0) {
        const auto cb = static_cast<std::uint32_t>(std::clamp((b - y) / 1.8814f + 0.5f, 0.0f, 1.0f) * 1023.0f);
        const auto cr = static_cast<std::uint32_t>(std::clamp((r - y) / 1.4746f + 0.5f, 0.0f, 1.0f) * 1023.0f);
        // The chroma plane starts after `plane` luma words. A pair's Cb has the index of its left
        // pixel and Cr the one after it.
        ASSERT_EQ(word(out, plane + i), cb << 6) << i;
        ASSERT_EQ(word(out, plane + i + 1), cr << 6) << i;
      }
    }
  }
}

// The two conversions as first written, pixel by pixel from the formulas (every word read
// bounded), kept to pin the table-driven, stepwise ones to the same bytes.
std::vector<std::uint8_t> formula_bgra_to_p216(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                               std::uint32_t height, NdiHdrMode hdr) {
  // Only 256 inputs exist, so the curve is computed once per byte value; the rest stays the plain
  // formula.
  std::array<float, 256> curve{};
  for (int i = 0; i < 256; ++i) curve[i] = encode_reference(static_cast<std::uint8_t>(i), hdr);
  const std::size_t samples = std::size_t{width} * height;
  std::vector<std::uint8_t> out(samples * 4, 0);
  auto put = [&](std::size_t sample, float unit) {
    // The clamp has to come before the cast: converting a negative float to an unsigned integer is
    // undefined. The highest code, 1023, becomes 65472.
    const auto word = static_cast<std::uint16_t>(static_cast<std::uint32_t>(std::clamp(unit, 0.0f, 1.0f) * 1023.0f) << 6);
    out[sample * 2] = static_cast<std::uint8_t>(word & 0xFF);
    out[sample * 2 + 1] = static_cast<std::uint8_t>(word >> 8);
  };
  // The division drops an incomplete last pixel: 11 bytes count as two pixels. Samples of pixels
  // not given keep the zeros the buffer was made with.
  const std::size_t given = std::min(samples, pixels.size() / 4);
  for (std::size_t i = 0; i < given; ++i) {
    const float b = curve[pixels[i * 4]];
    const float g = curve[pixels[i * 4 + 1]];
    const float r = curve[pixels[i * 4 + 2]];
    const float y = 0.2627f * r + 0.678f * g + 0.0593f * b;
    put(i, y);
    // Pairs restart on each row, so the column decides, not the running index. With width 3, pixel
    // 2 writes its Cr to samples + 3, and pixel 3, the first of the next row, then overwrites that
    // word with its Cb. Going through the pixels in ascending order is what settles the final
    // value.
    if (i % width % 2 == 0) {
      put(samples + i, (b - y) / 1.8814f + 0.5f);
      // On an odd width the last pixel of the picture has no word left for its Cr: in a 3x1
      // picture Cb takes word 5 of words 0 to 5, and Cr would be word 6.
      if (i + 1 < samples) put(samples + i + 1, (r - y) / 1.4746f + 0.5f);
    }
  }
  return out;
}

std::vector<std::uint8_t> formula_p216_to_bgra(std::span<const std::uint8_t> data, std::uint32_t width,
                                               std::uint32_t height, std::uint32_t line_stride) {
  std::vector<std::uint8_t> out(std::size_t{width} * height * 4);
  // A stride of zero or one shorter than a row counts as packed rows. The offsets are 64-bit so
  // that stride times height cannot wrap.
  const std::uint64_t s = std::max<std::uint64_t>(std::uint64_t{width} * 2, line_stride);
  auto value = [&](std::uint64_t offset) {
    // A word counts only when both of its bytes are there; a single leftover byte at the end reads
    // as zero, like a missing word.
    if (offset + 1 >= data.size()) return 0.0f;
    // The shift discards the low six bits, so only the 10-bit code takes part.
    return static_cast<float>((data[offset] | data[offset + 1] << 8) >> 6) / 1023.0f;
  };
  auto byte = [](float v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f); };
  for (std::uint32_t row = 0; row < height; ++row) {
    for (std::uint32_t x = 0; x < width; ++x) {
      // Chroma rows follow `height` luma rows and use the same stride; two neighbouring pixels
      // share four bytes. On an odd width with packed rows the last pair's Cr falls on the next
      // row's first Cb, or past the data, where it reads as zero.
      const std::uint64_t pair = s * height + row * s + std::uint64_t{x / 2} * 4;
      const float luma = value(row * s + std::uint64_t{x} * 2);
      const float b = luma + 1.8814f * (value(pair) - 0.5f);
      const float r = luma + 1.4746f * (value(pair + 2) - 0.5f);
      // Solves the luma equation for green. It takes red and blue before they are clamped;
      // clamping them first would change green for out-of-range colours.
      const float g = (luma - 0.2627f * r - 0.0593f * b) / 0.678f;
      std::uint8_t* at = out.data() + (std::size_t{row} * width + x) * 4;
      at[0] = byte(b);
      at[1] = byte(g);
      at[2] = byte(r);
      at[3] = 255;
    }
  }
  return out;
}

// Where two conversions first differ, for a readable failure.
std::string first_difference(const std::vector<std::uint8_t>& got, const std::vector<std::uint8_t>& want) {
  // The sizes are compared first because `std::mismatch` walks `want` for the length of `got`. An
  // empty result means equal, which is what the callers assert.
  if (got.size() != want.size()) return "size " + std::to_string(got.size()) + " != " + std::to_string(want.size());
  const auto at = std::mismatch(got.begin(), got.end(), want.begin());
  if (at.first == got.end()) return "";
  return "byte " + std::to_string(at.first - got.begin()) + ": " + std::to_string(*at.first) +
         " != " + std::to_string(*at.second);
}

TEST(P216, EveryColourGivesTheFormulasCodes) {
  // Each blue, green and red combination as a left pixel (its luma, Cb and Cr) and as a right one
  // (its luma), one red level per picture, in both modes; alpha varies and plays no part.
  for (const auto hdr : {NdiHdrMode::Hlg, NdiHdrMode::Pq}) {
    // 65536 blue and green combinations, each a pair of two pixels, fill 512 * 256 pixels exactly.
    std::vector<std::uint8_t> pixels(512 * 256 * 4);
    for (int red = 0; red < 256; ++red) {
      for (std::size_t k = 0; k < 65536; ++k) {
        const auto b = static_cast<std::uint8_t>(k & 0xFF);
        const auto g = static_cast<std::uint8_t>(k >> 8);
        const auto r = static_cast<std::uint8_t>(red);
        std::uint8_t* p = pixels.data() + k * 8;
        p[0] = b, p[1] = g, p[2] = r, p[3] = static_cast<std::uint8_t>(b ^ g);
        // Subtracting from 255 and the exclusive or both map the byte range onto itself, so over
        // the 256 red levels the right pixels also run through each colour once.
        p[4] = static_cast<std::uint8_t>(255 - b), p[5] = static_cast<std::uint8_t>(255 - g), p[6] = static_cast<std::uint8_t>(r ^ 0x55), p[7] = g;
      }
      const auto got = bgra_to_p216(pixels, 512, 256, hdr);
      ASSERT_EQ(first_difference(got, formula_bgra_to_p216(pixels, 512, 256, hdr)), "")
          << "red " << red << (hdr == NdiHdrMode::Hlg ? " hlg" : " pq");
    }
  }
}

TEST(P216, EveryCodePairGivesTheFormulasPixel) {
  // Row by row every luma code; across a row every Cb with a permutation of the Cr codes, so each
  // (Y, Cb) and (Y, Cr) meets as a left pixel and each (Y, Cb) again as a right one. The six low
  // bits of each word are set and ignored; the lines are longer than a row.
  const std::uint32_t width = 2048;
  const std::uint32_t height = 1024;
  // The stride is six bytes longer than a row and the gap keeps the filler 0xA5, so a conversion
  // that took rows as packed would read wrong words.
  const std::uint32_t stride = width * 2 + 6;
  std::vector<std::uint8_t> data(std::size_t{stride} * height * 2, 0xA5);
  auto put = [&](std::size_t offset, std::uint32_t code, std::uint32_t low) {
    const auto word = static_cast<std::uint16_t>(code << 6 | (low & 63));
    data[offset] = static_cast<std::uint8_t>(word & 0xFF);
    data[offset + 1] = static_cast<std::uint8_t>(word >> 8);
  };
  for (std::uint32_t row = 0; row < height; ++row) {
    for (std::uint32_t k = 0; k < width / 2; ++k) {
      const std::size_t luma = std::size_t{row} * stride + k * 4;
      // A pair's Cb and Cr take as many bytes as its two luma words, so the chroma offset is the
      // luma offset moved on by one plane.
      const std::size_t pair = std::size_t{stride} * height + luma;
      put(luma, row, k);
      // 3 is odd, so for a fixed Cb the code (row * 3 + k) % 1024 takes each value once over the
      // 1024 rows.
      put(luma + 2, (row * 3 + k) % 1024, row);
      put(pair, k, row + k);
      // 389 is odd as well, so within a row each Cr code comes once; the row term shifts the order
      // so that other luma codes meet other Cb and Cr pairs.
      put(pair + 2, (k * 389 + row * 7) % 1024, row ^ k);
    }
  }
  ASSERT_EQ(first_difference(p216_to_bgra(data, width, height, stride), formula_p216_to_bgra(data, width, height, stride)), "");
}

TEST(P216, OddSizesStridesAndShortDataGiveTheFormulasBytes) {
  // Widths around the conversions' steps of 64 pixels, odd ones whose last pair has no right
  // pixel, and data cut short at several places.
  std::vector<std::uint8_t> source(200 * 3 * 4 * 2);
  // One byte pattern serves as BGRA and as P216 input. Its 4800 bytes cover the largest need, a
  // width of 200 with stride 464: 464 * 3 * 2 = 2784.
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<std::uint8_t>(i * 167 + i / 97);
  for (const std::uint32_t width : {1u, 2u, 3u, 63u, 64u, 65u, 127u, 128u, 129u, 200u}) {
    for (const std::uint32_t height : {1u, 3u}) {
      const std::size_t full = std::size_t{width} * height * 4;
      // Cutting 1 or 6 bytes leaves a broken pixel, 4 removes exactly one, and `full` leaves an
      // empty input.
      for (const std::size_t short_by : {std::size_t{0}, std::size_t{1}, std::size_t{4}, std::size_t{6}, full / 2, full / 3, full}) {
        // The minimum keeps the unsigned difference from wrapping: a 1x1 picture has 4 bytes,
        // fewer than the 6 to be cut.
        const std::size_t given = full - std::min(full, short_by);
        const std::span<const std::uint8_t> pixels(source.data(), given);
        const std::string where = std::to_string(width) + "x" + std::to_string(height) + " " + std::to_string(given);
        for (const auto hdr : {NdiHdrMode::Hlg, NdiHdrMode::Pq}) {
          EXPECT_EQ(first_difference(bgra_to_p216(pixels, width, height, hdr), formula_bgra_to_p216(pixels, width, height, hdr)), "")
              << where;
        }
        // Covers a stride of zero (packed), an exact one, an odd one that puts words on odd
        // offsets, and one with wide padding.
        for (const std::uint32_t stride : {0u, width * 2, width * 2 + 1, width * 2 + 64}) {
          const std::size_t bytes = std::min(source.size(), std::size_t{std::max(width * 2, stride)} * height * 2);
          for (const std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3}, bytes / 2}) {
            const std::span<const std::uint8_t> data(source.data(), bytes - cut);
            EXPECT_EQ(first_difference(p216_to_bgra(data, width, height, stride), formula_p216_to_bgra(data, width, height, stride)), "")
                << where << " stride " << stride << " cut " << cut;
          }
        }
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
  // The stride of 2 is raised to the row's 8 bytes. The 6 bytes hold three luma words; the fourth,
  // the second row and the whole chroma plane are missing. Alpha is still 255.
  const auto bgra = p216_to_bgra(cut, 4, 2, 2);
  ASSERT_EQ(bgra.size(), 32u);
  EXPECT_EQ(bgra[3], 255);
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
  // The first two rows, 48 bytes, have complete data and must not change.
  EXPECT_TRUE(std::equal(whole.begin(), whole.begin() + 6 * 2 * 4, partial.begin()));
  // In the last row only the final two pixels share the missing Cr, so the four before them still
  // have to match.
  EXPECT_TRUE(std::equal(whole.begin() + 6 * 2 * 4, whole.end() - 8, partial.begin() + 6 * 2 * 4));
  EXPECT_NE(std::vector<std::uint8_t>(whole.end() - 8, whole.end()),
            std::vector<std::uint8_t>(partial.end() - 8, partial.end()));
}

presenter::PresenterSnapshot slide() {
  presenter::PresenterSnapshot snapshot;
  snapshot.title = "Psalm";
  snapshot.lines = {"Bred dina vida vingar"};
  snapshot.index = 1;
  snapshot.total = 1;
  return snapshot;
}

// Runs ticks against the fake runtime with time standing still between them, so rates and
// intervals can be given as exact numbers.
class NdiTick : public ::testing::Test {
 protected:
  std::shared_ptr<NdiState> start(const std::string& mode, FakeNdi::Variant variant = FakeNdi::Variant::Complete) {
    fake = std::make_unique<FakeNdi>(variant);
    auto s = start_ndi(mode, Environment{{"ZINTRA_NDI_LIB", fake->path}},
                       [](const std::string&, const std::string&) { return true; });
    // The state reads time through this function, which refers to the fixture's `now`; the state
    // must not be ticked after the fixture is gone.
    s->clock = [this] { return now; };
    // Clears the calls made while starting, so that a test can compare the log of its first tick
    // as a whole.
    fake->reset_log();
    return s;
  }
  void tick(NdiState& s, const presenter::PresenterSnapshot& snapshot = slide()) {
    ndi_sender_loop(s, snapshot);
    // Time moves after the tick, so the first one runs at the starting time and later ones 33 ms
    // apart.
    now += std::chrono::milliseconds(33);
  }
  std::unique_ptr<FakeNdi> fake;
  std::chrono::steady_clock::time_point now{std::chrono::seconds(1000)};
};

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
  // One tick carries 48000 / 30 = 1600 samples per channel, the first channel whole and then the
  // second: 3200 floats, 6400 bytes per channel.
  ASSERT_EQ(audio.size(), 3200u);
  EXPECT_EQ(audio[0], 0.0f);
  // 0.05759587 is 2π * 440 / 48000, the phase step of a 440 Hz tone; 0.08 is its amplitude.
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
  // 1600 samples cover 14 2/3 periods, so the second tick starts two thirds into a period.
  // Starting from phase zero again would give 0 here and a click at each tick.
  EXPECT_EQ(fake->last_audio()[0], std::sin(phase) * 0.08f);
}

// In HDR the full picture goes out as P216 with two bytes per luma sample, stride 2560. The lower
// third stays BGRA with stride 5120, although its metadata still names the PQ transfer.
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

// Changes one thing at a time, slide, mode or layout, and sometimes goes back to an earlier one. A
// picture kept from a former tick under too few conditions would show up as the wrong bytes.
TEST_F(NdiTick, EachTickSendsThePictureOfTheCurrentSlideLayoutAndMode) {
  auto s = start("send");
  auto next = slide();
  next.lines = {"Herre, du vandrar"};
  const std::vector<std::uint8_t> first = compose_frame(slide(), false).pixels;
  const std::vector<std::uint8_t> second = compose_frame(next, false).pixels;
  // If both slides gave the same picture, the comparisons below could not tell a stale one from a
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
  tick(*s, blank);
  EXPECT_EQ(s->peak_send, 0.0f);
  for (const float sample : fake->last_audio()) ASSERT_EQ(sample, 0.0f);
  s->send_audio = false;
  fake->reset_log();
  tick(*s);
  EXPECT_THAT(fake->calls(), ::testing::Not(HasSubstr("send_audio")));
  // The state's counter goes on with sound switched off, while the fake has received only the one
  // silent block of the first tick.
  EXPECT_EQ(s->audio_sent, 2u);
  EXPECT_EQ(fake->audio_sent(), 1);
}

TEST_F(NdiTick, SourcesFromTheFinder) {
  auto s = start("on");
  // Covers a name with an address, an entry named "-" that is left out, a name without a tab (no
  // address), and a tab with nothing after it (an empty address). The invalid byte 0xFF becomes
  // the replacement character U+FFFD.
  fake->set_sources("Kamera 1\tndi://10.0.0.2\n-\tndi://x\nUtan adress\nTrasig \xff\t\n");
  tick(*s);
  const std::vector<NdiSource> expected = {
      {"Kamera 1", "ndi://10.0.0.2"}, {"Utan adress", std::nullopt}, {"Trasig \xEF\xBF\xBD", ""}};
  EXPECT_EQ(s->sources, expected);
  fake->set_sources("");
  tick(*s);
  // The list is replaced on each tick, so sources that have gone do not linger.
  EXPECT_TRUE(s->sources.empty());
}

// One frame as the runtime would hand it over. `bytes` is the size of the queued buffer and may
// disagree with the sides and stride; `kept` says whether a picture should result.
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
  // Odd strides alone do not drop a frame: the short one (8 bytes for a 16-byte row) and the
  // negative one are still kept. Dropped are unsupported formats, a side of zero, and sides above
  // `kNdiMaxReceivedSide`; the huge case has only 16 bytes behind it, so its size has to be
  // refused before its pixels are read.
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
    // This tick runs before a frame is queued and takes in the source list, from which the next
    // line chooses.
    tick(*s);
    ASSERT_TRUE(set_ndi_receive(*s, "Kamera"));
    std::vector<std::uint8_t> bytes(c.bytes);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 13 + 1);
    fake->queue_video(c.four_cc, c.xres, c.yres, c.stride, bytes);
    tick(*s);
    // Holds for dropped frames as well: one captured but not given back would stay outstanding
    // here.
    EXPECT_EQ(fake->outstanding_frames(), 0);
    EXPECT_EQ(fake->pending_captures(), 0);
    EXPECT_EQ(s->last_received.has_value(), c.kept);
    EXPECT_EQ(s->frames_recv, c.kept ? 1u : 0u);
    if (c.kept) {
      EXPECT_EQ(s->last_received->width, static_cast<std::uint32_t>(c.xres));
      EXPECT_EQ(s->last_received->height, static_cast<std::uint32_t>(c.yres));
      // The stored picture has packed rows whatever the stride of the frame was.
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
  // Red and blue change places, the unused fourth byte becomes 255 and the padding is gone. The
  // BGRA frame below keeps its own alpha instead.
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
  // Planar layout: indexes 0 to 599 are channel 0 and 600 to 1199 channel 1. Only the -0.5 counts
  // for the level, so the louder values at 550 and 700 show that the scan stops at 512 samples of
  // the first channel.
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
  EXPECT_EQ(s->peak_recv, 0.5f);
  // Two sound frames were taken in this tick, yet the counter rises by one. The third frame,
  // behind the metadata, is the one still pending.
  EXPECT_EQ(s->audio_recv, 1u);
  EXPECT_EQ(fake->pending_captures(), 1);
  EXPECT_EQ(fake->outstanding_frames(), 0);
  EXPECT_EQ(s->dropped_video, 2u);
  EXPECT_EQ(s->dropped_audio, 3u);
  EXPECT_EQ(s->queue_video, 4u);
  // 2 dropped of 98 + 2 frames in total is 2 percent.
  EXPECT_EQ(s->packet_loss_pct, 2.0f);
  EXPECT_EQ(ndi_status(*s).monitor.alert, NdiAlertLevel::Alarm);

  // At most four captures a tick.
  for (int i = 0; i < 5; ++i) fake->queue_audio(1, 4, {0.1f, 0.1f, 0.1f, 0.1f});
  tick(*s);
  // One frame left over and five new ones make six; four are taken, so two remain.
  EXPECT_EQ(fake->pending_captures(), 2);  // the old one and one new
  EXPECT_EQ(s->audio_recv, 2u);
  // Negative counts from the runtime become zero instead of wrapping to huge unsigned numbers.
  fake->set_link(-1, -7, -1, -3);
  tick(*s);
  EXPECT_EQ(s->dropped_video, 0u);
  EXPECT_EQ(s->queue_video, 0u);
  EXPECT_EQ(s->packet_loss_pct, 2.0f);  // nothing counted: the last value stays
}

TEST_F(NdiTick, MissingOptionalEntryPointsLeaveTheirValues) {
  auto s = start("send", FakeNdi::Variant::NoOptional);
  fake->set_sources("Kamera\n");
  // Values set by hand, which no runtime call can refresh in this variant, so they must still be
  // there after two ticks.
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
  fake->set_connections(-2);
  tick(*s);
  EXPECT_EQ(s->connections, 0u);
}

TEST_F(NdiTick, FrameRateAndJitterCountEveryFrameHandled) {
  auto s = start_ndi("send", Environment{{"ZINTRA_NDI_LIB", "/nonexistent/libndi.so.6"}},
                     [](const std::string&, const std::string&) { return true; });
  // The library path does not exist, so the requested "send" ends up as the demo.
  ASSERT_EQ(s->mode, NdiMode::Demo);
  s->clock = [this] { return now; };
  ASSERT_TRUE(set_ndi_receive(*s, "Kör"));
  for (int i = 0; i < 45; ++i) tick(*s);
  // Two frames a tick (sent and received): the last second holds 31 ticks' worth.
  EXPECT_EQ(s->frame_times.size(), 60u);
  // 45 ticks of two frames make 90 in all. The last second alone would hold 62 times, so 60 above
  // is a limit on the count, and the intervals have their own limit of 30.
  EXPECT_EQ(s->frame_intervals.size(), 30u);
  EXPECT_EQ(s->connections, 1u);
  // Demo values replace the measured ones.
  const float n = 90.0f;
  // `n` is the 45 frames sent plus the 45 received.
  EXPECT_EQ(s->packet_loss_pct, std::abs(std::sin(0.02f * n)) * 0.02f + 0.03f);
  EXPECT_EQ(s->jitter_ms, std::abs(std::sin(0.05f * n)) * 0.7f + 1.4f);
  EXPECT_EQ(s->queue_video, 1u);

  // Outside the demo: frames a second and the mean gap from 33.33 ms.
  FakeNdi fake_runtime;
  // Nothing is received here, so each tick handles one frame. `fake_runtime` is declared before
  // `r` and is therefore destroyed after it.
  auto r = start_ndi("send", Environment{{"ZINTRA_NDI_LIB", fake_runtime.path}},
                     [](const std::string&, const std::string&) { return true; });
  r->clock = [this] { return now; };
  for (int i = 0; i < 40; ++i) tick(*r);
  EXPECT_EQ(r->fps_actual, 31.0f);  // the frames of the last 1,000 ms: 0, 33, ..., 990 ms back
  // The frames come 33 ms apart, and 33.333332 - 33 = 0.333332.
  EXPECT_NEAR(r->jitter_ms, 0.333332f, 1e-4f);
}

TEST_F(NdiTick, DemoReceivedPicture) {
  auto s = start_ndi("demo", Environment{{"ZINTRA_NDI_LIB", "/nonexistent/libndi.so.6"}},
                     [](const std::string&, const std::string&) { return true; });
  ASSERT_TRUE(set_ndi_receive(*s, "Kör"));
  // The count is preset because the demo's values follow from it; a fixed number makes them
  // predictable.
  s->frames_recv = 300;
  ndi_sender_loop(*s, slide());
  const BgraFrame& frame = *s->last_received;
  ASSERT_EQ(frame.pixels.size(), 1280u * 720 * 4);
  auto pixel = [&](std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = frame.pixels.data() + (std::size_t{y} * 1280 + x) * 4;
    return std::vector<int>{p[0], p[1], p[2], p[3]};
  };
  // The background has three vertical bands with blue, green and red raised in turn. 1280 / 3 is
  // 426.67, so column 426 is the last of the first band and 427 the first of the second; the third
  // is under way at 854.
  EXPECT_EQ(pixel(426, 700), (std::vector<int>{44, 40, 40, 255}));
  EXPECT_EQ(pixel(427, 700), (std::vector<int>{40, 44, 40, 255}));
  EXPECT_EQ(pixel(854, 10), (std::vector<int>{40, 40, 44, 255}));
  EXPECT_EQ(pixel(83, 80), (std::vector<int>{255, 255, 255, 255}));  // the left stroke of "N", in white
  EXPECT_EQ(pixel(80, 80), (std::vector<int>{44, 40, 40, 255}));
  // The level uses the count before this tick's frame, 300, while the dropped count below is 301 /
  // 200 = 1 in whole numbers.
  EXPECT_EQ(s->peak_recv, std::abs(std::sin(0.2f * 300.0f)) * 0.1f + 0.15f);
  EXPECT_EQ(s->frames_recv, 301u);
  EXPECT_EQ(s->dropped_video, 301u / 200);
}

}  // namespace
}  // namespace zx::video
