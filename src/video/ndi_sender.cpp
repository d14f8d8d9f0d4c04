#include "video/ndi_sender.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <mutex>

#include "core/panic.h"
#include "core/worker.h"
#include "core/utf8.h"
#include "video/frame_drawing.h"

namespace zx::video {
namespace {

using namespace ndi_sdk;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kSendWidth = 1280;
constexpr std::uint32_t kSendHeight = 720;
constexpr std::int32_t kSampleRate = 48000;
constexpr std::int32_t kSamplesPerTick = 1600;  // 48,000 / 30
constexpr float kToneStep = 0.05759587f;        // 2π · 440 / 48,000
constexpr float kTwoPi = 6.2831855f;
constexpr float kToneLevel = 0.08f;
constexpr float kFramePeriodMs = 33.333332f;
constexpr std::size_t kFrameTimes = 60;
constexpr std::size_t kFrameIntervals = 30;
constexpr int kCaptureAttempts = 4;
constexpr std::uint32_t kCaptureTimeoutMs = 8;

float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

// The sRGB byte decoded to linear light and encoded with the mode's transfer curve.
float transfer(std::uint8_t byte, NdiHdrMode hdr) {
  const float c = static_cast<float>(byte) / 255.0f;
  const float e = c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
  if (hdr == NdiHdrMode::Hlg) {
    const float v = clamp01(e);
    if (v <= 0.083333336f) return std::sqrt(3.0f * v);
    return 0.17883277f * std::log(12.0f * v - 0.28466892f) + 0.5599107f;
  }
  const float l = clamp01(e * 0.01f);
  const float lm = std::pow(l, 0.15930176f);
  return std::pow((0.8359375f + 18.851563f * lm) / (1.0f + 18.6875f * lm), 78.84375f);
}

// The encoder's values per sRGB byte, each made once with the single-precision operation the
// per-pixel formula takes, so the codes are the formula's: the curve's value and its three luma
// terms (the BT.2020 weight times the value).
struct EncodeTable {
  std::array<float, 256> value{};
  std::array<float, 256> red{};
  std::array<float, 256> green{};
  std::array<float, 256> blue{};
};

const EncodeTable& encode_table(NdiHdrMode hdr) {
  static const auto make = [](NdiHdrMode mode) {
    EncodeTable table;
    for (int i = 0; i < 256; ++i) {
      const float v = transfer(static_cast<std::uint8_t>(i), mode);
      table.value[i] = v;
      table.red[i] = 0.2627f * v;
      table.green[i] = 0.678f * v;
      table.blue[i] = 0.0593f * v;
    }
    return table;
  };
  static const EncodeTable hlg = make(NdiHdrMode::Hlg);
  static const EncodeTable pq = make(NdiHdrMode::Pq);
  return hdr == NdiHdrMode::Hlg ? hlg : pq;
}

// The conversions work a row in steps of this many pixels: loops of a fixed count over plain
// arrays, which the compiler vectorises. Even, so a pair never spans two steps.
constexpr std::size_t kStep = 64;

// A truncated product clamped to 0..top (top one less than a power of two), by shifts and
// masks: negatives to zero, then anything above top to all ones cut to top's bits.
std::uint32_t clamp_code(std::int32_t code, std::int32_t top) {
  code &= ~(code >> 31);
  code |= (top - code) >> 31;
  return static_cast<std::uint32_t>(code & top);
}

// A value in 0..1 (clamped) as its 10-bit code, shifted into the word. The clamp is taken on
// the truncated product instead of the value: the same code, since scaling and truncating keep
// the order and 0 and 1 scale to 0 and 1023 exactly (the values here stay within a few units,
// far inside the integer range), and integer bounds let the compiler vectorise the loops.
std::uint16_t code_word(float unit) {
  return static_cast<std::uint16_t>(clamp_code(static_cast<std::int32_t>(unit * 1023.0f), 1023) << 6);
}

// A value in 0..1 (clamped) as a byte, truncated; clamped after truncating as above.
std::uint32_t to_byte(float v) { return clamp_code(static_cast<std::int32_t>(v * 255.0f), 255); }

// Words as little-endian byte pairs.
void store_words(std::uint8_t* at, const std::uint16_t* words, std::size_t count) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(at, words, count * 2);
  } else {
    for (std::size_t i = 0; i < count; ++i) {
      at[i * 2] = static_cast<std::uint8_t>(words[i] & 0xFF);
      at[i * 2 + 1] = static_cast<std::uint8_t>(words[i] >> 8);
    }
  }
}

