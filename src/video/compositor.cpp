#include "video/compositor.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>

#include "presenter/chords.h"
#include "presenter/snapshot.h"

namespace zx::video {
namespace {

using Clock = std::chrono::steady_clock;
// Counted from the first look that sees the stop; bytes written after that do not restart it.
constexpr auto kFinishPictureLimit = std::chrono::seconds(1);

// blend_overlay for the pixels [first, end) only.
void blend_pixels(std::uint8_t* picture, const std::uint8_t* overlay, std::size_t first, std::size_t end) {
  std::uint8_t* p = picture + first * 4;
  const std::uint8_t* o = overlay + first * 4;
  for (std::size_t i = first; i < end; ++i, p += 4, o += 4) {
    const unsigned a = o[3];
    if (a == 0) continue;
    if (a == 255) {
      std::memcpy(p, o, 4);
      continue;
    }
    // Colours are not premultiplied. With o = 200, a = 128 and p = 100 this is (25600 + 12700) /
    // 255 = 150, rounded down.
    for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>((o[c] * a + p[c] * (255 - a)) / 255);
    p[3] = 255;
  }
}

}  // namespace

std::size_t camera_queue_index(std::uint64_t camera_number) {
  if (camera_number == 3) return 2;
  if (camera_number == 2) return 1;
  return 0;
}

void push_camera_frame(CameraFrameQueue& queue, std::vector<std::uint8_t> frame) {
  // Declared ahead of the lock because locals are destroyed in reverse order: the mutex opens
  // first, then the large buffer is freed.
  std::optional<TimedFrame> dropped;  // freed after the lock is released
  std::lock_guard lock(queue.mutex);
  // The instant is taken under the lock, so arrival times in the queue never run backwards;
  // delayed_camera_frame relies on that order.
  queue.frames.push_back(TimedFrame{Clock::now(), std::move(frame)});
  while (queue.frames.size() > kMaxQueuedFrames) {
    dropped = std::move(queue.frames.front());
    queue.frames.pop_front();
  }
}

std::optional<std::vector<std::uint8_t>> delayed_camera_frame(CameraFrameQueue& queue, Clock::time_point now) {
  const auto delay = std::chrono::milliseconds(queue.video_delay_ms.load());
  // A delay longer than the clock has run would give an instant before its epoch, so the target
  // stops at the epoch.
  const auto target = now.time_since_epoch() > delay ? now - delay : Clock::time_point{};
  // The front goes only while the one behind it is also due. With arrivals at 0, 100, ... 900 ms,
  // now = 900 and a delay of 350, the target is 550: 0 to 400 are dropped and 500 stays in front.
  std::lock_guard lock(queue.mutex);
  while (queue.frames.size() >= 2 && queue.frames[1].at <= target) queue.frames.pop_front();
  if (queue.frames.empty()) return std::nullopt;
  // A copy, since a later tick shows the same picture again when no newer one is due.
  return queue.frames.front().pixels;
}

// The stop is looked at only between pictures, and a read may block, so ending a silent decoder
// also takes the end of its output. The pointers and stand_still are not copied and must outlive
// the call.
void ingest_loop(int fd, std::shared_ptr<CameraQueues> queues, std::size_t index, StopToken stop,
                 std::atomic<bool>* delivering, std::atomic<std::uint64_t>* pictures,
                 const IngestStandStill& stand_still) {
  std::vector<std::uint8_t> buffer(kProgramFrameBytes);
  CameraFrameQueue& queue = (*queues)[index < queues->size() ? index : 0];
  std::optional<std::chrono::steady_clock::time_point> last_picture;
  bool stood_still = false;
  while (!stop.stop_requested()) {
    std::size_t filled = 0;
    while (filled < buffer.size()) {
      // Once pictures came: none for the bound, and the decoder stands still (told once).
      if (stand_still.after.count() > 0 && last_picture && !stood_still) {
        // Measured from the last whole picture; bytes of a partial one do not extend it.
        const auto left = *last_picture + stand_still.after - std::chrono::steady_clock::now();
        pollfd readable{fd, POLLIN, 0};
        // Rounded up so that 0.4 ms left waits 1 ms instead of spinning on 0, and held at 0
        // because a negative timeout makes poll wait without limit.
        const int wait_ms =
            static_cast<int>(std::max<std::int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(left).count()));
        const int ready = ::poll(&readable, 1, wait_ms);
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {
          if (std::chrono::steady_clock::now() - *last_picture < stand_still.after) continue;
          // From here on the poll is skipped and the loop simply blocks in read until the output
          // ends. The callback runs on this thread.
          stood_still = true;
          if (delivering) delivering->store(false);
          if (stand_still.ended) stand_still.ended(*last_picture);
          continue;
        }
      }
      const ssize_t n = ::read(fd, buffer.data() + filled, buffer.size() - filled);
      if (n > 0) {
        filled += static_cast<std::size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        // Both the end of the output and a read error come here; a partly filled buffer is
        // discarded.
        if (delivering) delivering->store(false);
        ::close(fd);
        return;
      }
    }
    if (stood_still) continue;  // ending: what it still had is not shown
    // Passes a copy, because the buffer is filled again by the next picture.
    push_camera_frame(queue, buffer);
    last_picture = std::chrono::steady_clock::now();
    if (delivering) delivering->store(true);
    if (pictures) pictures->fetch_add(1);
  }
  if (delivering) delivering->store(false);
  ::close(fd);
}

