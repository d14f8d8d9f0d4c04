#include "video/compositor.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "core/worker.h"

namespace zx::video {
namespace {

using Clock = std::chrono::steady_clock;
using Pixels = std::vector<std::uint8_t>;

Pixels filled(std::uint8_t value) { return Pixels(kProgramFrameBytes, value); }

// The parts of a hub the compositor works on, cameras given per test.
struct Parts {
  std::shared_ptr<CameraQueues> queues = std::make_shared<CameraQueues>();
  std::shared_ptr<WebFrames> web = std::make_shared<WebFrames>();
  std::shared_ptr<ProgramPreview> preview = std::make_shared<ProgramPreview>();
  std::shared_ptr<std::atomic<std::size_t>> active = std::make_shared<std::atomic<std::size_t>>(1);
  StopToken stop;

  CompositorInputs inputs(std::vector<CameraSlot> cameras, std::optional<Shared<presenter::Presenter>> presenter = {},
                          int fd = -1, std::uint32_t fps = 30) const {
    CompositorInputs in;
    in.presenter = std::move(presenter);
    in.stop = stop;
    in.encoder_input = fd;
    in.cameras = std::move(cameras);
    in.queues = queues;
    in.web_frames = web;
    in.preview = preview;
    in.active_camera = active;
    in.fps = fps;
    return in;
  }
};

CameraSlot slot(std::uint8_t id, CameraSource source, std::uint32_t delay = 0) {
  return CameraSlot{id, "Kamera", std::move(source), delay, false};
}

std::array<std::uint8_t, 4> pixel_at(const Pixels& frame, std::uint32_t x, std::uint32_t y) {
  const std::size_t at = (std::size_t{y} * kProgramWidth + x) * 4;
  return {frame[at], frame[at + 1], frame[at + 2], frame[at + 3]};
}

TEST(CameraTestPattern, ColourAndBlock) {
  using Px = std::array<std::uint8_t, 4>;
  const Pixels two = camera_test_pattern(2);
  EXPECT_EQ(pixel_at(two, 0, 0), (Px{40, 90, 30, 255}));
  EXPECT_EQ(pixel_at(two, 80, 40), (Px{255, 255, 255, 255}));
  EXPECT_EQ(pixel_at(two, 239, 119), (Px{255, 255, 255, 255}));
  EXPECT_EQ(pixel_at(two, 240, 40), (Px{40, 90, 30, 255}));
  EXPECT_EQ(pixel_at(two, 79, 40), (Px{40, 90, 30, 255}));
  EXPECT_EQ(pixel_at(two, 80, 120), (Px{40, 90, 30, 255}));
  EXPECT_EQ(pixel_at(camera_test_pattern(3), 5, 5), (Px{30, 40, 110, 255}));
  EXPECT_EQ(pixel_at(camera_test_pattern(1), 0, 40), (Px{255, 255, 255, 255}));
  EXPECT_EQ(pixel_at(camera_test_pattern(7), 0, 0), (Px{110, 50, 20, 255}));
  // The block is cut at the right edge, and a number far beyond it draws none.
  EXPECT_EQ(pixel_at(camera_test_pattern(16), 1279, 40), (Px{255, 255, 255, 255}));
  EXPECT_EQ(pixel_at(camera_test_pattern(0), 0, 40), (Px{110, 50, 20, 255}));
  EXPECT_EQ(camera_test_pattern(99).size(), kProgramFrameBytes);
}

TEST(BlendOverlay, Cases) {
  struct Case {
    std::array<std::uint8_t, 4> picture, overlay, expected;
  } cases[] = {
      {{10, 20, 30, 40}, {200, 200, 200, 0}, {10, 20, 30, 40}},      // transparent keeps the picture
      {{10, 20, 30, 40}, {1, 2, 3, 255}, {1, 2, 3, 255}},            // opaque replaces it
      {{0, 0, 0, 7}, {255, 255, 255, 128}, {128, 128, 128, 255}},    // 255*128/255
      {{255, 100, 0, 0}, {0, 100, 255, 1}, {254, 100, 1, 255}},      // rounding down
  };
  for (const auto& c : cases) {
    Pixels picture(c.picture.begin(), c.picture.end());
    blend_overlay(picture, Pixels(c.overlay.begin(), c.overlay.end()));
    EXPECT_EQ(picture, Pixels(c.expected.begin(), c.expected.end()));
  }
  // Only the whole pixels both hold.
  Pixels picture{1, 1, 1, 1, 2, 2, 2, 2};
  blend_overlay(picture, Pixels{9, 9, 9, 255, 9, 9});
  EXPECT_EQ(picture, (Pixels{9, 9, 9, 255, 2, 2, 2, 2}));
}

TEST(CompositorTick, Lengths) {
  EXPECT_EQ(compositor_tick(0), std::chrono::seconds(1));
  EXPECT_EQ(compositor_tick(1), std::chrono::seconds(1));
  EXPECT_EQ(compositor_tick(25), std::chrono::milliseconds(40));
  EXPECT_EQ(compositor_tick(30).count(), 33'333'333);
  EXPECT_EQ(compositor_tick(60).count(), 16'666'666);
}

TEST(CameraQueue, KeepsTwentyFourAndPicksByDelay) {
  CameraFrameQueue queue;
  for (int i = 0; i < 30; ++i) push_camera_frame(queue, Pixels{static_cast<std::uint8_t>(i)});
  EXPECT_EQ(queue.frames.size(), kMaxQueuedFrames);
  EXPECT_EQ(queue.frames.front().pixels, Pixels{6});

  // Arrival times set by hand: 0, 100, ..., 900 ms before now.
  const auto now = Clock::now();
  queue.frames.clear();
  for (int i = 0; i < 10; ++i) {
    queue.frames.push_back({now - std::chrono::milliseconds(900 - 100 * i), Pixels{static_cast<std::uint8_t>(i)}});
  }
  queue.video_delay_ms = 350;  // newest at least 350 ms old: the one from 400 ms ago
  EXPECT_EQ(delayed_camera_frame(queue, now), Pixels{5});
  EXPECT_EQ(queue.frames.size(), 5u);  // older ones dropped, the picked one kept
  queue.video_delay_ms = 5000;         // longer than the queue: the oldest held
  EXPECT_EQ(delayed_camera_frame(queue, now), Pixels{5});
  queue.video_delay_ms = 0;  // no delay: the newest
  EXPECT_EQ(delayed_camera_frame(queue, now), Pixels{9});
  EXPECT_EQ(queue.frames.size(), 1u);
  queue.frames.clear();
  EXPECT_FALSE(delayed_camera_frame(queue, now));
}

TEST(Compositor, PicksCamerasAndStandIns) {
  Parts parts;
  Compositor compositor(parts.inputs({slot(1, CaptureDevice{"/dev/video0"}), slot(2, MobileSrtListener{9001}),
                                      slot(3, TestPattern{})}));
  // A capture camera without pictures shows its test pattern ...
  EXPECT_EQ(compositor.compose(), camera_test_pattern(1));
  // ... or the web picture of its number when one was posted.
  (*parts.web)[1].pixels = filled(77);
  parts.active->store(2);
  EXPECT_EQ(compositor.compose(), filled(77));
  // A decoded picture wins.
  push_camera_frame((*parts.queues)[1], filled(5));
  EXPECT_EQ(compositor.compose(), filled(5));
  // A test-pattern slot is fed every tick, by a posted picture when there is one.
  parts.active->store(3);
  EXPECT_EQ(compositor.compose(), camera_test_pattern(3));
  (*parts.web)[2].pixels = filled(9);
  EXPECT_EQ(compositor.compose(), filled(9));
  EXPECT_EQ(parts.preview->pixels, filled(9));
  EXPECT_EQ(compositor.overlay_draws(), 0u);  // no presenter, no text
}

// A presenter showing slides "Psalm" V1 with the one line `line`, and V2 with it when `two`.
Shared<presenter::Presenter> psalm(std::string line, bool two) {
  Shared<presenter::Presenter> presenter;
  auto p = presenter.lock();
  model::Slide slide;
  slide.title = "Psalm";
  slide.label = "V1";
  slide.body = {std::move(line)};
  p->slides = {slide};
  if (two) {
    p->slides.push_back(slide);
    p->slides[1].label = "V2";
  }
  return presenter;
}

TEST(Compositor, OverlayIsRedrawnOnlyWhenItsTextChanges) {
  Parts parts;
  Shared<presenter::Presenter> presenter = psalm("[G]Herre, [D]du", true);
  Compositor compositor(parts.inputs({slot(1, TestPattern{})}, presenter));
  const Pixels first = compositor.compose();
  EXPECT_EQ(compositor.overlay_draws(), 1u);
  EXPECT_NE(first, camera_test_pattern(1));  // the text is on it
  compositor.compose();
  EXPECT_EQ(compositor.overlay_draws(), 1u);
  presenter.lock()->position = 1;  // only the label differs
  compositor.compose();
  EXPECT_EQ(compositor.overlay_draws(), 1u);
  presenter.lock()->blank = true;
  compositor.compose();
  EXPECT_EQ(compositor.overlay_draws(), 2u);
  presenter.lock()->blank = false;
  compositor.compose();
  EXPECT_EQ(compositor.overlay_draws(), 3u);
  presenter.lock()->slides[1].copyright = "© 2024";
  compositor.compose();
  EXPECT_EQ(compositor.overlay_draws(), 4u);

  // The chord tokens are never drawn: the same line without them gives the same picture.
  Shared<presenter::Presenter> plain = psalm("Herre, du", false);
  Parts other;
  EXPECT_EQ(Compositor(other.inputs({slot(1, TestPattern{})}, plain)).compose(), first);
}

TEST(Compositor, WritesTicksToTheEncoderAndStopsWhenTold) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
  Parts parts;
  Worker thread = Worker::start("compositor-t", [in = parts.inputs({slot(1, TestPattern{})}, {}, fds[1], 60)](const StopToken&) {
    Compositor(in).run();
  });
  // Three whole pictures arrive, each the camera's test pattern.
  Pixels got(kProgramFrameBytes);
  for (int picture = 0; picture < 3; ++picture) {
    std::size_t filled_bytes = 0;
    while (filled_bytes < got.size()) {
      const ssize_t n = ::read(fds[0], got.data() + filled_bytes, got.size() - filled_bytes);
      ASSERT_GT(n, 0);
      filled_bytes += static_cast<std::size_t>(n);
    }
    EXPECT_EQ(got, camera_test_pattern(1));
  }
  // Nobody reads any more: the compositor waits on the full pipe and still sees the flag.
  parts.stop.request_stop();
  thread.wait();
  ::close(fds[0]);
  ::close(fds[1]);
}

// An encoder that takes a picture and then nothing for a while: the ticks that pass meanwhile are
// counted as dropped and not made up afterwards.
TEST(Compositor, TicksPassedWhileTheEncoderIsBusyAreDropped) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
  Parts parts;
  auto counts = std::make_shared<PictureCounts>();
  CompositorInputs in = parts.inputs({slot(1, TestPattern{})}, {}, fds[1], 30);
  in.pictures = counts;
  Worker thread = Worker::start("compositor-t", [in](const StopToken&) { Compositor(in).run(); });
  Pixels got(kProgramFrameBytes);
  auto read_picture = [&] {
    std::size_t filled_bytes = 0;
    while (filled_bytes < got.size()) {
      const ssize_t n = ::read(fds[0], got.data() + filled_bytes, got.size() - filled_bytes);
      if (n <= 0) return false;
      filled_bytes += static_cast<std::size_t>(n);
    }
    return true;
  };
  ASSERT_TRUE(read_picture());
  // 600 ms without reading is 18 ticks; a picture does not fit in the pipe, so the compositor
  // waits for all but the last of them.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(read_picture());
  parts.stop.request_stop();
  thread.wait();
  EXPECT_GE(counts->written.load(), 3u);
  EXPECT_GE(counts->dropped.load(), 10u);
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(WriteWholePicture, AStopFinishesThePictureBegunButStartsNoOther) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
  const std::vector<std::uint8_t> picture(1 << 20, 7);
  StopToken stop;
  stop.request_stop();
  auto queued = [&] {
    int bytes = 0;
    ::ioctl(fds[0], FIONREAD, &bytes);
    return bytes;
  };
  // Stopped before the first byte: nothing is written.
  EXPECT_FALSE(write_whole_picture(fds[1], picture, stop));
  EXPECT_EQ(queued(), 0);

