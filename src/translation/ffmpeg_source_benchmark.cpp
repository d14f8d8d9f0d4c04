// An hour of 16 kHz speech-like audio read from a WAV file through ffmpeg and cut into
// utterances, as the speech thread does it with a capture device. "child_cpu_s" is ffmpeg's CPU
// time; the benchmark's own CPU time is the reading, the level and the segmenter.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "translation/demo_speech.h"
#include "translation/ffmpeg_source.h"
#include "translation/voice_segmenter.h"

namespace {

using namespace zx::translation;

// Writes the low byte first whatever the host's byte order, as WAV requires: 16000 (0x3E80)
// becomes 80 3E 00 00.
void put_u32(std::ofstream& out, std::uint32_t v) {
  const char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
  out.write(b, 4);
}
void put_u16(std::ofstream& out, std::uint16_t v) {
  const char b[2] = {char(v), char(v >> 8)};
  out.write(b, 2);
}

// A 16 kHz mono 16-bit WAV of the demo signal sixty times over (about 115 MB).
std::filesystem::path hour_wav(const std::filesystem::path& dir) {
  const auto file = dir / "timme.wav";
  const std::vector<std::int16_t> minute = synthesize_demo_speech();
  // Two bytes a sample, sixty copies: a minute of 960000 samples gives 115200000, which fits in 32
  // bits.
  const std::uint32_t data_bytes = static_cast<std::uint32_t>(minute.size() * 2 * 60);
  std::ofstream out(file, std::ios::binary);
  out.write("RIFF", 4);
  // The RIFF size counts what follows this field: 36 more header bytes and the samples.
  put_u32(out, 36 + data_bytes);
  out.write("WAVEfmt ", 8);
  // The format chunk: 16 bytes long, PCM, one channel, the sample rate, bytes a second, 2 bytes
  // for each sample frame, 16 bits a sample.
  put_u32(out, 16);
  put_u16(out, 1);
  put_u16(out, 1);
  put_u32(out, kSampleRate);
  put_u32(out, kSampleRate * 2);
  put_u16(out, 2);
  put_u16(out, 16);
  out.write("data", 4);
  put_u32(out, data_bytes);
  std::string bytes;
  for (std::int16_t s : minute) {
    bytes.push_back(static_cast<char>(s & 0xFF));
    bytes.push_back(static_cast<char>((s >> 8) & 0xFF));
  }
  for (int m = 0; m < 60; ++m) out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return file;
}

double child_cpu_seconds() {
  // RUSAGE_CHILDREN counts only children that have ended and been waited for, so a running ffmpeg
  // adds nothing yet.
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void BM_SegmentHourThroughFfmpeg(benchmark::State& state) {
  // mkdtemp replaces the X characters in place, so the template must be a writable string.
  std::string pattern = (std::filesystem::temp_directory_path() / "zx-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  const std::filesystem::path dir = pattern;
  const auto wav = hour_wav(dir);
  std::uint64_t frames = 0;
  std::uint64_t utterances = 0;
  double child_cpu = 0;
  for (auto _ : state) {
    const double before = child_cpu_seconds();
    FfmpegFrameSource source(file_input(wav));
    VoiceSegmenter segmenter(clamp_engine_config(EngineConfig{}));
    std::vector<VoiceEvent> events;
    frames = utterances = 0;
    float level = 0;
    for (;;) {
      auto frame = source.next_frame();
      if (!frame) {
        // The break leaves only the frame loop; the temporary directory is still removed at the
        // end.
        state.SkipWithError(format_audio_error(frame.error()).c_str());
        break;
      }
      if (!*frame) break;
      ++frames;
      level = static_cast<float>(frame_level_db(**frame));
      events.clear();
      segmenter.push_frame(**frame, events);
      for (const VoiceEvent& e : events) utterances += e.kind == VoiceEvent::Kind::End;
    }
    // Keeps the compiler from dropping the level computation, whose result is not used otherwise.
    benchmark::DoNotOptimize(level);
    // The source reaps ffmpeg before it reports the end, so its time is already included here. The
    // subtraction leaves out children that ended before this iteration.
    child_cpu = child_cpu_seconds() - before;
  }
  state.counters["frames"] = static_cast<double>(frames);
  state.counters["utterances"] = static_cast<double>(utterances);
  state.counters["child_cpu_s"] = child_cpu;
  std::filesystem::remove_all(dir);
}
// One pass over the hour is long enough to measure, and wall-clock time also covers the waits for
// ffmpeg.
BENCHMARK(BM_SegmentHourThroughFfmpeg)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
