#pragma once
// The device parts of the shared state under the names the context and its setters use: the
// mixer's client, the sermon recorder, NDI, the program encoder, OBS control's handle and the live
// translation controller.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/shared.h"
#include "mixer/mixer_state.h"
#include "obs/obs_state.h"
#include "video/ndi_state.h"
#include "video/program_encoder.h"
#include "video/sermon_recorder.h"

namespace zx::captions {
class LiveTranslationControl;
}

namespace zx::api {

// The mixer: its state and its client thread slot, two shared parts.
using X32Client = mixer::X32Client;

// The sermon recorder (video/sermon_recorder.h).
using SermonRecorder = video::SermonRecorder;

// NDI (video/ndi_state.h). Releasing the last handle, or replacing it with `with_ndi`, stops its
// worker.
using NdiState = video::NdiState;

// The program encoder (video/program_encoder.h).
using ProgramEncoder = video::ProgramEncoder;

// OBS control's handle (`obs/obs_state.h`): reference-counted; releasing the last copy, or
// replacing it with `with_obs`, stops its workers.
using ObsState = obs::ObsHandle;

// The live translation controller (captions/live_control.h); it also holds the operator
// token store of the live routes.
using LiveTranslationControl = captions::LiveTranslationControl;

}  // namespace zx::api