  // Stopped while the pipe is full half-way through: the encoder still gets the whole picture.
  stop = StopToken();  // a fresh stop for each attempt
  auto written = std::async(std::launch::async, [&] { return write_whole_picture(fds[1], picture, stop); });
  while (queued() < 65536) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  stop.request_stop();
  std::size_t got = 0;
  std::vector<char> buffer(1 << 16);
  for (pollfd p{fds[0], POLLIN, 0}; got < picture.size() && ::poll(&p, 1, 10000) > 0;) {
    const ssize_t n = ::read(fds[0], buffer.data(), buffer.size());
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  EXPECT_TRUE(written.get());
  EXPECT_EQ(got, picture.size());

  // An encoder that takes nothing more after the stop is left with what it has.
  stop = StopToken();  // a fresh stop for each attempt
  written = std::async(std::launch::async, [&] { return write_whole_picture(fds[1], picture, stop); });
  while (queued() < 65536) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  stop.request_stop();
  EXPECT_FALSE(written.get());
  ::close(fds[0]);
  ::close(fds[1]);
}

// A picture is many pipefuls: the writer goes on as soon as the encoder has read, not when its
// next look at the stop is due. Here that look is ten seconds away.
TEST(WriteWholePicture, GoesOnAsSoonAsTheReaderMakesRoom) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
  const std::vector<std::uint8_t> picture(kProgramFrameBytes, 7);
  StopToken stop;
  auto read = std::async(std::launch::async, [&] {
    std::size_t got = 0;
    std::vector<char> buffer(1 << 16);
    for (ssize_t n; (n = ::read(fds[0], buffer.data(), buffer.size())) != 0;) {
      if (n > 0) got += static_cast<std::size_t>(n);
    }
    return got;
  });
  auto written = std::async(std::launch::async, [&] {
    const bool whole = write_whole_picture(fds[1], picture, stop, std::chrono::seconds(10));
    ::close(fds[1]);
    return whole;
  });
  const auto handed_over = written.wait_for(std::chrono::seconds(5));
  stop.request_stop();  // a writer still waiting gives up at its next look
  EXPECT_EQ(handed_over, std::future_status::ready);
  EXPECT_TRUE(written.get());
  EXPECT_EQ(read.get(), picture.size());
  ::close(fds[0]);
}

