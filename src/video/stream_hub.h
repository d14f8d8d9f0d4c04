#pragma once
// The stream hub: the shared handle of the broadcast engine. Its configuration and run state sit
// behind one lock; the camera on air, the camera delay queues, the latest web-camera pictures and
// the latest program picture are shared beside it, each with its own lock or as an atomic, so the
// compositor and the picture handlers never wait for a start or a configuration.
//
//   StreamHub hub = create_stream_hub(data_dir);        // probes ffmpeg once
//   StreamHub copy = hub;                               // one more counted copy (clone_stream_hub)
//   attach_stream_presenter(hub, presenter);
//
// Every copy shares all parts. Copies are counted explicitly: releasing the last one ends a running
// broadcast (its processes are killed and reaped).
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/shared.h"
#include "presenter/presenter.h"
#include "video/ffmpeg_probe.h"
#include "video/sources.h"
#include "video/stream_process.h"

namespace zx::video {

// 1280x720, four bytes a pixel (blue, green, red, alpha).
inline constexpr std::uint32_t kProgramWidth = 1280;
inline constexpr std::uint32_t kProgramHeight = 720;
inline constexpr std::size_t kProgramFrameBytes = std::size_t{kProgramWidth} * kProgramHeight * 4;

struct TimedFrame {
  std::chrono::steady_clock::time_point at;
  std::vector<std::uint8_t> pixels;
};

// One camera's pictures on their way to the compositor, held back by the camera's delay.
struct CameraFrameQueue {
  std::mutex mutex;
  std::deque<TimedFrame> frames;
  std::atomic<std::uint32_t> video_delay_ms{0};
};
// Index = camera number - 1.
using CameraQueues = std::array<CameraFrameQueue, 3>;

// The latest picture a browser posted for one web-camera number (1280x720 BGRA), or none.
struct WebFrame {
  std::mutex mutex;
  std::optional<std::vector<std::uint8_t>> pixels;
};
using WebFrames = std::array<WebFrame, 3>;

// The latest program picture (1280x720 BGRA, or empty before the first broadcast) and its BMP,
// made once per picture however many screens ask for it.
struct ProgramPreview {
  std::mutex mutex;
  std::vector<std::uint8_t> pixels;
  std::uint64_t generation = 0;  // counts the pictures stored
  std::shared_ptr<const std::string> bmp;
  std::uint64_t bmp_generation = ~std::uint64_t{0};
  std::uint64_t encodings = 0;  // BMPs made so far (the black square included)
  std::mutex encode_mutex;      // held by the one screen that is making the BMP; never inside `mutex`
};

// The settings a broadcast start reads (stream_plan.h), copied out of the state under its lock.
struct StreamSettings {
  std::string encoders;  // what `ffmpeg -hide_banner -encoders` printed; empty when unusable
  std::vector<CameraSlot> cameras = default_camera_slots();
  std::string encoder = "libx264";  // as configured
  AudioSource audio = Silent{};
  std::optional<std::string> sdi_output;
  std::optional<std::string> multicast;
  std::uint32_t audio_delay_ms = 200;
  std::uint32_t width = 1920;
  std::uint32_t height = 1080;
  std::uint32_t fps = 30;
  bool backup = true;
  bool hls = true;
  std::optional<std::filesystem::path> data_dir;
};

struct StreamState : StreamSettings {
  std::optional<StreamRun> current_run;
  std::string encoder_active = "libx264";
  std::string log;
  std::optional<std::string> file;
  std::optional<std::string> error;
  // What the last start had to leave out (a sound device that is not there, an SDI output this
  // ffmpeg cannot drive); shown as the status's hint.
  std::string start_note;
  bool audio_on_air = false;  // the running broadcast carries sound (its device opened)
  // The last run's pictures, kept after it ended.
  std::uint64_t frames = 0;
  std::uint64_t frames_dropped = 0;
  std::optional<Shared<presenter::Presenter>> presenter;
  bool ffmpeg = false;
  // The probe of ffmpeg has not answered yet: `ffmpeg` and `encoders` are not known.
  bool ffmpeg_checking = false;
  bool ffmpeg_slow = false;  // its probe is past its short bound, still waited for
  bool ffmpeg_hung = false;  // its probe gave nothing within its long bound (renewed in the background)
  bool running = false;
};

// What the start-up probe of ffmpeg found. `slow` without `usable` or `hung`: no answer yet, the
// probe is past its short bound and still waited for.
struct FfmpegProbe {
  bool usable = false;
  std::string encoders;
  bool hung = false;  // it gave nothing within the probe's long bound and was killed
  bool slow = false;
};

// Runs `program -hide_banner -encoders` (found on PATH) and judges it: usable when the output
// names libx264 or mpeg4, or the program exited with 0. A program that cannot start is unusable;
// one past the short bound is slow (`on_slow` runs) and waited for; one that then gives nothing
// for the long bound is killed and counts as hung.
FfmpegProbe probe_ffmpeg(const std::string& program = "ffmpeg", const FfmpegProbeBounds& bounds = {},
                         const std::function<void()>& on_slow = {});
// The probe of the program's ffmpeg, run once per process (the stream hub and the program
// encoder share it). begin_ffmpeg_probe starts it on a thread of its own ("ffmpeg-probe") and
// returns at once, so the live start-up serves while ffmpeg is asked; shared_ffmpeg_probe waits
// for the answer (asking ffmpeg itself when nobody has begun; every probe ends within its bounds);
// ffmpeg_probe_answer gives it without waiting (none while the first probe runs or before it is
// begun). A probe past its short bound is told to every holder as slow (`FfmpegProbe::slow`) and
// still waited for. An answer that finds ffmpeg missing or hung is renewed on the probe's thread
// every kFfmpegProbeRenewal until ffmpeg answers.
void begin_ffmpeg_probe();
FfmpegProbe shared_ffmpeg_probe();
// The answer when it comes within `wait`; none when it has not (a start goes ahead without it).
std::optional<FfmpegProbe> ffmpeg_probe_within(std::chrono::milliseconds wait);
std::optional<FfmpegProbe> ffmpeg_probe_answer();
// Whether the probe has begun and not yet answered.
bool ffmpeg_probe_running();
// Runs `apply` with the probe's answer: now when there is one, else on the probe's thread when
// it comes, before shared_ffmpeg_probe returns to anyone; and again with every renewed answer.
// While the first probe runs and is slow, `apply` is told that too (an answer with `slow`).
void when_ffmpeg_probed(std::function<void(const FfmpegProbe&)> apply);

class StreamHub {
 public:
  Shared<StreamState> state;
  std::shared_ptr<std::atomic<std::size_t>> active_camera;
  std::shared_ptr<CameraQueues> queues;
  std::shared_ptr<WebFrames> web_frames;
  std::shared_ptr<ProgramPreview> preview;
  std::shared_ptr<std::atomic<std::size_t>> copies;
  // Held by a start through its whole launch (the state's lock only for the check before it and
  // the record after it), by a configuration, and by whoever takes the run from the state (a
  // stop, an encoder's death): a second start waits for the first and finds it running, a
  // configuration or stop during a launch acts on what it launched. Taken before the state's
  // lock, never inside it.
  std::shared_ptr<std::mutex> launch;

