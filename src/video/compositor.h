#pragma once
// The program picture of a running broadcast. Ingest threads queue each camera decoder's pictures
// with their arrival time; the compositor takes the camera on air as it was its delay ago, lays
// the live text over it, keeps it as the preview and writes it raw to the encoder's input.
//
//   spawn: ingest_loop(decoder_stdout, queues, index, stop)     (one per decoder)
//          Compositor(inputs).run()                            (one per broadcast)
//
// Every picture is 1280x720 BGRA (kProgramFrameBytes); the encoder scales it.
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "presenter/presenter.h"
#include "video/frame_drawing.h"
#include "video/stream_hub.h"

namespace zx::video {

inline constexpr std::size_t kMaxQueuedFrames = 24;

// The queue of a camera number: 2 and 3 their own, every other number the first.
std::size_t camera_queue_index(std::uint64_t camera_number);

// Appends the picture with the current instant and drops the oldest beyond 24.
void push_camera_frame(CameraFrameQueue& queue, std::vector<std::uint8_t> frame);

// The newest picture at least `delay` old (the ones older than it are dropped), or the oldest held
// when none is that old yet; none for an empty queue. The picture stays queued.
std::optional<std::vector<std::uint8_t>> delayed_camera_frame(CameraFrameQueue& queue,
                                                              std::chrono::steady_clock::time_point now);

// Reads whole pictures from a decoder's output until it ends or fails, or the stop is seen
// between pictures, and queues them; closes `fd` when it returns. `delivering`, when given, is
// set from the first whole picture and cleared when the output ends: whether the camera's input
// runs. `pictures`, when given, counts the whole pictures read (whether they still come).
// `stand_still`, when given a bound: once the decoder has given a picture, no whole picture for
// that long makes it stand still: `delivering` is cleared and `ended` is told (once) when the last
// picture came, and reading goes on until the output ends (`ended` ends the decoder).
struct IngestStandStill {
  std::chrono::milliseconds after{0};  // 0: never judged
  std::function<void(std::chrono::steady_clock::time_point last_picture)> ended{};
};
void ingest_loop(int fd, std::shared_ptr<CameraQueues> queues, std::size_t index, StopToken stop,
                 std::atomic<bool>* delivering = nullptr, std::atomic<std::uint64_t>* pictures = nullptr,
                 const IngestStandStill& stand_still = {});

// A camera's stand-in picture: one opaque colour with a white block placed by the number.
std::vector<std::uint8_t> camera_test_pattern(std::uint64_t camera_number);

// Lays `overlay` over `picture` (both BGRA) for the whole pixels both hold: alpha 0 keeps the
// picture, 255 takes the overlay, between them (o*a + p*(255-a))/255 per colour and alpha 255.
void blend_overlay(std::vector<std::uint8_t>& picture, const std::vector<std::uint8_t>& overlay);

// What the overlay is drawn from: blank, title, the lines, the scene and the copyright.
std::string overlay_key(const presenter::PresenterSnapshot& snapshot);

// Readies an encoder's picture input for write_whole_picture: non-blocking, so that a stop is
// seen even when the encoder stops reading, and as wide as the system allows (up to 1 MiB), so
// that a picture crosses in a few pipefuls rather than some fifty, each of which waits for the
// encoder to be scheduled.
void prepare_picture_pipe(int fd);

// Writes all of `bytes` to a non-blocking `fd`, waiting for room whenever it is full and looking
// at the stop at least every `stop_check` while it waits; false when the stop is seen
// before the first byte, the write fails (the reader is gone), or the reader takes nothing for a
// second after a stop that came half-way through.
bool write_whole_picture(int fd, const std::vector<std::uint8_t>& bytes, const StopToken& stop,
                         std::chrono::milliseconds stop_check = std::chrono::milliseconds(5));

// The time between pictures: a second for fps 0 and 1, else 1/fps.
std::chrono::nanoseconds compositor_tick(std::uint32_t fps);

struct CompositorInputs {
  std::optional<Shared<presenter::Presenter>> presenter;
  StopToken stop;
  int encoder_input = -1;  // the encoder's raw-picture input; written, never closed here
  std::vector<CameraSlot> cameras;
  std::shared_ptr<CameraQueues> queues;
  std::shared_ptr<WebFrames> web_frames;
  std::shared_ptr<ProgramPreview> preview;
  std::shared_ptr<std::atomic<std::size_t>> active_camera;
  std::uint32_t fps = 30;
  std::shared_ptr<PictureCounts> pictures;  // counted when given
};

class Compositor {
 public:
  explicit Compositor(CompositorInputs inputs);

  // One picture: feeds the web and test cameras, takes the camera on air, lays the text over it
  // and stores it as the preview.
  std::vector<std::uint8_t> compose();
  // Composes and writes a picture a tick until the stop flag is set or the input fails. Ticks
  // keep to a fixed grid from the first one, so the encoder gets fps pictures a second however
  // long each one took; ticks that pass while the encoder is still taking a picture are counted
  // as dropped and skipped, never made up in a burst.
  void run();

  // How often the overlay was drawn (it is drawn only when its text changes).
  std::uint64_t overlay_draws() const { return overlay_draws_; }

 private:
  void feed_local_cameras();
  void lay_text(std::vector<std::uint8_t>& picture);
  // Camera n's stand-in picture, made once for the cameras 1 to 3.
  const std::vector<std::uint8_t>& test_pattern(std::uint64_t camera_number);

  CompositorInputs in_;
  std::vector<std::uint8_t> overlay_;
  // The pixels from the first to the last one the overlay covers (alpha above 0); none before.
  std::size_t overlay_first_ = 0;
  std::size_t overlay_end_ = 0;
  std::string overlay_key_;
  std::uint64_t overlay_draws_ = 0;
  std::array<std::vector<std::uint8_t>, 3> test_patterns_;
  std::vector<std::uint8_t> other_pattern_;
};

}  // namespace zx::video
