/*
 * Runs the periodic work of NDI output and input. The thread function takes a presenter snapshot
 * and calls one tick, which under the state's mutex refreshes the sources, sends, receives, and
 * then derives the connection and link figures. Sending redraws or converts the picture only when
 * its content or form changed; received frames are turned into BGRA. Demo mode goes through the
 * same tick with made-up input and figures. The two P216 converters are plain functions on byte
 * buffers, with lookup tables built on first use.
 */
#include "broadcast/video/ndi_sender.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>

#include "broadcast/video/frame_drawing.h"
#include "core/utf8.h"

namespace zx::broadcast::video {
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
// Four waits of at most 8 ms make 32 ms, just under one 33.3 ms frame, so polling a quiet receiver
// does not by itself use up more than a frame.
constexpr int kCaptureAttempts = 4;
constexpr std::uint32_t kCaptureTimeoutMs = 8;

float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

// The sRGB byte decoded to linear light and encoded with the mode's transfer curve.
float transfer(std::uint8_t byte, NdiHdrMode hdr) {
  const float c = static_cast<float>(byte) / 255.0f;
  const float e = c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
  if (hdr == NdiHdrMode::Hlg) {
    const float v = clamp01(e);
    // Both branches give 0.5 at the limit of 1/12, so the curve has no step there; byte 255 comes
    // out at about 1.0.
    if (v <= 0.083333336f) return std::sqrt(3.0f * v);
    return 0.17883277f * std::log(12.0f * v - 0.28466892f) + 0.5599107f;
  }
  // PQ spans 10,000 cd/m², so the factor 0.01 puts white at 100 cd/m²; byte 255 then encodes to
  // about 0.508 and not to full scale.
  const float l = clamp01(e * 0.01f);
  const float lm = std::pow(l, 0.15930176f);
  return std::pow((0.8359375f + 18.851563f * lm) / (1.0f + 18.6875f * lm), 78.84375f);
}

using TransferTable = std::array<float, 256>;

// The first call builds both tables, and the static initialisation makes that happen once even
// with several threads. A mode other than Hlg gets the PQ table, so callers must keep Sdr away
// from here.
const TransferTable& transfer_table(NdiHdrMode hdr) {
  static const auto make = [](NdiHdrMode mode) {
    TransferTable table{};
    for (int i = 0; i < 256; ++i) table[i] = transfer(static_cast<std::uint8_t>(i), mode);
    return table;
  };
  static const TransferTable hlg = make(NdiHdrMode::Hlg);
  static const TransferTable pq = make(NdiHdrMode::Pq);
  return hdr == NdiHdrMode::Hlg ? hlg : pq;
}

// Puts a 10-bit code into the high bits of a little-endian 16-bit word: 1023 << 6 is 0xFFC0,
// stored as C0 FF. The code must not exceed 1023, or its top bits are lost.
void put_word(std::uint8_t* at, std::uint32_t code) {
  const auto word = static_cast<std::uint16_t>(code << 6);
  at[0] = static_cast<std::uint8_t>(word & 0xFF);
  at[1] = static_cast<std::uint8_t>(word >> 8);
}

std::uint32_t luma_code(float y) { return static_cast<std::uint32_t>(clamp01(y) * 1023.0f); }
// Shifts the signed chroma into 0 to 1 before scaling. The cast cuts off fractions, so zero
// chroma, 511.5, becomes 511.
std::uint32_t chroma_code(float c) { return static_cast<std::uint32_t>(clamp01(c + 0.5f) * 1023.0f); }

std::uint8_t to_byte(float v) { return static_cast<std::uint8_t>(clamp01(v) * 255.0f); }

// The word at `offset`, or zero when it does not lie wholly inside the data.
std::uint32_t word_at(std::span<const std::uint8_t> data, std::uint64_t offset) {
  if (offset + 1 >= data.size()) return 0;
  return static_cast<std::uint32_t>(data[offset]) | static_cast<std::uint32_t>(data[offset + 1]) << 8;
}

// The test tone into both planar channels; returns the peak.
float fill_tone(std::vector<float>& samples, float& phase) {
  float peak = 0;
  // The second channel starts kSamplesPerTick floats after the first, so the buffer must hold
  // 3200. The phase belongs to the caller and carries over: a tick covers 14.67 periods of the
  // tone, and starting each tick from zero would click.
  for (std::int32_t i = 0; i < kSamplesPerTick; ++i) {
    const float s = std::sin(phase) * kToneLevel;
    samples[i] = s;
    samples[kSamplesPerTick + i] = s;
    peak = std::max(peak, std::abs(s));
    phase += kToneStep;
    // Wrapping keeps the phase small; a float that kept growing would lose the precision the step
    // needs.
    if (phase > kTwoPi) phase -= kTwoPi;
  }
  return peak;
}

// Draws three vertical bars, blue, green and red from the left, of which each varies in its own
// channel with the frame count. The level wraps at 256, so frame 300 shows 44. One row is built
// and copied to all the others.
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
  // A stride of zero or less becomes 1 before the cast, since a negative one would turn into a
  // huge unsigned number.
  const auto stride = static_cast<std::uint32_t>(std::max(frame.line_stride_in_bytes, 1));
  if (frame.four_cc == kFourCcP216) {
    const std::span<const std::uint8_t> data(frame.p_data, std::size_t{height} * stride * 2);
    return BgraFrame{p216_to_bgra(data, width, height, stride), width, height};
  }
  if (!is_four_byte_format(frame.four_cc)) return std::nullopt;
  const std::size_t row_bytes = std::size_t{width} * 4;
  // Rows are spaced by at least their own width, but reading ends at height times stride. With
  // 400-byte rows, a stride of 300 and a height of 4, 1200 bytes are available: rows 0 to 2 are
  // copied and row 3, starting at 1200, stays zero.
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
  // RGBA and RGBX need red and blue exchanged; the X formats carry no alpha, so their fourth byte
  // is set to opaque.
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
  // A null list or a count of zero leaves this empty, so sources that have gone also leave the
  // state. Without a finder the early return keeps the old list.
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

// Sends one picture and one tick of sound. The drawn picture is kept in the state and redrawn only
// when the snapshot or the layout differs, so a still slide costs no drawing. The caller holds the
// state's mutex.
void send_tick(NdiState& state, const presenter::PresenterSnapshot& snapshot) {
  const bool lower_third = state.layout == NdiLayout::LowerThird;
  auto& drawn = state.sent_picture;
  if (!state.last_sent || !drawn || drawn->lower_third != lower_third || drawn->snapshot != snapshot) {
    state.last_sent = compose_frame(snapshot, lower_third);
    // The new record has no P216 form yet, which forces a fresh conversion the next time this
    // picture goes out in HDR.
    drawn = NdiState::SentPicture{snapshot, lower_third, std::nullopt, {}};
  }
  BgraFrame& frame = *state.last_sent;
  // Starts as silence. With audio on and the slide blank, these zeros are still sent, so the sound
  // stream goes on without the tone.
  std::vector<float> audio(std::size_t{kSamplesPerTick} * 2, 0.0f);
  float peak = 0;
  if (state.send_audio && !snapshot.blank) peak = fill_tone(audio, state.tone_phase);
  // A lower third goes out as BGRA whatever the HDR setting, because P216 has no alpha channel.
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
      // The converted bytes are reused while both picture and form stay the same; switching
      // between HLG and PQ converts again without redrawing.
      if (drawn->p216_form != form) {
        drawn->p216 = bgra_to_p216(frame.pixels, frame.width, frame.height, form);
        drawn->p216_form = form;
      }
      video.four_cc = kFourCcP216;
      video.p_data = drawn->p216.data();
      // This is the stride of one plane: two bytes per sample, 2560 for a width of 1280. The
      // chroma plane follows the luma plane directly with the same stride.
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
      // In bytes, 1600 * 4 = 6400, which is where fill_tone starts the second channel.
      sound.channel_stride_in_bytes = kSamplesPerTick * 4;
      sound.p_metadata = nullptr;
      sound.timestamp = 0;
      runtime->send_audio(runtime->sender, &sound);
    }
  }
  // These advance on each sending tick, with or without a runtime sender, so the demo counts too.
  state.frames_sent += 1;
  state.audio_sent += 1;
  state.peak_send = peak;
  record_ndi_frame_time(state);
}

