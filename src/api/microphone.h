#pragma once
// The microphone of the speech-to-text endpoint: which source a request records from, and the
// capture that records it. The capture is installed by whoever owns the sound devices; without one
// the endpoint says that it cannot record.
//
//   context.microphone.replace([](const ListenSource& source, std::uint32_t seconds) { ... });
#include <cstdint>
#include <functional>
#include <string>

#include "core/result.h"

namespace zx::api {

// A sound device by name, or silence (no device, "demo" or "silence").
struct ListenSource {
  std::string device;
  bool silent = false;
  friend bool operator==(const ListenSource&, const ListenSource&) = default;
};

// Records `seconds` from the source as a 16 kHz mono WAV file's bytes; the error is shown as it is.
using MicrophoneCapture = std::function<Result<std::string, std::string>(const ListenSource& source, std::uint32_t seconds)>;

}  // namespace zx::api
