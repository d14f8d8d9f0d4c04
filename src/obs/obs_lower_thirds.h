#pragma once
// The lower thirds in OBS: the scene "Lower Thirds" with a browser input showing the program's
// lower-third page on a transparent background, and an NDI input receiving its NDI source, made
// where missing and updated where they exist, over the client thread's open session.
//
//   note_job_outcome(state, memory, obs_ensure_lower_thirds(socket, job, state, times.silent));
#include <chrono>
#include <string>

#include "core/result.h"
#include "obs/obs_socket.h"
#include "obs/obs_state.h"

namespace zx::obs {

// Creates or updates the lower-third scene and inputs; always stores the outcome in the job's slot.
// An input already named like the browser input is refused, never written over, when it is of
// another kind or when this OBS cannot make browser sources (a placeholder); OBS's refusal of the
// browser kind itself is said in Swedish with OBS's words after it. The state says the set-up is
// under way (`setting_up`) from its first request to its outcome; each of OBS's answers is awaited
// up to `wait` and told to the waiting caller (`ObsReplySlot::mark_heard`), so a set-up that OBS
// answers late, step after step, is waited for to its end.
Result<void, std::string> obs_ensure_lower_thirds(ObsSocket& socket, const LowerThirds& job, ObsState& state,
                                                  std::chrono::milliseconds wait = std::chrono::seconds(8));

}  // namespace zx::obs