// BGRA pixels held as B | G << 8 | R << 16 | A << 24, stored byte by byte in that order.
void store_pixels(std::uint8_t* at, const std::uint32_t* pixels, std::size_t count) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(at, pixels, count * 4);
  } else {
    for (std::size_t i = 0; i < count; ++i) {
      for (std::size_t k = 0; k < 4; ++k) at[i * 4 + k] = static_cast<std::uint8_t>(pixels[i] >> (8 * k));
    }
  }
}

// One step of BGRA: the luma word of each pixel, and the Cb and Cr words of each pair from its
// left pixel.
void encode_step(const std::uint8_t* pixels, const EncodeTable& t, std::array<std::uint16_t, kStep>& luma,
                 std::array<std::uint16_t, kStep>& chroma) {
  std::array<float, kStep> y;
  for (std::size_t j = 0; j < kStep; ++j) {
    const std::uint8_t* p = pixels + j * 4;
    y[j] = t.red[p[2]] + t.green[p[1]] + t.blue[p[0]];
  }
  for (std::size_t j = 0; j < kStep; ++j) luma[j] = code_word(y[j]);
  std::array<float, kStep / 2> left_y;
  std::array<float, kStep / 2> left_b;
  std::array<float, kStep / 2> left_r;
  for (std::size_t k = 0; k < kStep / 2; ++k) {
    left_y[k] = y[k * 2];
    left_b[k] = t.value[pixels[k * 8]];
    left_r[k] = t.value[pixels[k * 8 + 2]];
  }
  for (std::size_t k = 0; k < kStep / 2; ++k) {
    chroma[k * 2] = code_word((left_b[k] - left_y[k]) / 1.8814f + 0.5f);
    chroma[k * 2 + 1] = code_word((left_r[k] - left_y[k]) / 1.4746f + 0.5f);
  }
}

// The word at `offset`, or zero when it does not lie wholly inside the data.
std::uint32_t word_at(std::span<const std::uint8_t> data, std::uint64_t offset) {
  if (offset + 1 >= data.size()) return 0;
  return static_cast<std::uint32_t>(data[offset]) | static_cast<std::uint32_t>(data[offset + 1]) << 8;
}

// The test tone into both planar channels; returns the peak.
float fill_tone(std::vector<float>& samples, float& phase) {
  float peak = 0;
  for (std::int32_t i = 0; i < kSamplesPerTick; ++i) {
    const float s = std::sin(phase) * kToneLevel;
    samples[i] = s;
    samples[kSamplesPerTick + i] = s;
    peak = std::max(peak, std::abs(s));
    phase += kToneStep;
    if (phase > kTwoPi) phase -= kTwoPi;
  }
  return peak;
}

BgraFrame demo_received_frame(std::uint64_t frames_recv, const std::string& name) {
  const auto v = static_cast<std::uint8_t>(frames_recv % 256);
  BgraFrame frame{std::vector<std::uint8_t>(std::size_t{kSendWidth} * kSendHeight * 4), kSendWidth, kSendHeight};
  std::array<std::uint8_t, kSendWidth * 4> row{};
  for (std::uint32_t x = 0; x < kSendWidth; ++x) {
    std::uint8_t* p = row.data() + std::size_t{x} * 4;
    const int bar = x <= 426 ? 0 : x <= 853 ? 1 : 2;
    p[0] = bar == 0 ? v : 40;
    p[1] = bar == 1 ? v : 40;
    p[2] = bar == 2 ? v : 40;
    p[3] = 255;
  }
  for (std::uint32_t y = 0; y < kSendHeight; ++y) {
    std::memcpy(frame.pixels.data() + std::size_t{y} * row.size(), row.data(), row.size());
  }
  draw_bitmap_text(frame, 80, 80, "NDI IN", kWhite, 3);
  draw_bitmap_text(frame, 80, 140, name, kAccent, 3);
  return frame;
}

