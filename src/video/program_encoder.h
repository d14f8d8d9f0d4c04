#pragma once
// The program encoder: records the service as MP4 (and optionally streams it over RTMP) without
// cameras, from pictures of the live slide drawn here, eight a second, into an ffmpeg child.
//
//   ProgramEncoder encoder = new_program_encoder_state(data_dir);   // probes ffmpeg once per process
//   attach_encoder_presenter(encoder, presenter);                    // the scene follows the slide
//   auto status = start_encoder(encoder, "rtmp://...");              // or std::nullopt: MP4 only
//   stop_encoder(encoder);
//
// The pictures keep to a fixed 125 ms grid, so a recording lasts as long as the service. A stop
// waits up to 3 s for ffmpeg to finish its file, then kills it; every child is reaped.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/child_process.h"
#include "core/json/record.h"
#include "core/result.h"
#include "core/shared.h"
#include "core/worker.h"
#include "presenter/presenter.h"
#include "presenter/snapshot.h"
#include "video/frame_drawing.h"
#include "video/microphone.h"
#include "video/output_watch.h"
#include "video/progress_watch.h"
#include "video/rtmp_relay.h"
#include "video/stream_hub.h"

namespace zx::video {

inline constexpr std::size_t kProgramLogChars = 400;

// The scenes that decide the picture layout, in this order.
const std::vector<std::string>& program_scenes();

// The program encoder's program, waits and clock; tests shorten them.
struct ProgramEncoderOptions {
  std::string program = "ffmpeg";
  std::chrono::milliseconds frame_interval{125};
  std::chrono::milliseconds follow_interval{200};
  std::chrono::milliseconds kill_after{3000};
  std::chrono::milliseconds poll{40};
  std::chrono::milliseconds stand_still_after = kStandStillAfter;  // no picture taken for this long
  std::chrono::milliseconds first_progress_within = kFirstProgressWithin;
};

// One recording: the child, the render thread that feeds it and the thread that keeps its log.
// Releasing a run ends its render thread and kills and reaps the child if it still runs.
struct ProgramRun {
  std::optional<ChildProcess> child;  // none once reaped (an ffmpeg that died on its own)
  Shared<std::string> log;
  Worker render_thread;
  Worker log_thread;
  OutputWatch outputs;  // the RTMP and MP4 outputs, each failing alone
  Worker watch_thread;  // looks at the stream's connection while it runs
  // Between ffmpeg and an rtmp:// or rtmps:// server: asks the server for its acknowledgements, so a
  // paused one shows even at the slide picture's few kbit/s.
  std::shared_ptr<RtmpRelay> relay;
  std::filesystem::path mp4;  // the file it records, kept at its end only when it plays
  ProgramRun() = default;
  ProgramRun(ProgramRun&&) = default;
  ProgramRun& operator=(ProgramRun&&) = default;
  ~ProgramRun();
};

struct ProgramEncoderState {
  std::optional<ProgramRun> run;
  std::string encoder;  // "libx264", "mpeg4" or empty
  bool ffmpeg = false;
  bool ffmpeg_checking = false;  // the probe of ffmpeg has not answered: `ffmpeg`, `encoder` unknown
  bool ffmpeg_slow = false;      // its probe is past its short bound, still waited for
  bool ffmpeg_hung = false;      // its probe gave nothing within its long bound (renewed in the background)
  std::string scene = "Logo";
  std::optional<std::filesystem::path> data_folder;
  std::optional<std::string> file;
  std::optional<std::string> error;
  std::optional<std::string> log;  // ffmpeg's own line of why the last run ended badly
  std::uint64_t frames = 0;
  bool recording = false;
  bool streaming = false;
  bool follow_scenes = true;
  bool lower_third = false;
  std::optional<Shared<presenter::Presenter>> presenter;
  StopToken follow_stop;
  std::optional<Worker> follow_thread;
  std::shared_ptr<const ProgramEncoderOptions> options = std::make_shared<ProgramEncoderOptions>();
  // Whether ffmpeg takes the pictures of the running recording (judged as the status looks).
  mutable std::optional<ProgressJudge> progress;
};

// A counted handle: every copy shares the state; the last release stops the recording and the
// scene-follow thread.
class ProgramEncoder {
 public:
  Shared<ProgramEncoderState> state;