std::vector<std::uint8_t> camera_test_pattern(std::uint64_t camera_number) {
  // Byte order is blue, green, red, alpha: dark blue here, green for camera 2 and red for camera
  // 3.
  std::uint8_t colour[4] = {110, 50, 20, 255};
  if (camera_number == 2) {
    colour[0] = 40, colour[1] = 90, colour[2] = 30;
  } else if (camera_number == 3) {
    colour[0] = 30, colour[1] = 40, colour[2] = 110;
  }
  std::vector<std::uint8_t> frame(kProgramFrameBytes);
  for (std::size_t i = 0; i < frame.size(); i += 4) std::memcpy(&frame[i], colour, 4);
  // The block starts at (n - 1) * 80; a number beyond the picture draws nothing.
  const std::uint64_t left = camera_number == 0 ? ~std::uint64_t{0} : (camera_number - 1) * 80;
  if (left < kProgramWidth) {
    // Camera 2 gets columns 80 to 239; camera 16 starts at 1200 and is cut at 1280.
    const std::uint64_t right = std::min<std::uint64_t>(left + 160, kProgramWidth);
    for (std::uint32_t y = 40; y < 120; ++y) {
      std::memset(&frame[(std::size_t{y} * kProgramWidth + left) * 4], 255, (right - left) * 4);
    }
  }
  return frame;
}

void blend_overlay(std::vector<std::uint8_t>& picture, const std::vector<std::uint8_t>& overlay) {
  blend_pixels(picture.data(), overlay.data(), 0, std::min(picture.size(), overlay.size()) / 4);
}

// Whatever draw_lower_third shows must be part of this key, or a change to it leaves the old
// overlay on the picture.
std::string overlay_key(const presenter::PresenterSnapshot& snapshot) {
  std::string key = snapshot.blank ? "true" : "false";
  key += '|';
  key += snapshot.title;
  key += '|';
  for (std::size_t i = 0; i < snapshot.lines.size(); ++i) {
    if (i) key += '\n';
    key += snapshot.lines[i];
  }
  key += '|';
  key += snapshot.obs_scene;
  key += '|';
  key += snapshot.copyright.value_or("");
  return key;
}

std::chrono::nanoseconds compositor_tick(std::uint32_t fps) {
  // Also keeps a zero fps out of the division below.
  if (fps < 2) return std::chrono::seconds(1);
  // Converted to nanoseconds before dividing; whole seconds divided by 30 would give 0.
  return std::chrono::nanoseconds(std::chrono::seconds(1)) / fps;
}

Compositor::Compositor(CompositorInputs inputs) : in_(std::move(inputs)), overlay_(kProgramFrameBytes, 0) {}

void Compositor::feed_local_cameras() {
  for (const auto& slot : in_.cameras) {
    // The id minus one indexes the web frames and queues below.
    if (slot.id < 1 || slot.id > 3) continue;
    if (!std::holds_alternative<TestPattern>(slot.source) && !std::holds_alternative<MobileWebCamera>(slot.source)) {
      continue;
    }
    std::optional<std::vector<std::uint8_t>> frame;
    {
      auto& web = (*in_.web_frames)[slot.id - 1];
      std::lock_guard lock(web.mutex);
      frame = web.pixels;
    }
    // Going through the queue gives these cameras the same video delay as decoded ones. The web
    // mutex is already released, so the two locks are never held together.
    push_camera_frame((*in_.queues)[slot.id - 1], frame ? std::move(*frame) : test_pattern(slot.id));
  }
}

const std::vector<std::uint8_t>& Compositor::test_pattern(std::uint64_t camera_number) {
  // Numbers outside the cache share one buffer, so a reference returned for one is overwritten by
  // the next such call.
  if (camera_number < 1 || camera_number > test_patterns_.size()) {
    other_pattern_ = camera_test_pattern(camera_number);
    return other_pattern_;
  }
  auto& pattern = test_patterns_[camera_number - 1];
  if (pattern.empty()) pattern = camera_test_pattern(camera_number);
  return pattern;
}