bool is_four_byte_format(std::uint32_t code) {
  return code == kFourCcBgra || code == kFourCcBgrx || code == kFourCcRgba || code == kFourCcRgbx;
}

// A received frame as BGRA, or none when it is dropped (no data, no size, too large, or a format
// other than P216 and the four 4-byte layouts). Reads stay inside the frame's rows (P216: its
// two planes) of the given stride.
std::optional<BgraFrame> convert_received(const VideoFrame& frame) {
  if (frame.p_data == nullptr || frame.xres <= 0 || frame.yres <= 0) return std::nullopt;
  if (frame.xres > kNdiMaxReceivedSide || frame.yres > kNdiMaxReceivedSide) return std::nullopt;
  const auto width = static_cast<std::uint32_t>(frame.xres);
  const auto height = static_cast<std::uint32_t>(frame.yres);
  const auto stride = static_cast<std::uint32_t>(std::max(frame.line_stride_in_bytes, 1));
  if (frame.four_cc == kFourCcP216) {
    const std::span<const std::uint8_t> data(frame.p_data, std::size_t{height} * stride * 2);
    return BgraFrame{p216_to_bgra(data, width, height, stride), width, height};
  }
  if (!is_four_byte_format(frame.four_cc)) return std::nullopt;
  const std::size_t row_bytes = std::size_t{width} * 4;
  const std::size_t step = std::max<std::size_t>(row_bytes, stride);
  const std::size_t available = std::size_t{height} * stride;
  BgraFrame out{std::vector<std::uint8_t>(row_bytes * height), width, height};
  for (std::size_t r = 0; r < height; ++r) {
    const std::size_t start = r * step;
    if (start >= available) break;
    std::memcpy(out.pixels.data() + r * row_bytes, frame.p_data + start, std::min(row_bytes, available - start));
  }
  const bool swap = frame.four_cc == kFourCcRgba || frame.four_cc == kFourCcRgbx;
  const bool opaque = frame.four_cc == kFourCcBgrx || frame.four_cc == kFourCcRgbx;
  if (swap || opaque) {
    for (std::size_t i = 0; i < out.pixels.size(); i += 4) {
      if (swap) std::swap(out.pixels[i], out.pixels[i + 2]);
      if (opaque) out.pixels[i + 3] = 255;
    }
  }
  return out;
}

// The demo's sources are set when the demo starts; the runtime's are asked for every tick.
void refresh_sources(NdiState& state) {
  if (state.mode != NdiMode::Runtime || !state.runtime || state.runtime->finder == nullptr) return;
  std::uint32_t count = 0;
  const Source* list = state.runtime->find_get_current_sources(state.runtime->finder, &count);
  std::vector<NdiSource> sources;
  if (list != nullptr && count > 0) {
    for (std::uint32_t i = 0; i < count; ++i) {
      if (list[i].p_ndi_name == nullptr) continue;
      NdiSource source{decode_utf8_lossy(list[i].p_ndi_name), std::nullopt};
      if (list[i].p_url_address != nullptr) source.url = decode_utf8_lossy(list[i].p_url_address);
      sources.push_back(std::move(source));
    }
  }
  state.sources = std::move(sources);
}