  explicit ProgramEncoder(std::optional<std::filesystem::path> data_folder = std::nullopt,
                          VideoEncoderProbe probe = {}, ProgramEncoderOptions options = {});
  ProgramEncoder(const ProgramEncoder& other);
  ProgramEncoder& operator=(const ProgramEncoder& other);
  ProgramEncoder(ProgramEncoder&& other) noexcept;
  ProgramEncoder& operator=(ProgramEncoder&& other) noexcept;
  ~ProgramEncoder();

 private:
  void release();
  std::shared_ptr<std::atomic<std::size_t>> copies_;
};

struct ProgramEncoderStatus {
  bool ffmpeg = false;
  std::string encoder;
  bool recording = false;
  bool streaming = false;
  std::string scene;
  std::vector<std::string> scenes = program_scenes();  // what the scene can be set to
  bool follow_scenes = true;
  bool lower_third = false;
  std::optional<std::string> file;
  std::uint64_t frames = 0;
  std::string hint;
  std::optional<std::string> error;
  std::optional<std::string> log;  // ffmpeg's own line of why the last run ended badly
};

// The status's members in this order; the file and the error are left out when there is none.
inline auto json_record(json::Tag<ProgramEncoderStatus>) {
  using S = ProgramEncoderStatus;
  return json::record<S>("ProgramEncoderStatus", json::required("ffmpeg", &S::ffmpeg),
                         json::required("encoder", &S::encoder), json::required("recording", &S::recording),
                         json::required("streaming", &S::streaming), json::required("scene", &S::scene),
                         json::required("scenes", &S::scenes), json::required("follow_scenes", &S::follow_scenes),
                         json::required("lower_third", &S::lower_third), json::optional_omitted("file", &S::file),
                         json::required("frames", &S::frames), json::required("hint", &S::hint),
                         json::optional_omitted("error", &S::error), json::optional_omitted("log", &S::log));
}

ProgramEncoder new_program_encoder_state(std::optional<std::filesystem::path> data_folder);
// Stores the presenter and starts the scene-follow thread (once).
void attach_encoder_presenter(const ProgramEncoder& encoder, Shared<presenter::Presenter> presenter);

ProgramEncoderStatus program_encoder_status(const ProgramEncoder& encoder);
std::string write_program_encoder_status(const ProgramEncoderStatus& status);

// One of the seven scenes exactly (after trimming) turns following off and sets it; anything
// else changes nothing.
ProgramEncoderStatus set_program_scene(const ProgramEncoder& encoder, std::string_view scene);

// Fails with "RTMP-adressen ska börja med rtmp:// eller rtmps://", "ogiltig RTMP-adress",
// "ffmpeg saknas (behövs för MP4 och RTMP)", "RTMP behöver libx264 i ffmpeg", "starta med --data
// så sändningen får en mapp", "ingen presentation att koda", "kunde inte skapa sandning: ...",
// "ogiltigt filnamn", "kunde inte starta ffmpeg: ..." or "ffmpeg tog inte emot bildrutor".
Result<ProgramEncoderStatus, std::string> start_encoder(const ProgramEncoder& encoder,
                                                        const std::optional<std::string>& rtmp_url);
ProgramEncoderStatus stop_encoder(const ProgramEncoder& encoder);

// Fails with "ogiltigt filnamn", "ingen datamapp", "filen finns inte" or, for a file with no whole
// picture (mp4_holds_pictures), "filen har ingen bild som kan spelas".
Result<std::filesystem::path, std::string> read_encoder_file(const ProgramEncoder& encoder, std::string_view name);

Result<std::string, std::string> check_rtmp_url(std::string_view text);
// "gudstjanst-", then at least one ASCII digit or "-", then ".mp4".
bool is_encoder_file_name(std::string_view name);

// The picture of a snapshot in a scene: "Logo" shows only the service's title; chords are never
// drawn; "Lower Thirds", "Predikan" or the flag give the lower-third form.
BgraFrame render_program_frame(const presenter::PresenterSnapshot& snapshot, std::string_view scene,
                               bool lower_third);

// `tc_url`: the address the stream server is told it was reached at, when ffmpeg reaches it
// through the relay.
std::vector<std::string> build_program_encoder_args(const std::filesystem::path& output,
                                                    const std::optional<std::string>& rtmp_url,
                                                    const std::string& encoder,
                                                    const std::optional<std::string>& tc_url = std::nullopt);
void program_encoder_codec_args(std::vector<std::string>& args, const std::string& encoder);
// The names of the encoder's outputs in its tee's order: "RTMP" (when streaming), "MP4".
TeeOutputs program_encoder_outputs(bool rtmp);

}  // namespace zx::video