TEST(Compositor, EndsWhenTheEncoderInputCloses) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ::close(fds[0]);  // the encoder is gone: the write fails with EPIPE (SIGPIPE is ignored)
  ::signal(SIGPIPE, SIG_IGN);
  Parts parts;
  Compositor(parts.inputs({slot(1, TestPattern{})}, {}, fds[1])).run();
  EXPECT_FALSE(parts.stop.stop_requested());
  ::close(fds[1]);
}

TEST(IngestLoop, QueuesWholePicturesUntilTheEnd) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  Parts parts;
  Worker thread = Worker::start("ingest-t", [fd = fds[0], q = parts.queues, stop = parts.stop](const StopToken&) {
    ingest_loop(fd, q, camera_queue_index(3), stop);
  });
  std::thread writer([fd = fds[1]] {
    for (std::uint8_t value : {1, 2}) {
      const Pixels frame = filled(value);
      std::size_t written = 0;
      while (written < frame.size()) written += static_cast<std::size_t>(::write(fd, frame.data() + written, 4096));
    }
    (void)!::write(fd, "half", 4);  // a cut picture is not queued
    ::close(fd);
  });
  writer.join();
  thread.wait();
  auto& queue = (*parts.queues)[2];
  ASSERT_EQ(queue.frames.size(), 2u);
  EXPECT_EQ(queue.frames[0].pixels, filled(1));
  EXPECT_EQ(queue.frames[1].pixels, filled(2));
  EXPECT_EQ(camera_queue_index(1), 0u);
  EXPECT_EQ(camera_queue_index(2), 1u);
  EXPECT_EQ(camera_queue_index(9), 0u);
}

}  // namespace
}  // namespace zx::video
