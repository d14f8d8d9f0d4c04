#pragma once
// The captions of a sermon recording, where the recorder and the running order meet: the stop
// route and the program's end both stop a recording through here, and a recording whose ffmpeg
// ends by itself gets the same captions.
#include <cstdint>
#include <string>

#include "api/context.h"
#include "core/result.h"
#include "video/sermon_recorder.h"

namespace zx::api {

// The captions written beside a stopped recording: the running order's slides as cues of 8 s,
// or, without slides, one "Predikan" cue as long as the recording so far (`recorded_secs`).
std::string sermon_captions(const SharedPresenter& presenter, std::uint64_t recorded_secs);

// Stops the recording with those captions, as the stop route and the program's end both do.
// When nothing records it fails with "ingen inspelning pågår" at once: it builds no captions and
// runs no program (the program's end asks this every time).
Result<video::RecordingStatus, std::string> stop_sermon_recording_with_captions(const SharedPresenter& presenter,
                                                                                const video::SermonRecorder& recorder);

// Makes a recording whose ffmpeg ends by itself (killed, crashed, a full disk) get the same
// captions as a stop gives it. Once, where the recorder and the running order meet.
void attach_sermon_captions(const SharedPresenter& presenter, const video::SermonRecorder& recorder);

}  // namespace zx::api
