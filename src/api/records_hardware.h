#pragma once
// Request record of the hardware endpoint: a field with a value replaces the stored setting of the
// same key, a field without one keeps it. A body of zero bytes changes nothing.
//
//   auto in = read_hardware_request(body);   // Result<HardwareIn, zx::json::ReadError>
//   if (!in) return error_reply(400, in.error().message);
//   apply_hardware_request(stored, *in);
#include <optional>
#include <string>
#include <string_view>

#include "core/json/reader.h"
#include "core/result.h"
#include "video/hardware.h"
#include "video/records_stream.h"

namespace zx::api {

using zx::json::ReadError;

// POST /api/hardware: every key may be absent or null; the array form needs all five.
struct HardwareIn {
  std::optional<std::string> decklink_input;
  std::optional<std::string> sdi_output;
  std::optional<std::string> x32_audio;
  std::optional<std::string> x32;
  std::optional<std::string> ndi;
  friend bool operator==(const HardwareIn&, const HardwareIn&) = default;
};

Result<HardwareIn, ReadError> read_hardware_request(std::string_view body);

// The first refusal of what `in` names, before anything is written: the mixer's address as the
// mixer takes it, and the DeckLink input, the sound device and the SDI output as the stream takes
// them (blank ones are always taken), with their texts.
Result<void, std::string> check_hardware_request(const HardwareIn& in);

// The stored settings with every field of `in` that has a value put in.
video::ChurchHardware apply_hardware_request(video::ChurchHardware stored, const HardwareIn& in);

// The stream settings a saved request changes: those derived from the fields it names (the
// DeckLink input, the sound device, the SDI output) and nothing else, so a request that sets the
// mixer's address leaves the broadcast as it is. A request that names no field applies the
// whole merged record again (derive_stream_config).
video::StreamConfigIn hardware_stream_changes(const video::ChurchHardware& merged, const HardwareIn& in);

}  // namespace zx::api
