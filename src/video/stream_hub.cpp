#include "video/stream_hub.h"

#include <unistd.h>

#include <utility>

#include "core/utf8.h"

namespace zx::video {

FfmpegProbe probe_ffmpeg(const std::string& program) {
  auto child = ChildProcess::spawn(program, {"-hide_banner", "-encoders"}, {.pipe_stdout = true});
  if (!child) return {};
  const std::string bytes = read_pipe_to_end(child->stdout_fd());
  child->close_stdout();
  const int status = child->wait();
  std::string text = decode_utf8_lossy(bytes);
  const bool usable = text.find("libx264") != std::string::npos || text.find("mpeg4") != std::string::npos ||
                      status == 0;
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
  {
    auto s = state.lock();
    s->data_dir = std::move(data_dir);
    s->ffmpeg = probe.usable;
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

const FfmpegProbe& shared_ffmpeg_probe() {
  // The verdict is never refreshed while the program runs, so one probe serves everyone.
  static const FfmpegProbe probe = probe_ffmpeg();
  return probe;
}

StreamHub create_stream_hub(std::optional<std::filesystem::path> data_dir) {
  return StreamHub(std::move(data_dir), shared_ffmpeg_probe());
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
