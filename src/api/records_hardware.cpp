/*
 * Reads a hardware request, checks the devices and the mixer address it names, merges it into the
 * stored settings and works out which stream settings follow from it. The check comes before the
 * merge, and the stream changes need both the merged record and the request.
 */
#include "api/records_hardware.h"

#include "core/json/record.h"
#include "core/unicode.h"
#include "mixer/mixer_control.h"
#include "video/stream_config.h"

namespace zx::api {

auto json_record(json::Tag<HardwareIn>) {
  using H = HardwareIn;
  return json::record<H>(json::optional("decklink_input", &H::decklink_input),
                         json::optional("sdi_output", &H::sdi_output), json::optional("x32_audio", &H::x32_audio),
                         json::optional("x32", &H::x32), json::optional("ndi", &H::ndi));
}

Result<HardwareIn, ReadError> read_hardware_request(std::string_view body) {
  if (body.empty()) return HardwareIn{};
  return json::read_record<HardwareIn>(body);
}

Result<void, std::string> check_hardware_request(const HardwareIn& in) {
  const std::pair<const std::optional<std::string>*, std::string_view> devices[] = {
      {&in.decklink_input, "ogiltig DeckLink-källa"},
      {&in.x32_audio, "ogiltig ljudkälla"},
      {&in.sdi_output, "ogiltig SDI-utgång"},
  };
  // The first refusal wins, so the order of the table decides which message is shown when several
  // devices are bad.
  for (const auto& [device, message] : devices) {
    // The test for a value must come first, as the second one dereferences it.
    if (!*device || is_blank(**device)) continue;
    if (auto checked = video::check_device_name(**device, message); !checked) return fail(std::move(checked.error()));
  }
  if (in.x32) {
    if (auto checked = mixer::check_x32_address(*in.x32); !checked) return fail(std::move(checked.error()));
  }
  return {};
}

// An empty string is a value and clears the setting; only an absent field keeps the stored one.
video::ChurchHardware apply_hardware_request(video::ChurchHardware stored, const HardwareIn& in) {
  if (in.decklink_input) stored.decklink_input = *in.decklink_input;
  if (in.sdi_output) stored.sdi_output = *in.sdi_output;
  if (in.x32_audio) stored.x32_audio = *in.x32_audio;
  if (in.x32) stored.x32 = *in.x32;
  if (in.ndi) stored.ndi = *in.ndi;
  return stored;
}

video::StreamConfigIn hardware_stream_changes(const video::ChurchHardware& merged, const HardwareIn& in) {
  video::StreamConfigIn derived = video::derive_stream_config(merged);
  // {} yields the full derived configuration, while a request with only x32 or ndi falls through
  // to an empty set of changes.
  if (in == HardwareIn{}) return derived;
  video::StreamConfigIn changes;
  if (in.decklink_input) changes.video = derived.video;
  if (in.x32_audio) changes.audio = derived.audio;
  if (in.sdi_output) changes.sdi_output = derived.sdi_output;
  return changes;
}

}  // namespace zx::api
