#pragma once
// The saved hardware settings put to use at start-up.
#include <optional>
#include <string>

#include "api/context.h"

namespace zx::api {

// Applies "hardware.json" of the context's data folder to the stream hub and, when it names an NDI
// mode and NDI is not off, switches NDI sending on under the sender's name. Returns what the
// start-up shows after "decklink:": "in {input} · ut {output} · ljud {sound}", or the stream's
// refusal; none without a data folder or a usable file (nothing was applied).
std::optional<std::string> apply_saved_hardware(const BroadcastContext& context);

}  // namespace zx::api