void send_tick(NdiState& state, const presenter::PresenterSnapshot& snapshot) {
  const bool lower_third = state.layout == NdiLayout::LowerThird;
  auto& drawn = state.sent_picture;
  if (!state.last_sent || !drawn || drawn->lower_third != lower_third || drawn->snapshot != snapshot) {
    state.last_sent = compose_frame(snapshot, lower_third);
    drawn = NdiState::SentPicture{snapshot, lower_third, std::nullopt, {}};
  }
  BgraFrame& frame = *state.last_sent;
  std::vector<float> audio(std::size_t{kSamplesPerTick} * 2, 0.0f);
  float peak = 0;
  if (state.send_audio && !snapshot.blank) peak = fill_tone(audio, state.tone_phase);
  const NdiHdrMode form = lower_third ? NdiHdrMode::Sdr : state.hdr;

  NdiRuntime* runtime = state.runtime.get();
  if (runtime != nullptr && runtime->sender != nullptr) {
    VideoFrame video;
    video.xres = static_cast<std::int32_t>(frame.width);
    video.yres = static_cast<std::int32_t>(frame.height);
    video.frame_rate_n = 30;
    video.frame_rate_d = 1;
    video.picture_aspect_ratio = static_cast<float>(frame.width) / static_cast<float>(frame.height);
    video.frame_format_type = kFrameFormatProgressive;
    video.timecode = kTimecodeSynthesize;
    video.p_metadata = runtime->colour_info ? runtime->colour_info->c_str() : nullptr;
    video.timestamp = 0;
    if (form != NdiHdrMode::Sdr) {
      if (drawn->p216_form != form) {
        drawn->p216 = bgra_to_p216(frame.pixels, frame.width, frame.height, form);
        drawn->p216_form = form;
      }
      video.four_cc = kFourCcP216;
      video.p_data = drawn->p216.data();
      video.line_stride_in_bytes = static_cast<std::int32_t>(frame.width * 2);
    } else {
      video.four_cc = kFourCcBgra;
      video.p_data = frame.pixels.data();
      video.line_stride_in_bytes = static_cast<std::int32_t>(frame.width * 4);
    }
    runtime->send_video(runtime->sender, &video);
    if (state.send_audio) {
      AudioFrame sound;
      sound.sample_rate = kSampleRate;
      sound.no_channels = 2;
      sound.no_samples = kSamplesPerTick;
      sound.timecode = kTimecodeSynthesize;
      sound.p_data = audio.data();
      sound.channel_stride_in_bytes = kSamplesPerTick * 4;
      sound.p_metadata = nullptr;
      sound.timestamp = 0;
      runtime->send_audio(runtime->sender, &sound);
    }
  }
  state.frames_sent += 1;
  state.audio_sent += 1;
  state.peak_send = peak;
  record_ndi_frame_time(state);
}

void receive_from_runtime(NdiState& state, NdiRuntime& runtime) {
  float peak = 0;
  for (int attempt = 0; attempt < kCaptureAttempts; ++attempt) {
    VideoFrame video;
    AudioFrame audio;
    const std::int32_t type = runtime.recv_capture(runtime.receiver, &video, &audio, nullptr, kCaptureTimeoutMs);
    if (type == kFrameTypeAudio) {
      if (audio.p_data != nullptr && audio.no_samples > 0) {
        const std::int32_t in_channel = std::max(audio.channel_stride_in_bytes, 0) / 4;
        const std::int32_t count = std::min({audio.no_samples, 512, in_channel});
        for (std::int32_t i = 0; i < count; ++i) peak = std::max(peak, std::abs(audio.p_data[i]));
      }
      runtime.recv_free_audio(runtime.receiver, &audio);
      continue;
    }
    if (type == kFrameTypeVideo) {
      auto converted = convert_received(video);
      runtime.recv_free_video(runtime.receiver, &video);
      if (converted) {
        state.last_received = std::move(*converted);
        state.frames_recv += 1;
        record_ndi_frame_time(state);
      }
    }
    break;
  }
  if (peak > 0) {
    state.peak_recv = peak;
    state.audio_recv += 1;
  }
  if (runtime.recv_get_performance != nullptr) {
    Performance total;
    Performance dropped;
    runtime.recv_get_performance(runtime.receiver, &total, &dropped);
    state.dropped_video = static_cast<std::uint64_t>(std::max<std::int64_t>(dropped.video_frames, 0));
    state.dropped_audio = static_cast<std::uint64_t>(std::max<std::int64_t>(dropped.audio_frames, 0));
    state.queue_video = 0;
    if (runtime.recv_get_queue != nullptr) {
      Queue queue;
      runtime.recv_get_queue(runtime.receiver, &queue);
      state.queue_video = static_cast<std::uint32_t>(std::max(queue.video_frames, 0));
    }
    const auto total_video = static_cast<std::uint64_t>(std::max<std::int64_t>(total.video_frames, 0));
    if (total_video + state.dropped_video > 0) {
      state.packet_loss_pct = 100.0f * static_cast<float>(state.dropped_video) /
                              static_cast<float>(total_video + state.dropped_video);
    }
  }
}