// Polls the receiver until a video frame, a time-out or another frame type ends the loop; audio
// frames let it go on. A tick therefore takes at most one picture, and the audio queued ahead of
// it is used up within the four attempts.
void receive_from_runtime(NdiState& state, NdiRuntime& runtime) {
  float peak = 0;
  for (int attempt = 0; attempt < kCaptureAttempts; ++attempt) {
    VideoFrame video;
    AudioFrame audio;
    const std::int32_t type = runtime.recv_capture(runtime.receiver, &video, &audio, nullptr, kCaptureTimeoutMs);
    if (type == kFrameTypeAudio) {
      if (audio.p_data != nullptr && audio.no_samples > 0) {
        // Converts the stride to samples, 6400 bytes being 1600, and limits the scan to the first
        // channel, at most 512 samples. A stride of zero or less reads nothing.
        const std::int32_t in_channel = std::max(audio.channel_stride_in_bytes, 0) / 4;
        const std::int32_t count = std::min({audio.no_samples, 512, in_channel});
        for (std::int32_t i = 0; i < count; ++i) peak = std::max(peak, std::abs(audio.p_data[i]));
      }
      runtime.recv_free_audio(runtime.receiver, &audio);
      continue;
    }
    if (type == kFrameTypeVideo) {
      auto converted = convert_received(video);
      // The frame goes back to the runtime only after conversion, because its pixels are read from
      // the runtime's memory. It is freed even when the conversion dropped it.
      runtime.recv_free_video(runtime.receiver, &video);
      if (converted) {
        state.last_received = std::move(*converted);
        state.frames_recv += 1;
        record_ndi_frame_time(state);
      }
    }
    break;
  }
  // Without audible sound the last peak and the count stay as they were.
  if (peak > 0) {
    state.peak_recv = peak;
    state.audio_recv += 1;
  }
  if (runtime.recv_get_performance != nullptr) {
    Performance total;
    Performance dropped;
    runtime.recv_get_performance(runtime.receiver, &total, &dropped);
    // Counters are raised to at least zero before the cast, since -1 would become an enormous
    // unsigned value.
    state.dropped_video = static_cast<std::uint64_t>(std::max<std::int64_t>(dropped.video_frames, 0));
    state.dropped_audio = static_cast<std::uint64_t>(std::max<std::int64_t>(dropped.audio_frames, 0));
    state.queue_video = 0;
    if (runtime.recv_get_queue != nullptr) {
      Queue queue;
      runtime.recv_get_queue(runtime.receiver, &queue);
      state.queue_video = static_cast<std::uint32_t>(std::max(queue.video_frames, 0));
    }
    const auto total_video = static_cast<std::uint64_t>(std::max<std::int64_t>(total.video_frames, 0));
    // Avoids dividing by zero before the first frame. With 297 in total and 3 dropped, the loss is
    // 3 / 300, or 1 percent.
    if (total_video + state.dropped_video > 0) {
      state.packet_loss_pct = 100.0f * static_cast<float>(state.dropped_video) /
                              static_cast<float>(total_video + state.dropped_video);
    }
  }
}

