/*
 * Tests the ffmpeg frame source against real ffmpeg processes, and the argument builders without
 * starting one. The source tests pull frames through drain(), which collects them until the end,
 * an error or a count limit, and then look at frame counts, levels or error text. Their inputs are
 * a speech file, sound generated by ffmpeg's lavfi device, inputs that cannot be opened and a FIFO
 * without a writer. Two tests also search /proc for the child, to kill it mid-stream or to see
 * that it is gone.
 */
#include "translation/ffmpeg_source.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/testing/speech_audio.h"
#include "core/testing/temp_data_dir.h"

namespace zx::translation {
namespace {

using namespace std::chrono_literals;

// A loaded machine may take seconds to start ffmpeg: only the no-data test waits briefly.
constexpr std::chrono::milliseconds kPatient = 120s;

// error stays empty both at a normal end and when the limit was reached; frames read before an
// error are kept.
struct Drained {
  std::vector<AudioFrame> frames;
  std::optional<AudioError> error;
};

Drained drain(FrameSource& source, std::size_t at_most = 1'000'000) {
  Drained out;
  // The limit is tested before each pull, so a drain that reaches it leaves the source open in
  // mid-stream, as the tests that kill ffmpeg or destroy the source need.
  while (out.frames.size() < at_most) {
    auto frame = source.next_frame();
    if (!frame) {
      out.error = frame.error();
      break;
    }
    if (!*frame) break;
    out.frames.push_back(**frame);
  }
  return out;
}

FfmpegInput lavfi(std::string graph) { return FfmpegInput{{"-f", "lavfi", "-i", std::move(graph)}}; }

TEST(FfmpegFrameSource, SpokenSentencesBecomeOneUtteranceEach) {
  testing::TempDataDir dir;
  const auto wav = dir / "tal.wav";
  testing::make_speech_wav(wav, {"Välkomna till gudstjänsten.", "Vi läser ur Johannesevangeliet.",
                                 "Gud är kärlek."});
  FfmpegFrameSource source(file_input(wav), kPatient);
  Drained drained = drain(source);
  ASSERT_FALSE(drained.error) << format_audio_error(*drained.error);
  // 200 frames of 20 ms are 4 seconds, a lower bound for three spoken sentences.
  ASSERT_GT(drained.frames.size(), 200u);

  VoiceSegmenter segmenter(clamp_engine_config(EngineConfig{}));
  std::vector<VoiceEvent> events;
  for (const AudioFrame& frame : drained.frames) segmenter.push_frame(frame, events);
  // What the segmenter still holds after the last frame goes behind the other events, which keeps
  // them in time order.
  auto rest = segmenter.flush_segmenter();
  events.insert(events.end(), rest.begin(), rest.end());
  std::vector<std::pair<std::uint64_t, std::uint64_t>> utterances;
  for (const VoiceEvent& e : events) {
    if (e.kind == VoiceEvent::Kind::Start) utterances.push_back({e.at_ms, 0});
    // back() needs a Start to have come before each End; otherwise the vector would be empty or
    // the wrong pair would be changed.
    if (e.kind == VoiceEvent::Kind::End) utterances.back().second = e.at_ms;
  }
  ASSERT_EQ(utterances.size(), 3u);
  for (std::size_t i = 1; i < utterances.size(); ++i) EXPECT_GT(utterances[i].first, utterances[i - 1].second);
  // Asking again after the end stays at the end.
  auto again = source.next_frame();
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
}

TEST(FfmpegFrameSource, GeneratedSoundAndSilence) {
  FfmpegFrameSource sine(lavfi("sine=frequency=440:sample_rate=16000:duration=1"), kPatient);
  Drained tone = drain(sine);
  ASSERT_FALSE(tone.error) << format_audio_error(*tone.error);
  // One second is 16000 samples, and 16000 / 320 = 50 frames with nothing left over.
  ASSERT_EQ(tone.frames.size(), 50u);
  // A sine's RMS is its amplitude divided by the square root of 2: 0.125 / 1.414 = 0.0884, or
  // about -21.1 dB.
  EXPECT_NEAR(frame_level_db(tone.frames[10]), -21.1, 1.0);  // lavfi's sine: amplitude 1/8

  FfmpegFrameSource quiet(FfmpegInput{{"-f", "lavfi", "-t", "0.51", "-i", "anullsrc=r=16000:cl=mono"}}, kPatient);
  Drained silence = drain(quiet);
  ASSERT_FALSE(silence.error);
  // 0.51 s is 8160 samples: 25 full frames take 8000, and the other 160 half fill the 26th.
  ASSERT_EQ(silence.frames.size(), 26u);  // the last one padded
  // Minus infinity needs every sample to be zero, so this also checks the padding of the last
  // frame.
  for (const AudioFrame& frame : silence.frames) EXPECT_EQ(frame_level_db(frame), -HUGE_VAL);
}

TEST(FfmpegFrameSource, FailuresCarryTheEndOfFfmpegsErrorOutput) {
  testing::TempDataDir dir;
  FfmpegFrameSource missing_file(file_input(dir / "saknas.wav"), kPatient);
  Drained file = drain(missing_file);
  ASSERT_TRUE(file.error);
  EXPECT_EQ(file.error->kind, AudioError::Kind::Ffmpeg);
  EXPECT_NE(file.error->text.find("No such file or directory"), std::string::npos) << file.error->text;
  EXPECT_EQ(format_audio_error(*file.error).rfind("ffmpeg: ", 0), 0u);

  // The name passes the check on characters, so the failure has to come from ffmpeg itself.
  auto device = alsa_device_input("hw:97");
  ASSERT_TRUE(device);
  FfmpegFrameSource missing_device(*device, kPatient);
  Drained capture = drain(missing_device);
  ASSERT_TRUE(capture.error);
  EXPECT_EQ(capture.error->kind, AudioError::Kind::Ffmpeg);
  EXPECT_NE(capture.error->text.find("hw:97"), std::string::npos) << capture.error->text;
}

TEST(FfmpegFrameSource, AnInputThatGivesNothingIsNoData) {
  testing::TempDataDir dir;
  const auto fifo = dir / "tyst.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);  // ffmpeg waits for a writer that never comes
  FfmpegFrameSource source(FfmpegInput{{"-f", "s16le", "-ar", "16000", "-ac", "1", "-i", "file:" + fifo.string()}},
                           300ms);
  Drained drained = drain(source);
  ASSERT_TRUE(drained.error);
  // The 300 ms limit is shown rounded up to a whole second.
  EXPECT_EQ(format_audio_error(*drained.error), "ingen ljuddata på 1 s");
}

// The ffmpeg children of this test process.
std::vector<int> ffmpeg_children() {
  std::vector<int> pids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Process directories in /proc have names made of digits only.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // The command name stands in parentheses and may itself hold spaces or ")", so the fields are
    // read from after the last one: the state, then the parent's id. A process that vanished
    // before the read gives an empty line and is skipped.
    const auto close = line.rfind(')');
    if (close == std::string::npos || line.find("(ffmpeg)") == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    std::istringstream rest(line.substr(close + 1));
    rest >> state >> ppid;
    // A killed child that nobody has waited for still has its /proc entry and is counted, so an
    // empty result means that ffmpeg was reaped too.
    if (ppid == ::getpid()) pids.push_back(std::stoi(name));
  }
  return pids;
}

TEST(FfmpegFrameSource, FfmpegKilledMidStreamIsAnError) {
  // "-re" paces the input at its natural speed and the sine has no duration, so ffmpeg is still
  // running when the signal is sent.
  FfmpegFrameSource source(FfmpegInput{{"-re", "-f", "lavfi", "-i", "sine=frequency=300:sample_rate=16000"}}, kPatient);
  Drained first = drain(source, 5);
  ASSERT_FALSE(first.error);
  ASSERT_EQ(first.frames.size(), 5u);
  const auto children = ffmpeg_children();
  ASSERT_EQ(children.size(), 1u);
  ::kill(children[0], SIGKILL);
  Drained rest = drain(source);
  ASSERT_TRUE(rest.error);
  // SIGKILL gives ffmpeg no chance to write an error, so the text falls back to the exit status:
  // 137 - 128 = 9.
  EXPECT_EQ(format_audio_error(*rest.error), "ffmpeg: stoppades av signal 9");
}

TEST(FfmpegFrameSource, DestroyingTheSourceStopsFfmpeg) {
  {
    FfmpegFrameSource source(FfmpegInput{{"-re", "-f", "lavfi", "-i", "sine=sample_rate=16000"}}, kPatient);
    ASSERT_EQ(drain(source, 2).frames.size(), 2u);
    EXPECT_EQ(ffmpeg_children().size(), 1u);
  }
  EXPECT_TRUE(ffmpeg_children().empty());
}

TEST(AlsaDeviceInput, RefusesUnsafeNames) {
  // One byte more than the longest name allowed.
  const std::string too_long(129, 'a');
  // The name with a NUL inside states its length, 3; as a plain literal it would end at "a" and be
  // accepted.
  const struct {
    std::string_view device;
    bool ok;
  } cases[] = {
      {"hw:X32", true}, {"plughw:CARD=X32,DEV=0", true}, {"default", true}, {"dsnoop:1.0@a_b-c", true},
      {"", false}, {"-i", false}, {"-", false}, {"hw:1 -y", false}, {"a;b", false}, {"a/b", false},
      {"$(x)", false}, {"hw:\n1", false}, {std::string_view("a\0b", 3), false}, {too_long, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.device));
    auto input = alsa_device_input(c.device);
    EXPECT_EQ(input.has_value(), c.ok);
    if (input) {
      EXPECT_EQ(input->args, (std::vector<std::string>{"-f", "alsa", "-i", std::string(c.device)}));
    } else {
      EXPECT_EQ(input.error().kind, AudioError::Kind::Device);
    }
  }
  EXPECT_EQ(format_audio_error(alsa_device_input("-y").error()), "ljudenhet: ogiltigt enhetsnamn «-y»");
}

TEST(BuildCaptureArgs, MonoSixteenKilohertzOnStandardOutput) {
  EXPECT_EQ(build_capture_args(*alsa_device_input("hw:X32")),
            (std::vector<std::string>{"-hide_banner", "-nostdin", "-loglevel", "error", "-f", "alsa", "-i", "hw:X32",
                                      "-ac", "1", "-ar", "16000", "-f", "s16le", "pipe:1"}));
  // The prefix keeps a file name that begins with "-" from looking like an option.
  EXPECT_EQ(file_input("-x.wav").args, (std::vector<std::string>{"-i", "file:-x.wav"}));
}

}  // namespace
}  // namespace zx::translation