void receive_tick(NdiState& state) {
  if (state.mode == NdiMode::Demo) {
    const std::uint64_t n = state.frames_recv;
    state.last_received = demo_received_frame(n, *state.receive_name);
    state.peak_recv = std::abs(std::sin(0.2f * static_cast<float>(n))) * 0.1f + 0.15f;
    state.frames_recv += 1;
    state.audio_recv += 1;
    record_ndi_frame_time(state);
    return;
  }
  if (state.runtime && state.runtime->receiver != nullptr) receive_from_runtime(state, *state.runtime);
}

void update_connections(NdiState& state) {
  const bool demo = state.mode == NdiMode::Demo;
  if (state.send) {
    if (state.runtime && state.runtime->send_get_connections != nullptr) {
      state.connections =
          state.runtime->sender == nullptr
              ? 0
              : static_cast<std::uint32_t>(std::max(state.runtime->send_get_connections(state.runtime->sender, 0), 0));
    } else if (demo) {
      state.connections = 1;
    }
  } else if (demo) {
    state.connections = state.receive_name ? 1 : 0;
  }
}

void update_link_values(NdiState& state) {
  const auto now = state.clock();
  while (!state.frame_times.empty() && now - state.frame_times.front() > std::chrono::seconds(1)) {
    state.frame_times.pop_front();
  }
  state.fps_actual = static_cast<float>(state.frame_times.size());
  if (!state.frame_intervals.empty()) {
    float sum = 0;
    for (const float interval : state.frame_intervals) sum += std::abs(interval - kFramePeriodMs);
    state.jitter_ms = sum / static_cast<float>(state.frame_intervals.size());
  }
  if (state.mode != NdiMode::Demo) return;
  const auto n = static_cast<float>(state.frames_sent + state.frames_recv);
  if (state.receive_name) {
    state.packet_loss_pct = std::abs(std::sin(0.02f * n)) * 0.02f + 0.03f;
    state.jitter_ms = std::abs(std::sin(0.05f * n)) * 0.7f + 1.4f;
    state.dropped_video = state.frames_recv / 200;
    state.queue_video = 1;
  } else if (state.send) {
    state.jitter_ms = std::abs(std::sin(0.03f * n)) * 0.2f + 0.4f;
    state.packet_loss_pct = 0;
  }
}

// One tick with the state's lock held for its whole length; without a snapshot (sending was
// switched on after the worker looked) nothing is sent this time.
void ndi_tick(NdiState& state, const presenter::PresenterSnapshot* snapshot) {
  std::lock_guard lock(state.mutex);
  refresh_sources(state);
  if (state.send && snapshot != nullptr) send_tick(state, *snapshot);
  if (state.receive_name) receive_tick(state);
  update_connections(state);
  update_link_values(state);
}

}  // namespace

std::vector<std::uint8_t> bgra_to_p216(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                       std::uint32_t height, NdiHdrMode hdr) {
  const std::size_t samples = std::size_t{width} * height;
  std::vector<std::uint8_t> out(samples * 4, 0);
  if (samples == 0) return out;
  const EncodeTable& table = encode_table(hdr);
  std::uint8_t* luma = out.data();
  std::uint8_t* chroma = out.data() + samples * 2;
  const std::size_t whole_pixels = std::min(samples, pixels.size() / 4);
  std::array<std::uint16_t, kStep> luma_words;
  std::array<std::uint16_t, kStep> chroma_words;
  std::array<std::uint8_t, kStep * 4> padded;
  for (std::size_t row = 0; row * width < whole_pixels; ++row) {
    const std::size_t first = row * width;
    const std::size_t end = std::min(first + width, whole_pixels);
    for (std::size_t at = first; at < end; at += kStep) {
      const std::size_t count = std::min(kStep, end - at);
      const std::uint8_t* step = pixels.data() + at * 4;
      if (count < kStep) {
        padded.fill(0);
        std::memcpy(padded.data(), step, count * 4);
        step = padded.data();
      }
      encode_step(step, table, luma_words, chroma_words);
      store_words(luma + at * 2, luma_words.data(), count);
      // An odd count ends on a left pixel: its Cr goes to the next sample when there is one
      // (at a row's end the next row's first Cb then takes that place).
      store_words(chroma + at * 2, chroma_words.data(), std::min(count + count % 2, samples - at));
    }
  }
  return out;
}