// The demo branch reads receive_name unchecked, so call this only while a name is set, as ndi_tick
// does. The demo peak swings between 0.15 and 0.25.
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

// While sending, the runtime's own count wins, with negative answers read as 0; the demo reports 1
// when it has no such function. When only receiving, just the demo sets a value, and otherwise the
// old one stays.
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
  // Drops times older than a second, so the number left is the frame rate. The list holds at most
  // 60 entries, which also caps the rate shown.
  while (!state.frame_times.empty() && now - state.frame_times.front() > std::chrono::seconds(1)) {
    state.frame_times.pop_front();
  }
  state.fps_actual = static_cast<float>(state.frame_times.size());
  if (!state.frame_intervals.empty()) {
    float sum = 0;
    // Jitter is the mean distance from the ideal period: intervals of 30 and 40 ms are off by 3.33
    // and 6.67, giving 5 ms.
    for (const float interval : state.frame_intervals) sum += std::abs(interval - kFramePeriodMs);
    state.jitter_ms = sum / static_cast<float>(state.frame_intervals.size());
  }
  // From here on the demo overwrites the measured values with slow waves driven by the frame
  // counts; receiving takes precedence when both directions are on.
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
  // Both updates come after sending and receiving, so the figures include this tick's frames.
  update_connections(state);
  update_link_values(state);
}

}  // namespace

