#pragma once
// The sermon recording routes over the recorder of the shared state: its status, start, stop
// (with the running order's captions, or one "Predikan" cue as long as the recording) and the
// download of a recorded MP3 or SRT, streamed from disk. Refusals are 400 with the Swedish text.
#include <cstdint>
#include <string>

#include "api/route_call.h"
#include "http/api_response.h"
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

http::ApiResponse record_status_route(RouteCall& call);
http::ApiResponse record_start_route(RouteCall& call);
http::ApiResponse record_stop_route(RouteCall& call);
http::ApiResponse record_file_route(RouteCall& call);

}  // namespace zx::api