namespace {

std::uint32_t word_code(const std::uint8_t* at) {
  return (static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8) >> 6;
}

// One opaque pixel from its luma and its pair's blue and red offsets.
std::uint32_t bgra_pixel(float luma, float blue_offset, float red_offset) {
  const float b = luma + blue_offset;
  const float r = luma + red_offset;
  const float g = (luma - 0.2627f * r - 0.0593f * b) / 0.678f;
  return to_byte(b) | to_byte(g) << 8 | to_byte(r) << 16 | 0xFF000000u;
}

// The word at `offset` into `to`, or a zero word when it does not lie wholly inside the data.
void copy_word(std::uint8_t* to, std::span<const std::uint8_t> data, std::uint64_t offset) {
  const std::uint32_t word = word_at(data, offset);
  to[0] = static_cast<std::uint8_t>(word & 0xFF);
  to[1] = static_cast<std::uint8_t>(word >> 8);
}

// One step of a row's pixels from its luma words and its pairs' chroma words, each 10-bit
// code read as the formulas do: Y = code / 1023, and the blue and red offsets 1.8814 · Cb and
// 1.4746 · Cr with Cb, Cr = code / 1023 − 0.5. Computed in fixed-count loops, which the compiler
// vectorises (faster here than looking the values up per code).
void decode_step(const std::uint8_t* luma_words, const std::uint8_t* pair_words,
                 std::array<std::uint32_t, kStep>& out) {
  std::array<float, kStep> luma;
  std::array<float, kStep / 2> pair_blue;
  std::array<float, kStep / 2> pair_red;
  for (std::size_t j = 0; j < kStep; ++j) luma[j] = static_cast<float>(word_code(luma_words + j * 2)) / 1023.0f;
  for (std::size_t k = 0; k < kStep / 2; ++k) {
    pair_blue[k] = 1.8814f * (static_cast<float>(word_code(pair_words + k * 4)) / 1023.0f - 0.5f);
    pair_red[k] = 1.4746f * (static_cast<float>(word_code(pair_words + k * 4 + 2)) / 1023.0f - 0.5f);
  }
  std::array<float, kStep> blue;
  std::array<float, kStep> red;
  for (std::size_t k = 0; k < kStep / 2; ++k) {
    blue[k * 2] = blue[k * 2 + 1] = pair_blue[k];
    red[k * 2] = red[k * 2 + 1] = pair_red[k];
  }
  for (std::size_t j = 0; j < kStep; ++j) out[j] = bgra_pixel(luma[j], blue[j], red[j]);
}

}  // namespace

std::vector<std::uint8_t> p216_to_bgra(std::span<const std::uint8_t> data, std::uint32_t width,
                                       std::uint32_t height, std::uint32_t line_stride) {
  std::vector<std::uint8_t> out(std::size_t{width} * height * 4);
  const std::uint64_t s = std::max<std::uint64_t>(std::uint64_t{width} * 2, line_stride);
  const std::uint64_t chroma_start = s * height;
  // Whole rows inside the data are read directly; a row that reaches past it word by word.
  auto whole = [&](std::uint64_t offset, std::uint64_t bytes) { return offset + bytes <= data.size(); };
  std::array<std::uint32_t, kStep> step;
  std::array<std::uint8_t, kStep * 2> padded_luma;
  std::array<std::uint8_t, kStep * 2> padded_pairs;
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint64_t luma_row = std::uint64_t{y} * s;
    const std::uint64_t chroma_row = chroma_start + std::uint64_t{y} * s;
    const std::uint64_t row_bytes = std::uint64_t{width} * 2;
    const std::uint64_t pair_bytes = std::uint64_t{(width + 1) / 2} * 4;
    const bool direct = whole(luma_row, row_bytes) && whole(chroma_row, pair_bytes);
    std::uint8_t* dst = out.data() + std::size_t{y} * width * 4;
    for (std::uint32_t x = 0; x < width; x += kStep) {
      const std::size_t count = std::min<std::size_t>(kStep, width - x);
      const std::uint64_t luma_at = luma_row + std::uint64_t{x} * 2;
      const std::uint64_t pairs_at = chroma_row + std::uint64_t{x} * 2;
      const std::size_t pair_words = (count + 1) / 2 * 2;
      if (direct && count == kStep) {
        decode_step(data.data() + luma_at, data.data() + pairs_at, step);
      } else {
        // A row's last, shorter step, or a row reaching past the data: its words copied out,
        // each one that does not lie wholly inside the data as zero.
        padded_luma.fill(0);
        padded_pairs.fill(0);
        for (std::size_t j = 0; j < count; ++j) copy_word(padded_luma.data() + j * 2, data, luma_at + j * 2);
        for (std::size_t j = 0; j < pair_words; ++j) copy_word(padded_pairs.data() + j * 2, data, pairs_at + j * 2);
        decode_step(padded_luma.data(), padded_pairs.data(), step);
      }
      store_pixels(dst + std::size_t{x} * 4, step.data(), count);
    }
  }
  return out;
}