// Writes a full luma plane and then an equally large plane of interleaved Cb and Cr, 4 bytes per
// pixel in all: two pixels become Y0 Y1 Cb Cr, 8 bytes. If the input is shorter than width times
// height, the remaining words stay zero.
std::vector<std::uint8_t> bgra_to_p216(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                       std::uint32_t height, NdiHdrMode hdr) {
  const std::size_t samples = std::size_t{width} * height;
  std::vector<std::uint8_t> out(samples * 4, 0);
  if (samples == 0) return out;
  const TransferTable& table = transfer_table(hdr);
  std::uint8_t* luma = out.data();
  std::uint8_t* chroma = out.data() + samples * 2;
  const std::size_t whole_pixels = std::min(samples, pixels.size() / 4);
  for (std::size_t row = 0; row * width < whole_pixels; ++row) {
    const std::size_t first = row * width;
    const std::size_t end = std::min(first + width, whole_pixels);
    for (std::size_t i = first; i < end; ++i) {
      const std::uint8_t* p = pixels.data() + i * 4;
      const float b = table[p[0]];
      const float g = table[p[1]];
      const float r = table[p[2]];
      // These are the BT.2020 luma weights. The divisors below are 2 * (1 - 0.0593) and 2 * (1 -
      // 0.2627), which keep both chroma values within -0.5 to 0.5.
      const float y = 0.2627f * r + 0.678f * g + 0.0593f * b;
      put_word(luma + i * 2, luma_code(y));
      // The pair's chroma comes from its left pixel.
      if ((i - first) % 2 == 0) {
        put_word(chroma + i * 2, chroma_code((b - y) / 1.8814f));
        // With one row of 3 pixels, i = 2 would put Cr in word 3, past the end of the plane; the
        // check prevents that.
        if (i + 1 < samples) put_word(chroma + (i + 1) * 2, chroma_code((r - y) / 1.4746f));
      }
    }
  }
  return out;
}

namespace {

// The 10-bit code of a word as the formulas read it: Y = code / 1023, and the blue and red
// offsets 1.8814 · Cb and 1.4746 · Cr with Cb, Cr = code / 1023 − 0.5.
struct P216Tables {
  std::array<float, 1024> luma{};
  std::array<float, 1024> blue{};
  std::array<float, 1024> red{};
};

const P216Tables& p216_tables() {
  static const P216Tables tables = [] {
    P216Tables t;
    for (std::uint32_t code = 0; code < 1024; ++code) {
      const float value = static_cast<float>(code) / 1023.0f;
      t.luma[code] = value;
      t.blue[code] = 1.8814f * (value - 0.5f);
      t.red[code] = 1.4746f * (value - 0.5f);
    }
    return t;
  }();
  return tables;
}

// Undoes put_word: C0 FF reads as 0xFFC0 and gives 1023. The low six bits are dropped, so the
// result fits the 1024-entry tables for any input. Two readable bytes are required.
std::uint32_t word_code(const std::uint8_t* at) {
  return (static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8) >> 6;
}

}  // namespace

