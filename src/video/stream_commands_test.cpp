/*
 * Checks the ffmpeg argument lists in two ways: by exact comparison with lists spelled out here,
 * and by running them in a real ffmpeg. The expected lists are assembled from shared pieces
 * (decoder, encoded, join, tee and the constants), so a change to a builder usually needs a change
 * to one piece. The run tests take the built lists, swap hardware and network ends for generated
 * sources, files or the null muxer, and judge the exit status, the files written or the number of
 * raw pictures read back. Those tests need an ffmpeg program with libx264, lavfi and SRT on the
 * machine.
 */
#include "video/stream_commands.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "core/child_process.h"
#include "core/temp_dir.h"
#include "video/test_support.h"

namespace zx::video {
namespace {

using Args = std::vector<std::string>;

// Positions matter here: decoder() removes the elements at 3 and 4, so a new option must go after
// "nobuffer" or that erase has to move with it.
const Args kDecoderHead = {"-hide_banner", "-loglevel",   "warning", "-fflags",          "nobuffer", "-flags",
                           "low_delay",    "-probesize", "32",      "-analyzeduration", "0"};

Args decoder(Args input, std::string fps) {
  Args args = kDecoderHead;
  // An SRT listener keeps ffmpeg's input buffer (without it the listener fails at its first packet).
  if (input.size() == 2 && input[1].starts_with("srt://")) args.erase(args.begin() + 3, args.begin() + 5);
  args.insert(args.end(), input.begin(), input.end());
  for (const char* a : {"-an", "-vf", "scale=1280:720:flags=fast_bilinear,format=bgra", "-r"}) args.emplace_back(a);
  args.push_back(fps);
  for (const char* a : {"-f", "rawvideo", "pipe:1"}) args.emplace_back(a);
  return args;
}

TEST(CameraDecoderArgs, OneListPerSource) {
  const struct {
    const char* name;
    CameraSource source;
    std::uint32_t fps;
    CapturePlatform platform;
    std::optional<Args> expected;
  } cases[] = {
      {"v4l2", CaptureDevice{"/dev/video0"}, 25, CapturePlatform::Other,
       decoder({"-f", "v4l2", "-framerate", "25", "-video_size", "1280x720", "-i", "/dev/video0"}, "25")},
      {"dshow keeps spaces in one argument", CaptureDevice{"DeckLink Mini Recorder"}, 30, CapturePlatform::Windows,
       decoder({"-f", "dshow", "-i", "video=DeckLink Mini Recorder"}, "30")},
      {"decklink", DeckLinkSdi{"DeckLink Mini Recorder"}, 30, CapturePlatform::Other,
       decoder({"-f", "decklink", "-i", "DeckLink Mini Recorder"}, "30")},
      {"srt listener", MobileSrtListener{9001}, 30, CapturePlatform::Other,
       decoder({"-i", "srt://0.0.0.0:9001?mode=listener"}, "30")},
      {"srt listener 65535", MobileSrtListener{65535}, 60, CapturePlatform::Other,
       decoder({"-i", "srt://0.0.0.0:65535?mode=listener"}, "60")},
      {"rtsp over tcp", MobileNetworkUrl{"rtsp://cam/1"}, 30, CapturePlatform::Other,
       decoder({"-rtsp_transport", "tcp", "-i", "rtsp://cam/1"}, "30")},
      {"rtsps over tcp", MobileNetworkUrl{"rtsps://cam/1"}, 30, CapturePlatform::Other,
       decoder({"-rtsp_transport", "tcp", "-i", "rtsps://cam/1"}, "30")},
      {"upper-case scheme is no rtsp", MobileNetworkUrl{"RTSP://cam/1"}, 30, CapturePlatform::Other,
       decoder({"-i", "RTSP://cam/1"}, "30")},
      {"srt address", MobileNetworkUrl{"srt://10.0.0.5:9000"}, 30, CapturePlatform::Other,
       decoder({"-i", "srt://10.0.0.5:9000"}, "30")},
      {"short address", MobileNetworkUrl{"rtsp:/"}, 30, CapturePlatform::Other, decoder({"-i", "rtsp:/"}, "30")},
      {"test picture", TestPattern{}, 30, CapturePlatform::Other, std::nullopt},
      {"web camera", MobileWebCamera{2}, 30, CapturePlatform::Other, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The slot has id 2 so that the id returned in the pair can be told from a default or an index
    // of 0.
    const auto got = camera_input_args(CameraSlot{2, "x", c.source, 0, false}, c.fps, c.platform);
    if (!c.expected) {
      EXPECT_FALSE(got);
      continue;
    }
    // ASSERT rather than EXPECT: the next lines dereference the optional, so the test has to stop
    // here when no list came back.
    ASSERT_TRUE(got);
    EXPECT_EQ(got->first, 2);
    EXPECT_EQ(got->second, *c.expected);
  }
}

// Counts the slots that yield a list. All three default slots do; turning one into the test
// picture takes the count to 2, since the compositor draws that one without a decoder.
TEST(CameraDecoderArgs, DefaultSlotsStartThreeDecoders) {
  auto slots = default_camera_slots();
  int count = 0;
  for (const auto& slot : slots) count += camera_input_args(slot, 30) ? 1 : 0;
  EXPECT_EQ(count, 3);
  slots[0].source = TestPattern{};
  count = 0;
  for (const auto& slot : slots) count += camera_input_args(slot, 30) ? 1 : 0;
  EXPECT_EQ(count, 2);
}

// Ends on "-framerate" without its value, so whatever is joined next must begin with the rate, as
// in {"30", "-i", "pipe:0"}. Everything up to that "-i" describes the raw input: a headerless
// stream says nothing of its format, size or rate. "-y" matters because standard input carries
// pictures and cannot answer an overwrite question.
const Args kEncoderHead = {"-hide_banner", "-nostats", "-loglevel", "level+info",  "-y",          "-use_wallclock_as_timestamps",
                           "1",            "-f",       "rawvideo", "-pix_fmt",    "bgra",
                           "-video_size",  "1280x720", "-framerate"};
// The second input when no sound device is set, which the filter graph refers to as [1:a]. It has
// no end of its own, a point runnable() has to deal with.
const Args kSilence = {"-f", "lavfi", "-i", "anullsrc=channel_layout=stereo:sample_rate=48000"};

// The shared encode arguments with the libx264 options. The same `g` goes to "-g" and
// "-keyint_min", and scene-cut keyframes are switched off, so keyframes come at a fixed distance:
// 30 pictures at 30 fps is one a second, which fits the one-second HLS segments in kHls.
Args encoded(std::string v, std::string a, std::string g = "30", std::string codec = "libx264") {
  Args args = {"-map", v, "-map", a, "-c:v", codec, "-preset", "veryfast", "-tune", "zerolatency", "-pix_fmt",
               "yuv420p", "-g", g, "-keyint_min", g, "-sc_threshold", "0", "-c:a", "aac", "-b:a", "160k", "-ar",
               "48000"};
  return args;
}

Args join(std::initializer_list<Args> parts) {
  Args out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The one encode's output: variable frame rate (the pictures' own stamps), headers for the MP4 and
// FLV, and the tee muxer with its list.
Args tee(std::string list) { return {"-fps_mode", "vfr", "-flags", "+global_header", "-f", "tee", std::move(list)}; }

// Starts with ";" because it is appended directly to the video chain in the same graph string. The
// delay is written once per stereo channel, and 200 is the default of EncoderPlan::audio_delay_ms.
const std::string kAudio = ";[1:a]adelay=200|200,aformat=sample_rates=48000:channel_layouts=stereo[aout]";
const std::string kRtmp = "[f=flv:onfail=ignore:use_fifo=1:fifo_options=drop_pkts_on_overflow=1]rtmp://a.example/live2/KEY";
const std::string kMp4 = "[f=mp4:onfail=ignore:flush_packets=1:movflags=+frag_keyframe+empty_moov+default_base_moof]/d/sandning/live.mp4";
// The global header flag in tee() keeps the codec headers out of the stream itself, while MPEG-TS
// receivers need them inside it. The dump_extra filter puts them back at each keyframe, so a
// viewer can start at any segment; kMulticast needs it for the same reason. The segment pattern
// uses the playlist's own folder.
const std::string kHls =
    "[f=hls:onfail=ignore:bsfs/v=dump_extra=freq=keyframe:hls_time=1:hls_list_size=8:hls_flags=delete_segments+omit_endlist+"
    "independent_segments:hls_segment_filename=/d/sandning/hls/seg%05d.ts]/d/sandning/hls/stream.m3u8";
const std::string kMulticast = "[f=mpegts:onfail=ignore:bsfs/v=dump_extra=freq=keyframe]udp://239.1.2.3:5004?pkt_size=1316";

// Sets only the chosen outputs and leaves the rest at the EncoderPlan defaults: libx264,
// 1920x1080, 30 fps, 200 ms sound delay and no sound device. The addresses and paths must agree
// with kRtmp, kMp4, kHls and kMulticast.
EncoderPlan plan_with(bool rtmp, bool mp4, bool hls, bool multicast, bool sdi) {
  EncoderPlan plan;
  if (rtmp) plan.rtmp_url = "rtmp://a.example/live2/KEY";
  if (mp4) plan.mp4_path = "/d/sandning/live.mp4";
  if (hls) plan.hls_playlist = "/d/sandning/hls/stream.m3u8";
  if (multicast) plan.multicast = "udp://239.1.2.3:5004";
  if (sdi) plan.sdi_device = "DeckLink Mini Monitor";
  return plan;
}

// Pins how the graph depends on the outputs. With either the tee or SDI alone the scaled picture
// is labelled [vout] and used once. With both, a filter output can feed only one consumer, so
// split=2 makes [v0] for the encode and [v1] for DeckLink. Several tee outputs need no split,
// since they share one encode; the order in the list stays RTMP, MP4, HLS, multicast.
TEST(EncoderArgs, PinnedLists) {
  // Left without an output label, so that a case can append either "[vout]" or the split.
  const std::string scale = "[0:v]scale=1920:1080:flags=fast_bilinear,format=yuv420p";
  const Args sdi = {"-map", "[v1]", "-pix_fmt", "uyvy422", "-f", "decklink", "DeckLink Mini Monitor"};
  const struct {
    const char* name;
    EncoderPlan plan;
    Args expected;
  } cases[] = {
      {"mp4 only", plan_with(false, true, false, false, false),
       join({kEncoderHead, {"30", "-i", "pipe:0"}, kSilence, {"-filter_complex", scale + "[vout]" + kAudio},
             encoded("[vout]", "[aout]"), tee(kMp4)})},
      {"rtmp only", plan_with(true, false, false, false, false),
       join({kEncoderHead, {"30", "-i", "pipe:0"}, kSilence, {"-filter_complex", scale + "[vout]" + kAudio},
             encoded("[vout]", "[aout]"), tee(kRtmp)})},
      {"hls only", plan_with(false, false, true, false, false),
       join({kEncoderHead, {"30", "-i", "pipe:0"}, kSilence, {"-filter_complex", scale + "[vout]" + kAudio},
             encoded("[vout]", "[aout]"), tee(kHls)})},
      {"multicast only", plan_with(false, false, false, true, false),
       join({kEncoderHead, {"30", "-i", "pipe:0"}, kSilence, {"-filter_complex", scale + "[vout]" + kAudio},
             encoded("[vout]", "[aout]"), tee(kMulticast)})},
      {"sdi only has no sound at all", plan_with(false, false, false, false, true),
       join({kEncoderHead, {"30", "-i", "pipe:0"}, {"-filter_complex", scale + "[vout]"},
             {"-map", "[vout]", "-pix_fmt", "uyvy422", "-f", "decklink", "DeckLink Mini Monitor"}})},
      {"rtmp and sdi", plan_with(true, false, false, false, true),
       join({kEncoderHead, {"30", "-i", "pipe:0"}, kSilence,
             {"-filter_complex", scale + ",split=2[v0][v1]" + kAudio}, encoded("[v0]", "[aout]"), tee(kRtmp), sdi})},
      {"hls and multicast", plan_with(false, false, true, true, false),
       join({kEncoderHead, {"30", "-i", "pipe:0"}, kSilence, {"-filter_complex", scale + "[vout]" + kAudio},
             encoded("[vout]", "[aout]"), tee(kHls + "|" + kMulticast)})},
      {"all five", plan_with(true, true, true, true, true),
       join({kEncoderHead, {"30", "-i", "pipe:0"}, kSilence,
             {"-filter_complex", scale + ",split=2[v0][v1]" + kAudio}, encoded("[v0]", "[aout]"),
             tee(kRtmp + "|" + kMp4 + "|" + kHls + "|" + kMulticast), sdi})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(build_encoder_args(c.plan), c.expected);
  }
}

// Every output of the tee, whichever a plan has, is dropped alone when it fails (a refused
// stream, a full disk), so it never ends the encoder and takes the others with it.
TEST(EncoderArgs, EveryTeeOutputFailsAlone) {
  // SDI is left out because it is a separate ffmpeg output and not part of the tee list, hence
  // four entries.
  const EncoderPlan every = plan_with(true, true, true, true, false);
  const auto slaves = tee_slaves(every);
  ASSERT_EQ(slaves.size(), 4u);
  for (const auto& slave : slaves) {
    SCOPED_TRACE(slave);
    // Takes the option block without its closing bracket. Cutting at the first "]" works because
    // none of the names in this plan contains one.
    const std::string options = slave.substr(0, slave.find(']'));
    EXPECT_TRUE(options.starts_with("[f=")) << options;
    // The colons on both sides make this match a whole option and not part of another; the one
    // added at the end lets it match in last place too.
    EXPECT_NE((options + ":").find(":onfail=ignore:"), std::string::npos) << options;
  }
}

// Through the relay the stream server is still told the address it was given (its tcUrl).
TEST(EncoderArgs, ARelayedStreamTellsTheServerItsOwnAddress) {
  // The address connected to and the one announced differ here. The announced one sits inside the
  // option block, where ":" separates options, so both its colons get a backslash; the colons
  // after "]" stay plain. Only one level of escaping shows, because tee_slaves() returns entries
  // before they are escaped for the list.
  EncoderPlan plan = plan_with(true, false, false, false, false);
  plan.rtmp_url = "rtmp://127.0.0.1:5000/live/k";
  plan.rtmp_tc_url = "rtmp://a.example:1935/live";
  EXPECT_EQ(tee_slaves(plan).at(0),
            "[f=flv:onfail=ignore:use_fifo=1:fifo_options=drop_pkts_on_overflow=1:rtmp_tcurl=rtmp\\://"
            "a.example\\:1935/live]rtmp://127.0.0.1:5000/live/k");
}

// Names from the data folder and the stream address reach ffmpeg as they are: the tee list's
// separators and escapes in them are escaped (the option value once more, as ffmpeg takes it
// apart twice).
TEST(EncoderArgs, TeeNamesAreEscaped) {
  // Follows two levels of escaping. In the HLS folder "h:i]", escape_tee_value first gives
  // "h\:i\]" for the segment option, then escape_tee_slave doubles each backslash. The playlist
  // name after the bracket passes only the second step, which leaves ":" and "]" alone. In the MP4
  // path that step escapes the space, the quote, the bar and the backslash. The "|" between
  // outputs is added afterwards and stays bare.
  EncoderPlan plan = plan_with(true, true, true, false, false);
  plan.rtmp_url = "rtmp://a.example/li've|x";
  plan.mp4_path = "/d/a b'c|d:e]f\\g/live.mp4";
  plan.hls_playlist = "/d/h:i]/stream.m3u8";
  const Args args = build_encoder_args(plan);
  // Without SDI the tee list is the last argument.
  EXPECT_EQ(args.back(),
            "[f=flv:onfail=ignore:use_fifo=1:fifo_options=drop_pkts_on_overflow=1]rtmp://a.example/li\\'ve\\|x|"
            "[f=mp4:onfail=ignore:flush_packets=1:movflags=+frag_keyframe+empty_moov+default_base_moof]/d/a\\ b\\'c\\|d:e]f\\\\g/live.mp4|"
            "[f=hls:onfail=ignore:bsfs/v=dump_extra=freq=keyframe:hls_time=1:hls_list_size=8:hls_flags=delete_segments+"
            "omit_endlist+independent_segments:hls_segment_filename=/d/h\\\\:i\\\\]/seg%05d.ts]"
            "/d/h:i]/stream.m3u8");
}

// Covers the values that vary. A delay of 0 still produces "adelay=0|0", so the filter chain keeps
// its shape. A sound device replaces kSilence as the second input, which keeps [1:a] valid.
TEST(EncoderArgs, SoundDeviceRateDelaySizeAndEncoders) {
  EncoderPlan plan = plan_with(false, true, false, false, false);
  plan.audio_device = "hw:CARD=XUSB,DEV=0";
  plan.audio_delay_ms = 0;
  plan.fps = 25;
  plan.width = 1280;
  plan.height = 720;
  EXPECT_EQ(build_encoder_args(plan),
            join({kEncoderHead, {"25", "-i", "pipe:0", "-f", "alsa", "-i", "hw:CARD=XUSB,DEV=0"},
                  {"-filter_complex",
                   "[0:v]scale=1280:720:flags=fast_bilinear,format=yuv420p[vout];[1:a]adelay=0|0,"
                   "aformat=sample_rates=48000:channel_layouts=stereo[aout]"},
                  encoded("[vout]", "[aout]", "25"), tee(kMp4)}));

  const struct {
    std::uint32_t fps;
    const char* g;
  } rates[] = {{0, "1"}, {1, "1"}, {60, "60"}, {75, "60"}};
  // The keyframe distance follows the rate but is held within 1 to 60: a rate of 0 gives 1, and 75
  // gives 60.
  for (const auto& r : rates) {
    Args args;
    encoder_output_args(args, "libx264", r.fps, "[v]", "[a]");
    EXPECT_EQ(args, encoded("[v]", "[a]", r.g)) << r.fps;
  }
  const struct {
    const char* encoder;
    Args own;
  } encoders[] = {
      {"h264_nvenc", {"-preset", "p4", "-tune", "ll", "-pix_fmt", "yuv420p"}},
      {"h264_qsv", {"-preset", "veryfast", "-pix_fmt", "nv12"}},
      {"h264_amf", {"-quality", "speed", "-pix_fmt", "yuv420p"}},
  };
  // Only the options between the codec name and "-g" depend on the encoder. QSV is given nv12 and
  // the others yuv420p, and neither QSV nor AMF gets a "-tune".
  for (const auto& e : encoders) {
    Args args;
    encoder_output_args(args, e.encoder, 30, "[v]", "[a]");
    EXPECT_EQ(args, join({{"-map", "[v]", "-map", "[a]", "-c:v", e.encoder}, e.own,
                          {"-g", "30", "-keyint_min", "30", "-sc_threshold", "0", "-c:a", "aac", "-b:a", "160k", "-ar",
                           "48000"}}));
  }
}

// --- The lists run by Debian's ffmpeg --------------------------------------------------------

constexpr std::size_t kFrameBytes = 1280 * 720 * 4;

// A status of -1 also stands for a child that could not be started; `errors` then holds the reason
// instead of ffmpeg's log.
struct Outcome {
  int status = -1;
  std::string errors;
};

// Returns at end of file or on a read error, so it blocks until the writing end of the pipe has
// been closed.
std::string read_all(int fd) {
  std::string out;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

// Feeds `frames` grey pictures on standard input, then waits for the end.
Outcome run_encoder(const Args& args, int frames) {
  auto child = ChildProcess::spawn("ffmpeg", args, {.pipe_stdin = true, .pipe_stderr = true});
  if (!child) return {-1, "spawn failed"};
  // Drained on a second thread while the pictures are written. If nobody read it, a full error
  // pipe would stop ffmpeg, which would then stop reading pictures, and the write below would
  // never return.
  auto errors = std::async(std::launch::async, [fd = child->stderr_fd()] { return read_all(fd); });
  // The same byte in all four channels gives B = G = R = 96, a grey.
  const std::string frame(kFrameBytes, '\x60');
  for (int i = 0; i < frames; ++i) {
    // A picture of 3,686,400 bytes is far larger than a pipe usually holds, so one write may take
    // only part of it; `done` carries the position on to the next write.
    std::size_t done = 0;
    while (done < frame.size()) {
      const ssize_t n = ::write(child->stdin_fd(), frame.data() + done, frame.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
  }
  // End of file on the raw input is what tells ffmpeg to finish its files, so this must come
  // before wait().
  child->close_stdin();
  Outcome outcome;
  outcome.status = child->wait();
  outcome.errors = errors.get();
  return outcome;
}

// What is not here is swapped: the sound device for a lavfi tone, RTMP for an FLV file, DeckLink
// for the null muxer. The endless sound source gets an input length, so ffmpeg ends with the pictures.
Args runnable(Args args, const std::filesystem::path& dir) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    // Relies on the order "-f", "alsa", "-i", device: the device is three places after "-f".
    if (args[i] == "-f" && args[i + 1] == "alsa") {
      args[i + 1] = "lavfi";
      args[i + 3] = "sine=frequency=440:sample_rate=48000";
    }
    // The length goes in front of "-f" so that it limits this input and not an output. Stepping
    // `i` by 2 lands on the shifted "-f"; without that the loop would meet the same "-f" again and
    // insert without end.
    if (args[i] == "-f" && (args[i + 1] == "alsa" || args[i + 1] == "lavfi")) {
      args.insert(args.begin() + static_cast<std::ptrdiff_t>(i), {"-t", "0.5"});
      i += 2;
    }
    // The marker must be the address the running test puts in its plans. It contains nothing the
    // tee list escapes, so it can be found in the finished, escaped argument.
    if (args[i] == "tee") {
      std::string& list = args[i + 1];
      const std::string rtmp = "rtmp://unused";
      if (const auto at = list.find(rtmp); at != std::string::npos) list.replace(at, rtmp.size(), (dir / "rtmp.flv").string());
    }
    // Here "decklink" is the value of "-f" and the next argument is the device, so format and
    // target are replaced together.
    if (args[i] == "decklink") {
      args[i] = "null";
      args[i + 1] = "-";
    }
  }
  return args;
}

// Runs each kind of plan to the end, so a graph, option or escape that ffmpeg refuses shows up
// even if the pinned text agrees with the builder. Every plan must exit with status 0 and leave
// its MP4, playlist, first segment and FLV where the plan says.
TEST(EncoderArgs, EveryPlanRunsInFfmpeg) {
  auto made = make_temp_dir("zx-encoder-");
  ASSERT_TRUE(made);
  const TempDir dir(*made);
  const auto root = dir.path();
  std::filesystem::create_directories(root / "hls");
  struct Case {
    const char* name;
    EncoderPlan plan;
  };
  std::vector<Case> cases = {
      {"rtmp", plan_with(true, false, false, false, false)},
      {"mp4", plan_with(false, true, false, false, false)},
      {"hls", plan_with(false, false, true, false, false)},
      {"multicast", plan_with(false, false, false, true, false)},
      {"sdi", plan_with(false, false, false, false, true)},
      {"all five", plan_with(true, true, true, true, true)},
  };
  EncoderPlan device = plan_with(false, true, false, false, false);
  device.audio_device = "hw:0";
  cases.push_back({"device sound", device});
  // A data folder whose name holds the tee list's own signs.
  const auto odd = root / "a b'c|d:e]f\\g[h=i";
  std::filesystem::create_directories(odd / "hls");
  cases.push_back({"odd folder", plan_with(false, true, true, false, false)});
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the case named "odd folder" writes into the oddly named directory, so the name in the
    // list and in this comparison must stay the same.
    const auto folder = std::string(c.name) == "odd folder" ? odd : root;
    if (c.plan.rtmp_url) c.plan.rtmp_url = "rtmp://unused";
    // Named after the case, so the size check below looks at this case's own file and not at one
    // left by an earlier case.
    if (c.plan.mp4_path) c.plan.mp4_path = folder / (std::string(c.name) + ".mp4");
    if (c.plan.hls_playlist) c.plan.hls_playlist = folder / "hls" / "stream.m3u8";
    // Only the output shrinks, to make the encode cheaper; the raw input stays 1280x720, as
    // run_encoder() writes it.
    c.plan.width = 640;
    c.plan.height = 360;
    const Outcome outcome = run_encoder(runnable(build_encoder_args(c.plan), root), 10);
    EXPECT_EQ(outcome.status, 0) << outcome.errors;
    if (c.plan.mp4_path) { EXPECT_GT(std::filesystem::file_size(*c.plan.mp4_path), 0u); }
    if (c.plan.hls_playlist) {
      EXPECT_TRUE(std::filesystem::exists(*c.plan.hls_playlist));
      EXPECT_TRUE(std::filesystem::exists(folder / "hls" / "seg00000.ts"));
    }
    // Looked up in `root` and not `folder`, since runnable() was given `root` for the FLV file.
    if (c.plan.rtmp_url) { EXPECT_GT(std::filesystem::file_size(root / "rtmp.flv"), 0u); }
  }
}

// Reads whole pictures from the decoder until `wanted` arrived, its output ended, or nothing came
// for `idle_ms` (a bound on waiting for a peer, not a measurement).
std::size_t count_frames(int fd, std::size_t wanted, int idle_ms = 60000) {
  std::size_t bytes = 0;
  std::vector<char> buffer(1 << 20);
  // One read adds at most 1 MiB, less than a picture, so the count can never go past `wanted`.
  while (bytes < wanted * kFrameBytes) {
    pollfd p{fd, POLLIN, 0};
    // Zero means the idle time ran out and a negative value an error; both end the count with what
    // has arrived. The time starts afresh with each read, so it limits a pause and not the whole
    // run.
    if (::poll(&p, 1, idle_ms) <= 0) break;
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n <= 0) break;
    bytes += static_cast<std::size_t>(n);
  }
  // Integer division drops an unfinished last picture.
  return bytes / kFrameBytes;
}

// True when something has bound UDP `port` (an SRT listener is ready).
bool udp_port_bound(std::uint16_t port) {
  // The kernel tables list ports as four upper-case hex digits: 9001 is looked for as ":2329 ".
  char hex[8];
  std::snprintf(hex, sizeof hex, ":%04X ", port);
  // Both tables are searched because a socket bound through IPv6 is listed only in the second.
  for (const char* table : {"/proc/net/udp", "/proc/net/udp6"}) {
    std::ifstream in(table);
    for (std::string line; std::getline(in, line);) {
      // "  sl  local_address rem_address ...": the local address is the second field.
      std::istringstream fields(line);
      std::string slot, local;
      fields >> slot >> local;
      if ((local + " ").ends_with(hex)) return true;
    }
  }
  return false;
}

// Waits until the listening side has bound UDP `port`, for at most 20 s: a started ffmpeg takes a
// second or more to get there on a busy machine.
bool wait_until_udp_bound(std::uint16_t port) {
  return testing::eventually([port] { return udp_port_bound(port); }, std::chrono::seconds(20));
}

// "-re" sends at the pace of real time, as a camera would. A keyframe every 30 pictures at 30 fps
// means a receiver that joins late waits about a second for one, well within the eight seconds
// sent.
Args test_source_sender(const std::string& target) {
  return {"-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=30", "-t", "8",
          "-c:v", "libx264", "-preset", "ultrafast", "-g", "30", "-f", "mpegts", target};
}

TEST(CameraDecoderArgs, DecodersGiveWholePicturesInFfmpeg) {
  // Devices that are not here: the capture and DeckLink inputs become a lavfi test source, the
  // rest of the list as built.
  for (CameraSource source : {CameraSource{CaptureDevice{"/dev/video0"}}, CameraSource{DeckLinkSdi{"DeckLink"}}}) {
    // Uses the default platform, so the capture case yields a "v4l2" input on Linux, the name
    // searched for below.
    auto args = camera_input_args(CameraSlot{1, "a", source, 0, false}, 30)->second;
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
      if (args[i] == "-f" && (args[i + 1] == "v4l2" || args[i + 1] == "decklink")) {
        // Everything from "-f" through the argument after "-i" goes, device options included. The
        // replacement differs from the wanted output on purpose, 640x480 at 25, so the list's own
        // scale and "-r" must turn it into 1280x720 at 30.
        const auto input = std::find(args.begin() + static_cast<std::ptrdiff_t>(i), args.end(), "-i");
        args.erase(args.begin() + static_cast<std::ptrdiff_t>(i), input + 2);
        args.insert(args.begin() + static_cast<std::ptrdiff_t>(i),
                    {"-f", "lavfi", "-t", "1", "-i", "testsrc2=size=640x480:rate=25"});
        break;
      }
    }
    auto child = ChildProcess::spawn("ffmpeg", args, {.pipe_stdout = true});
    ASSERT_TRUE(child);
    // Asking for 1000 pictures, far more than one second holds, makes the count run to the end of
    // the output. The margin of one allows for rounding when 25 fps becomes 30.
    EXPECT_NEAR(static_cast<double>(count_frames(child->stdout_fd(), 1000)), 30.0, 1.0);  // one second at 30
    EXPECT_EQ(child->wait(), 0);
  }

  // An SRT listener camera and an SRT address camera, each fed by a sending ffmpeg. A decoder may
  // give up on a stream that began between keyframes: each try starts both sides afresh, until one
  // gives ten whole pictures.
  for (bool listener : {true, false}) {
    SCOPED_TRACE(listener ? "srt listener" : "srt address");
    std::size_t frames = 0;
    for (int attempt = 0; attempt < 10 && frames < 10; ++attempt) {
      // A new port for each attempt, so a try does not depend on the previous one's port being
      // free again.
      const std::uint16_t port = testing::free_port(SOCK_DGRAM);  // SRT runs over UDP
      const std::string at = "srt://127.0.0.1:" + std::to_string(port);
      // SRT needs one caller and one listener: the sender's mode below is the opposite of the
      // decoder's.
      const CameraSource source =
          listener ? CameraSource{MobileSrtListener{port}} : CameraSource{MobileNetworkUrl{at + "?mode=caller"}};
      const auto args = camera_input_args(CameraSlot{2, "b", source, 0, false}, 30)->second;
      const auto sender_args = test_source_sender(at + (listener ? "?mode=caller" : "?mode=listener"));
      // Optionals let the two branches start the processes in opposite orders while both live
      // until the end of the attempt. This `decoder` hides the helper function of the same name.
      std::optional<ChildProcess> decoder, sender;
      // The caller starts once the listening side has bound its port.
      if (listener) {
        decoder.emplace(*ChildProcess::spawn("ffmpeg", args, {.pipe_stdout = true}));
        wait_until_udp_bound(port);
        sender.emplace(*ChildProcess::spawn("ffmpeg", sender_args));
      } else {
        sender.emplace(*ChildProcess::spawn("ffmpeg", sender_args));
        wait_until_udp_bound(port);
        decoder.emplace(*ChildProcess::spawn("ffmpeg", args, {.pipe_stdout = true}));
      }
      // Fifteen seconds without data ends a failed attempt early instead of after the default
      // sixty.
      frames = count_frames(decoder->stdout_fd(), 10, 15000);
    }
    EXPECT_GE(frames, 10u);
  }
}

}  // namespace
}  // namespace zx::video
