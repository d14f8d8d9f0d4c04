#pragma once
// Stand-ins for the parts of the shared state whose devices are not built yet: NDI (the mixer's
// real client, OBS control's handle, the sermon recorder, the program encoder and the
// live translation controller's real type are named here too). Each keeps the sharing of the
// real part (and its stop flag where the real part has one), so the context, its setters and the
// route table already have their final shape; the issue that builds a device replaces its
// stand-in here with the real type.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "broadcast/mixer/mixer_state.h"
#include "broadcast/obs/obs_state.h"
#include "broadcast/video/program_encoder.h"
#include "broadcast/video/sermon_recorder.h"
#include "broadcast/video/ndi_state.h"
#include "core/shared.h"

namespace zx::broadcast::live {
class LiveTranslationControl;
}

namespace zx::broadcast::api {

// A stop flag shared with the worker threads of a device.
using StopFlag = std::shared_ptr<std::atomic<bool>>;
StopFlag new_stop_flag();

// The mixer: its state and its stop slot, two shared parts.
using X32Client = mixer::X32Client;

// The sermon recorder (broadcast/video/sermon_recorder.h).
using SermonRecorder = video::SermonRecorder;

// NDI (video/ndi_state.h). Releasing the last handle, or replacing it with `with_ndi`, stops its
// worker.
using NdiState = video::NdiState;

// The program encoder (broadcast/video/program_encoder.h).
using ProgramEncoder = video::ProgramEncoder;

// OBS control's handle (`obs/obs_state.h`): reference-counted; releasing the last copy, or
// replacing it with `with_obs`, stops its workers.
using ObsState = obs::ObsHandle;

// The live translation controller (broadcast/live/live_control.h); it also holds the operator
// token store of the live routes.
using LiveTranslationControl = live::LiveTranslationControl;

}  // namespace zx::broadcast::api