// Reverses the colour matrix but not the transfer curve, so HLG or PQ values land in the bytes
// still encoded. Words that lie past the data count as zero, which comes out as green 93 with blue
// and red at 0, not as black.
std::vector<std::uint8_t> p216_to_bgra(std::span<const std::uint8_t> data, std::uint32_t width,
                                       std::uint32_t height, std::uint32_t line_stride) {
  std::vector<std::uint8_t> out(std::size_t{width} * height * 4);
  const P216Tables& t = p216_tables();
  // A stride below the row's own size is raised to it, so rows cannot overlap; the chroma plane
  // starts after height such rows.
  const std::uint64_t s = std::max<std::uint64_t>(std::uint64_t{width} * 2, line_stride);
  const std::uint64_t chroma_start = s * height;
  // Whole rows inside the data are read directly; a row that reaches past it word by word.
  auto whole = [&](std::uint64_t offset, std::uint64_t bytes) { return offset + bytes <= data.size(); };
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint64_t luma_row = std::uint64_t{y} * s;
    const std::uint64_t chroma_row = chroma_start + std::uint64_t{y} * s;
    const std::uint64_t row_bytes = std::uint64_t{width} * 2;
    // An odd width still needs a whole last pair: 5 pixels take 3 pairs, 12 bytes, against 10
    // bytes of luma. Hence the two rows are checked separately.
    const std::uint64_t pair_bytes = std::uint64_t{(width + 1) / 2} * 4;
    const bool direct = whole(luma_row, row_bytes) && whole(chroma_row, pair_bytes);
    std::uint8_t* dst = out.data() + std::size_t{y} * width * 4;
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint64_t luma_at = luma_row + std::uint64_t{x} * 2;
      // Neighbouring pixels share a pair: x = 4 and x = 5 both read at byte 8 of the chroma row.
      const std::uint64_t pair = chroma_row + std::uint64_t{x / 2} * 4;
      std::uint32_t yc = 0;
      std::uint32_t cb = 0;
      std::uint32_t cr = 0;
      if (direct) {
        yc = word_code(data.data() + luma_at);
        cb = word_code(data.data() + pair);
        cr = word_code(data.data() + pair + 2);
      } else {
        yc = word_at(data, luma_at) >> 6;
        cb = word_at(data, pair) >> 6;
        cr = word_at(data, pair + 2) >> 6;
      }
      const float luma = t.luma[yc];
      const float b = luma + t.blue[cb];
      const float r = luma + t.red[cr];
      // Solves the luma equation for green, so blue and red must be known first and still
      // unclamped.
      const float g = (luma - 0.2627f * r - 0.0593f * b) / 0.678f;
      dst[0] = to_byte(b);
      dst[1] = to_byte(g);
      dst[2] = to_byte(r);
      dst[3] = 255;
      dst += 4;
    }
  }
  return out;
}

// Takes no lock itself; the tick calls it with the mutex held. The first frame stores only its
// time, as an interval needs two. Both lists keep just their newest entries.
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

// Runs a single tick and returns; the repeating loop is run_ndi_sender.
void ndi_sender_loop(NdiState& state, const presenter::PresenterSnapshot& snapshot) { ndi_tick(state, &snapshot); }

// Runs until the stop flag is set or the state is gone. The weak pointer means this thread does
// not keep the state alive; the flag is looked at once per round, so a stop may wait for the
// current tick and sleep to end.
void run_ndi_sender(std::weak_ptr<NdiState> state, std::shared_ptr<std::atomic<bool>> stop,
                    Shared<presenter::Presenter> presenter) {
  auto grid = Clock::now();
  while (!stop->load()) {
    std::chrono::milliseconds period{33};
    {
      // The strong reference lasts only for this block, so it is released before the sleep and the
      // owner can drop the state meanwhile.
      auto owned = state.lock();
      if (!owned) return;
      bool sending = false;
      {
        // The lock must end with this small block, because ndi_tick takes the same mutex again.
        std::lock_guard lock(owned->mutex);
        sending = owned->send;
      }
      // The slide is copied only while it is sent; the presenter's lock is taken with the state's
      // let go.
      std::optional<presenter::PresenterSnapshot> snapshot;
      if (sending) snapshot = presenter::presenter_snapshot(*presenter.lock());
      ndi_tick(*owned, snapshot ? &*snapshot : nullptr);
      period = owned->tick_period;
    }
    // The next tick is due a period after this one began, so its work and a late wake-up are
    // both taken off the wait and the rate holds on a busy machine; after a stall of more than a
    // second the grid starts again.
    grid += period;
    const auto now = Clock::now();
    if (now - grid > std::chrono::seconds(1)) grid = now;
    // With a 33 ms period, a 40 ms tick ends 7 ms late: nothing is slept, and the next wait is 7
    // ms shorter.
    if (now < grid) std::this_thread::sleep_until(grid);
  }
}

}  // namespace zx::broadcast::video