  // A new hub from the probe's result, the default cameras and the data folder; one copy.
  StreamHub(std::optional<std::filesystem::path> data_dir, FfmpegProbe probe);
  // A new hub without a data folder and without a usable ffmpeg.
  StreamHub() : StreamHub(std::nullopt, FfmpegProbe{}) {}
  // A counted copy sharing every part.
  StreamHub(const StreamHub& other);
  StreamHub& operator=(const StreamHub& other);
  // Moves the counted copy; the moved-from handle holds nothing.
  StreamHub(StreamHub&& other) noexcept;
  StreamHub& operator=(StreamHub&& other) noexcept;
  // Releases this copy; the last one ends a running broadcast.
  ~StreamHub();

 private:
  void release();
};

// Probes `ffmpeg` (blocking until it has ended; once per process) and builds the hub.
StreamHub create_stream_hub(std::optional<std::filesystem::path> data_dir);
StreamHub clone_stream_hub(const StreamHub& hub);
// Releases the given copy (see the destructor).
void drop_stream_hub(StreamHub hub);
// Stores the presenter that the compositor draws from (released one stored before).
void attach_stream_presenter(const StreamHub& hub, Shared<presenter::Presenter> presenter);

// Stores a new program picture (the compositor's output).
void store_program_picture(const StreamHub& hub, std::vector<std::uint8_t> pixels);

}  // namespace zx::video
