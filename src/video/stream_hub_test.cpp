/*
 * Checks how the ffmpeg probe judges a program, what a fresh hub holds, and when the shared run
 * ends as copies of the hub come and go. Small shell scripts play ffmpeg where a given output and
 * exit status are wanted; the bare probe and the new-hub test need a real ffmpeg with libx264 on
 * PATH. The copy test puts a live child process into the shared state and watches it while handles
 * are cloned, moved and released.
 */
#include "video/stream_hub.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <filesystem>

#include "core/temp_dir.h"
#include "video/test_support.h"

namespace zx::video {
namespace {

// A stand-in program: a shell script that prints `output` and exits with `status`.
std::filesystem::path fake_program(const std::filesystem::path& dir, const std::string& output, int status) {
  // The status is part of the file name, so scripts with different statuses can stand side by side
  // in one folder. The output lands between single quotes in the shell line and must not hold one
  // itself.
  return testing::write_script(dir / ("fake-ffmpeg-" + std::to_string(status)),
                               "printf '%s' '" + output + "'\nexit " + std::to_string(status));
}

TEST(FfmpegProbe, Verdicts) {
  auto made = make_temp_dir("zx-probe-");
  ASSERT_TRUE(made);
  const TempDir dir(*made);
  const auto missing = probe_ffmpeg("zx-no-such-ffmpeg");
  EXPECT_FALSE(missing.usable);
  EXPECT_EQ(missing.encoders, "");

  // Exit status 0 is enough here: the output names neither libx264 nor mpeg4.
  const auto quiet_ok = probe_ffmpeg(fake_program(dir.path(), "V..... rawvideo", 0).string());
  EXPECT_TRUE(quiet_ok.usable);
  EXPECT_EQ(quiet_ok.encoders, "V..... rawvideo");

  // The other way round: the named encoder outweighs exit status 1.
  const auto failing_with_x264 = probe_ffmpeg(fake_program(dir.path(), "V..... libx264", 1).string());
  EXPECT_TRUE(failing_with_x264.usable);

  // Neither condition holds, and the printed text is dropped rather than kept as an encoder list.
  const auto failing = probe_ffmpeg(fake_program(dir.path(), "nothing", 3).string());
  EXPECT_FALSE(failing.usable);
  EXPECT_EQ(failing.encoders, "");

  const auto real = probe_ffmpeg();
  EXPECT_TRUE(real.usable);
  EXPECT_NE(real.encoders.find("libx264"), std::string::npos);
}

TEST(StreamHub, NewHub) {
  const StreamHub hub = create_stream_hub(std::filesystem::path("/d"));
  EXPECT_EQ(hub.active_camera->load(), 1u);
  EXPECT_EQ((*hub.queues)[0].video_delay_ms.load(), 180u);
  EXPECT_EQ((*hub.queues)[1].video_delay_ms.load(), 0u);
  EXPECT_EQ((*hub.queues)[2].video_delay_ms.load(), 0u);
  EXPECT_TRUE(hub.preview->pixels.empty());
  EXPECT_EQ(hub.copies->load(), 1u);
  auto s = hub.state.lock();
  EXPECT_TRUE(s->ffmpeg);
  EXPECT_EQ(s->cameras, default_camera_slots());
  EXPECT_EQ(s->data_dir, std::filesystem::path("/d"));
  EXPECT_EQ(s->encoder, "libx264");
  EXPECT_EQ(s->audio, AudioSource{Silent{}});
  // Packs both sizes into one number, 19201080, which is unambiguous while the height stays below
  // 10000.
  EXPECT_EQ(s->width * 10000 + s->height, 1920u * 10000 + 1080u);
  EXPECT_FALSE(s->presenter);
}

// Signal 0 delivers nothing and just looks the process up. An ended child that nobody has waited
// for still counts as existing, so false also proves that it was reaped.
bool process_exists(int pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

TEST(StreamHub, TheLastCopyEndsTheRun) {
  std::optional<StreamHub> hub(std::in_place, std::nullopt, FfmpegProbe{true, ""});
  auto child = ChildProcess::spawn("sleep", {"60"});
  ASSERT_TRUE(child);
  const int pid = child->pid();
  StopToken stop;
  {
    auto s = hub->state.lock();
    StreamRun run;
    run.encoder_child.emplace(std::move(*child));
    // Taken before the run moves into the state, so the test can still ask for the stop after the
    // run is gone.
    stop = run.stop_token;
    s->current_run.emplace(std::move(run));
    s->running = true;
  }
  std::optional<StreamHub> second(clone_stream_hub(*hub));
  std::optional<StreamHub> third(*hub);
  EXPECT_EQ(hub->copies->load(), 3u);
  StreamHub moved(std::move(*third));  // a move is no new copy
  EXPECT_EQ(hub->copies->load(), 3u);
  // This handle was emptied by the move, so the count stays at 3; dropping the second and the
  // first then brings it to 1.
  third.reset();
  drop_stream_hub(std::move(*second));
  second.reset();
  hub.reset();
  EXPECT_EQ(moved.copies->load(), 1u);
  EXPECT_TRUE(moved.state.lock()->running);
  EXPECT_TRUE(process_exists(pid));
  EXPECT_FALSE(stop.stop_requested());

  // Shares the state without being a counted copy, so the drop below is still the last release.
  auto state = moved.state;  // the state outlives the handles
  drop_stream_hub(std::move(moved));
  EXPECT_FALSE(state.lock()->running);
  EXPECT_FALSE(state.lock()->current_run);
  EXPECT_TRUE(stop.stop_requested());
  EXPECT_FALSE(process_exists(pid));  // killed and reaped
}

TEST(StreamHub, PresenterIsAttachedOnce) {
  const StreamHub hub(std::nullopt, FfmpegProbe{});
  Shared<presenter::Presenter> presenter;
  attach_stream_presenter(hub, presenter);
  ASSERT_TRUE(hub.state.lock()->presenter);
  EXPECT_TRUE(hub.state.lock()->presenter->same_as(presenter));
}

}  // namespace
}  // namespace zx::video