void Compositor::lay_text(std::vector<std::uint8_t>& picture) {
  if (!in_.presenter) return;
  presenter::PresenterSnapshot snapshot = presenter::presenter_snapshot(*in_.presenter->read());
  std::string key = overlay_key(snapshot);
  // A key starts with "true" or "false", so it differs from the initial empty one and the first
  // call draws.
  if (key != overlay_key_) {
    for (auto& line : snapshot.lines) line = presenter::strip_chords(line);
    const bool band = snapshot.obs_scene == "Lower Thirds" || snapshot.obs_scene == "Predikan";
    overlay_ = draw_lower_third(snapshot, band).pixels;
    // Trims the blend to the covered range: text within rows 600 to 699 leaves at most pixels
    // 768,000 to 895,999 of 921,600. A fully transparent overlay gives first equal to end, and
    // nothing is blended.
    const std::size_t pixels = overlay_.size() / 4;
    overlay_first_ = 0;
    while (overlay_first_ < pixels && overlay_[overlay_first_ * 4 + 3] == 0) ++overlay_first_;
    overlay_end_ = pixels;
    while (overlay_end_ > overlay_first_ && overlay_[(overlay_end_ - 1) * 4 + 3] == 0) --overlay_end_;
    overlay_key_ = std::move(key);
    ++overlay_draws_;
  }
  blend_pixels(picture.data(), overlay_.data(), overlay_first_, std::min(overlay_end_, picture.size() / 4));
}

std::vector<std::uint8_t> Compositor::compose() {
  // Must come before the queue is read, so that a local camera on air has a picture from the first
  // tick.
  feed_local_cameras();
  const std::size_t active = in_.active_camera->load();
  CameraFrameQueue& queue = (*in_.queues)[camera_queue_index(active)];
  std::optional<std::vector<std::uint8_t>> picture = delayed_camera_frame(queue, Clock::now());
  if (!picture) {
    picture = test_pattern(active);
    bool still_empty;
    {
      std::lock_guard lock(queue.mutex);
      // Looked at again because a decoder may have queued a picture meanwhile; the web picture is
      // used only if none came.
      still_empty = queue.frames.empty();
    }
    if (still_empty && active >= 1 && active <= 3) {
      auto& web = (*in_.web_frames)[active - 1];
      std::lock_guard lock(web.mutex);
      if (web.pixels) picture = *web.pixels;
    }
  }
  lay_text(*picture);
  {
    std::lock_guard lock(in_.preview->mutex);
    in_.preview->pixels = *picture;
    // Raised under the same lock as the pixels, so a reader holding it sees a matching pair.
    ++in_.preview->generation;
  }
  // The move is needed: returning the optional's content plainly would copy the whole picture.
  return std::move(*picture);
}

void prepare_picture_pipe(int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  ::fcntl(fd, F_SETPIPE_SZ, 1 << 20);  // a narrower pipe still works, only with more wake-ups
}

bool write_whole_picture(int fd, const std::vector<std::uint8_t>& picture, const StopToken& stop,
                         std::chrono::milliseconds stop_check) {
  // A stop is taken between pictures: half a picture at the end of its input makes ffmpeg end the
  // file with an error. Only an encoder that reads nothing for a while after the stop is left with
  // the part it has.
  std::size_t written = 0;
  std::optional<Clock::time_point> stopped_at;
  while (written < picture.size()) {
    if (stop.stop_requested()) {
      if (written == 0) return false;
      const auto now = Clock::now();
      if (!stopped_at) stopped_at = now;
      if (now - *stopped_at > kFinishPictureLimit) return false;
    }
    const ssize_t n = ::write(fd, picture.data() + written, picture.size() - written);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Wake as soon as the encoder has read, not after a fixed nap: a picture is many pipefuls,
      // and a nap per pipeful left the encoder a fraction of the pictures.
      pollfd room{.fd = fd, .events = POLLOUT, .revents = 0};
      ::poll(&room, 1, static_cast<int>(stop_check.count()));
    } else {
      // A reader that is gone shows up here as EPIPE, provided SIGPIPE is ignored; otherwise the
      // signal ends the process first.
      return false;
    }
  }
  return true;
}

void Compositor::run() {
  const auto tick = compositor_tick(in_.fps);
  auto grid = Clock::now();
  while (!in_.stop.stop_requested()) {
    const auto picture = compose();
    if (!write_whole_picture(in_.encoder_input, picture, in_.stop)) return;
    if (in_.pictures) in_.pictures->written.fetch_add(1);
    grid += tick;
    auto now = Clock::now();
    // Ticks that passed while the encoder was still taking this picture are let go: the encoder
    // stamps pictures as they arrive, so a burst of late ones would add nothing but work for an
    // encoder that is behind already. The next picture goes on the grid's next tick.
    if (now - grid >= tick) {
      // With a 40 ms tick, grid at 40 and now at 170, missed is 3 and the grid moves to 160, still
      // a multiple of the tick.
      const auto missed = (now - grid) / tick;
      if (in_.pictures) in_.pictures->dropped.fetch_add(static_cast<std::uint64_t>(missed));
      grid += missed * tick;
    }
    // A picture less than a tick late skips the sleep, and the next one catches up with the grid.
    if (now < grid) in_.stop.sleep_for(grid - now);
  }
}

}  // namespace zx::video
