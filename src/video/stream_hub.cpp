#include "video/stream_hub.h"

#include <unistd.h>

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <thread>
#include <utility>

#include "core/thread.h"

#include "core/utf8.h"
#include "video/stream_process.h"

namespace zx::video {

namespace {

// An answer with one flag set: no answer yet past the short bound, or dead.
FfmpegProbe probe_that_is(bool FfmpegProbe::*flag) {
  FfmpegProbe probe;
  probe.*flag = true;
  return probe;
}

}  // namespace

FfmpegProbe probe_ffmpeg(const std::string& program, const FfmpegProbeBounds& bounds,
                         const std::function<void()>& on_slow) {
  ProbeAnswer answer = ask_ffmpeg(program, {"-hide_banner", "-encoders"}, bounds, on_slow);
  if (answer.end == ProbeEnd::NotStarted) return {};
  if (answer.end == ProbeEnd::Dead) return probe_that_is(&FfmpegProbe::hung);
  std::string text = decode_utf8_lossy(answer.output);
  const bool usable =
      text.find("libx264") != std::string::npos || text.find("mpeg4") != std::string::npos || answer.status == 0;
  if (!usable) return {};
  return {true, std::move(text)};
}

StreamHub::StreamHub(std::optional<std::filesystem::path> data_dir, FfmpegProbe probe)
    : active_camera(std::make_shared<std::atomic<std::size_t>>(1)),
      queues(std::make_shared<CameraQueues>()),
      web_frames(std::make_shared<WebFrames>()),
      preview(std::make_shared<ProgramPreview>()),
      copies(std::make_shared<std::atomic<std::size_t>>(1)),
      launch(std::make_shared<std::mutex>()) {
  // A broadcast's MP4 a crash cut short before its first picture is no recording.
  if (data_dir) (void)remove_unplayable_mp4s(*data_dir / "sandning", is_broadcast_file_name);
  {
    auto s = state.lock();
    s->data_dir = std::move(data_dir);
    s->ffmpeg = probe.usable;
    s->ffmpeg_hung = probe.hung;
    s->ffmpeg_slow = probe.slow;
    s->ffmpeg_checking = probe.slow;  // no answer yet
    s->encoders = std::move(probe.encoders);
    for (const auto& slot : s->cameras) {
      if (slot.id >= 1 && slot.id <= 3) (*queues)[slot.id - 1].video_delay_ms.store(slot.video_delay_ms);
    }
  }
}

StreamHub::StreamHub(const StreamHub& other)
    : state(other.state),
      active_camera(other.active_camera),
      queues(other.queues),
      web_frames(other.web_frames),
      preview(other.preview),
      copies(other.copies),
      launch(other.launch) {
  if (copies) copies->fetch_add(1);
}

StreamHub& StreamHub::operator=(const StreamHub& other) {
  if (this != &other) {
    StreamHub copy(other);
    *this = std::move(copy);
  }
  return *this;
}

StreamHub::StreamHub(StreamHub&& other) noexcept
    : state(other.state),
      active_camera(std::move(other.active_camera)),
      queues(std::move(other.queues)),
      web_frames(std::move(other.web_frames)),
      preview(std::move(other.preview)),
      copies(std::move(other.copies)),
      launch(other.launch) {}

StreamHub& StreamHub::operator=(StreamHub&& other) noexcept {
  if (this != &other) {
    release();
    state = other.state;
    active_camera = std::move(other.active_camera);
    queues = std::move(other.queues);
    web_frames = std::move(other.web_frames);
    preview = std::move(other.preview);
    copies = std::move(other.copies);
    launch = other.launch;
  }
  return *this;
}

StreamHub::~StreamHub() { release(); }

void StreamHub::release() {
  if (!copies) return;  // moved from
  auto counter = std::move(copies);
  if (counter->fetch_sub(1) != 1) return;
  // The last copy: the running broadcast ends, outside the lock; its log and error go nowhere.
  std::optional<StreamRun> run;
  {
    auto s = state.lock();
    run = std::move(s->current_run);
    s->current_run.reset();
    s->running = false;
  }
  stop_ffmpeg(std::move(run));
}

namespace {

// The one probe of the process. The verdict is never refreshed while the program runs, so one
// probe serves everyone. Never destroyed: the probe's thread may outlive every owner.
struct ProbeCell {
  std::mutex mutex;
  std::condition_variable answered_cv;
  bool begun = false;
  bool answered = false;  // the answer is in and every waiting `apply` has run
  bool renewing = false;  // a thread asks ffmpeg again until it answers
  bool slow = false;      // the first probe is past its short bound and has not answered
  std::optional<FfmpegProbe> answer;
  // Told of every answer, the renewed ones too.
  std::vector<std::shared_ptr<std::function<void(const FfmpegProbe&)>>> appliers;
};

ProbeCell& probe_cell() {
  static auto* cell = new ProbeCell;
  return *cell;
}

void publish_answer(ProbeCell& cell, const FfmpegProbe& answer) {
  std::vector<std::shared_ptr<std::function<void(const FfmpegProbe&)>>> appliers;
  {
    std::lock_guard lock(cell.mutex);
    // A slow probe is told, not taken for an answer.
    if (answer.slow) {
      cell.slow = true;
    } else {
      cell.answer = answer;
    }
    appliers = cell.appliers;
  }
  for (auto& apply : appliers) (*apply)(answer);
}

// Asks ffmpeg again every kFfmpegProbeRenewal until it answers usable; on a thread of its own.
void renew_until_usable(ProbeCell& cell) {
  for (;;) {
    std::this_thread::sleep_for(kFfmpegProbeRenewal);
    const FfmpegProbe answer = probe_ffmpeg();
    publish_answer(cell, answer);
    if (answer.usable) break;
  }
  std::lock_guard lock(cell.mutex);
  cell.renewing = false;
}

void run_probe(ProbeCell& cell) {
  const FfmpegProbe answer =
      probe_ffmpeg("ffmpeg", {}, [&cell] { publish_answer(cell, probe_that_is(&FfmpegProbe::slow)); });
  publish_answer(cell, answer);
  bool renew = false;
  {
    std::lock_guard lock(cell.mutex);
    cell.answered = true;
    renew = !answer.usable && !std::exchange(cell.renewing, true);
  }
  cell.answered_cv.notify_all();
  if (renew && !spawn_named("ffmpeg-probe", [&cell] { renew_until_usable(cell); })) {
    std::lock_guard lock(cell.mutex);
    cell.renewing = false;
  }
}

// Claims the probe for the caller: true once, for whoever begins it.
bool claim_probe(ProbeCell& cell) {
  std::lock_guard lock(cell.mutex);
  return !std::exchange(cell.begun, true);
}

}  // namespace

void begin_ffmpeg_probe() {
  auto& cell = probe_cell();
  if (!claim_probe(cell)) return;
  // No thread now: asked here, as before the server.
  if (!spawn_named("ffmpeg-probe", [&cell] { run_probe(cell); })) run_probe(cell);
}

FfmpegProbe shared_ffmpeg_probe() {
  auto& cell = probe_cell();
  if (claim_probe(cell)) run_probe(cell);
  std::unique_lock lock(cell.mutex);
  // The probe ends within its bounds; the wait is bounded too, with room for a machine that is
  // slow to kill it. Past that, nothing is known yet.
  if (!cell.answered_cv.wait_for(lock, (kFfmpegProbeLimit + kFfmpegProbeSilence) * 2, [&] { return cell.answered; })) {
    return probe_that_is(&FfmpegProbe::slow);
  }
  return *cell.answer;
}

std::optional<FfmpegProbe> ffmpeg_probe_within(std::chrono::milliseconds wait) {
  begin_ffmpeg_probe();
  auto& cell = probe_cell();
  std::unique_lock lock(cell.mutex);
  if (!cell.answered_cv.wait_for(lock, wait, [&] { return cell.answered; })) return std::nullopt;
  return cell.answer;
}

std::optional<FfmpegProbe> ffmpeg_probe_answer() {
  auto& cell = probe_cell();
  std::lock_guard lock(cell.mutex);
  return cell.answer;
}

bool ffmpeg_probe_running() {
  auto& cell = probe_cell();
  std::lock_guard lock(cell.mutex);
  return cell.begun && !cell.answer;
}

void when_ffmpeg_probed(std::function<void(const FfmpegProbe&)> apply) {
  auto& cell = probe_cell();
  auto shared = std::make_shared<std::function<void(const FfmpegProbe&)>>(std::move(apply));
  std::optional<FfmpegProbe> answer;
  {
    std::lock_guard lock(cell.mutex);
    cell.appliers.push_back(shared);
    answer = cell.answer;
    if (!answer && cell.slow) answer = probe_that_is(&FfmpegProbe::slow);
  }
  if (answer) (*shared)(*answer);
}

StreamHub create_stream_hub(std::optional<std::filesystem::path> data_dir) {
  // While the live start-up's probe runs, the hub is made at once and learns the answer later.
  if (!ffmpeg_probe_running()) {
    return StreamHub(std::move(data_dir), shared_ffmpeg_probe());
  }
  StreamHub hub(std::move(data_dir), FfmpegProbe{});
  hub.state.lock()->ffmpeg_checking = true;
  when_ffmpeg_probed([state = hub.state](const FfmpegProbe& probe) {
    auto s = state.lock();
    s->ffmpeg_slow = probe.slow;
    if (probe.slow) return;  // still waited for
    s->ffmpeg = probe.usable;
    s->encoders = probe.encoders;
    s->ffmpeg_checking = false;
    s->ffmpeg_hung = probe.hung;
  });
  return hub;
}

StreamHub clone_stream_hub(const StreamHub& hub) { return StreamHub(hub); }

void drop_stream_hub(StreamHub hub) { (void)hub; }

void attach_stream_presenter(const StreamHub& hub, Shared<presenter::Presenter> presenter) {
  std::optional<Shared<presenter::Presenter>> old;
  auto s = hub.state.lock();
  old = std::exchange(s->presenter, std::move(presenter));
}

void store_program_picture(const StreamHub& hub, std::vector<std::uint8_t> pixels) {
  std::lock_guard lock(hub.preview->mutex);
  hub.preview->pixels.swap(pixels);
  ++hub.preview->generation;
}

}  // namespace zx::video
