/*
 * Builds subtitle text from the running order and hands it to the recorder, directly at a stop or
 * through a callback.
 */
#include "api/sermon_captions.h"

#include <string>

#include "presenter/snapshot.h"
#include "services/song_slides.h"
#include "translation/caption_files.h"

namespace zx::api {

std::string sermon_captions(const SharedPresenter& presenter, std::uint64_t recorded_secs) {
  // Declared outside the block so the presenter's lock is released before the captions are
  // written; output threads wait for that same lock.
  services::Service service;
  {
    auto p = presenter.lock();
    service = presenter::build_running_order_service(*p);
  }
  if (!services::collect_service_slides(service).empty()) {
    return zx::translation::write_captions_srt(service, 8.0, zx::translation::kCaptionGapSeconds);
  }
  return video::build_sermon_srt(recorded_secs);
}

Result<video::RecordingStatus, std::string> stop_sermon_recording_with_captions(const SharedPresenter& presenter,
                                                                                const video::SermonRecorder& recorder) {
  // Read before the stop, since a slideless service needs it as its cue's length.
  const auto recorded = video::recording_seconds(recorder);
  if (!recorded) return fail(std::string("ingen inspelning pågår"));
  return video::stop_sermon_recording(recorder, sermon_captions(presenter, *recorded));
}

void attach_sermon_captions(const SharedPresenter& presenter, const video::SermonRecorder& recorder) {
  // Captures its own presenter handle, so the running order is read when the callback runs, not
  // now.
  video::attach_recording_captions(recorder,
                                   [presenter](std::uint64_t seconds) { return sermon_captions(presenter, seconds); });
}

}  // namespace zx::api