void record_ndi_frame_time(NdiState& state) {
  const auto now = state.clock();
  if (state.last_frame_time) {
    const std::chrono::duration<float, std::milli> interval = now - *state.last_frame_time;
    state.frame_intervals.push_back(interval.count());
    while (state.frame_intervals.size() > kFrameIntervals) state.frame_intervals.pop_front();
  }
  state.last_frame_time = now;
  state.frame_times.push_back(now);
  while (state.frame_times.size() > kFrameTimes) state.frame_times.pop_front();
}

void ndi_sender_loop(NdiState& state, const presenter::PresenterSnapshot& snapshot) { ndi_tick(state, &snapshot); }

void run_ndi_sender(std::weak_ptr<NdiState> state, const StopToken& stop,
                    Shared<presenter::Presenter> presenter) {
  auto grid = Clock::now();
  while (!stop.stop_requested()) {
    std::chrono::milliseconds period{33};
    {
      auto owned = state.lock();
      if (!owned) return;
      bool sending = false;
      {
        std::lock_guard lock(owned->mutex);
        sending = owned->send;
      }
      // The slide is copied only while it is sent; the presenter's lock is taken with the state's
      // let go.
      std::optional<presenter::PresenterSnapshot> snapshot;
      if (sending) snapshot = presenter::presenter_snapshot(*presenter.read());
      ndi_tick(*owned, snapshot ? &*snapshot : nullptr);
      period = owned->tick_period;
    }
    // The next tick is due a period after this one began, so its work and a late wake-up are
    // both taken off the wait and the rate holds on a busy machine; after a stall of more than a
    // second the grid starts again.
    grid += period;
    const auto now = Clock::now();
    if (now - grid > std::chrono::seconds(1)) grid = now;
    if (now < grid) stop.sleep_for(grid - now);
  }
}

NdiStatus load_ndi_runtime(const std::shared_ptr<NdiState>& state) {
  {
    std::lock_guard lock(state->mutex);
    NdiState& s = *state;
    if (s.mode == NdiMode::Off) {
      auto found = find_ndi_runtime(s.environment);
      if (!found) {
        s.mode = NdiMode::Demo;
        if (s.sources.empty()) s.sources = demo_ndi_sources();
      } else {
        s.runtime = std::move(found->runtime);
        s.runtime_path = std::filesystem::path(found->path);
        initialize_runtime(s, *s.runtime);
        s.sdk_version = runtime_version(*s.runtime);
        s.mode = NdiMode::Runtime;
      }
    }
  }
  start_ndi_thread(state);
  return ndi_status(*state);
}

void attach_ndi_presenter(const std::shared_ptr<NdiState>& state, Shared<presenter::Presenter> presenter) {
  std::optional<Shared<presenter::Presenter>> previous;
  {
    std::lock_guard lock(state->mutex);
    previous = std::move(state->presenter);
    state->presenter = std::move(presenter);
  }
  start_ndi_thread(state);
}

void start_ndi_thread(const std::shared_ptr<NdiState>& state) {
  std::lock_guard lock(state->mutex);
  if (state->thread.started() || state->mode == NdiMode::Off || !state->presenter) return;
  std::weak_ptr<NdiState> weak = state;
  Worker thread = Worker::start("ndi-send", state->stop, [weak, presenter = *state->presenter](const StopToken& stop) {
    run_ndi_sender(weak, stop, presenter);
  });
  if (auto failure = thread.start_error()) panic("kunde inte starta NDI-tråden: " + display_text(*failure));
  state->thread = std::move(thread);
}

}  // namespace zx::video
