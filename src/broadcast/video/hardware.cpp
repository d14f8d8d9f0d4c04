/*
 * Maps the hardware settings to and from JSON with one field table for both directions; the file
 * is written in the pretty style.
 */
#include "broadcast/video/hardware.h"

#include "core/json/record.h"

namespace zx::broadcast::video {

auto json_record(json::Tag<ChurchHardware>) {
  using H = ChurchHardware;
  const H defaults;
  return json::record<H>("ChurchHardware", json::defaulted("decklink_input", &H::decklink_input, defaults.decklink_input),
                         json::defaulted("sdi_output", &H::sdi_output, defaults.sdi_output),
                         json::defaulted("x32_audio", &H::x32_audio, defaults.x32_audio),
                         json::defaulted("x32", &H::x32, defaults.x32), json::defaulted("ndi", &H::ndi, defaults.ndi));
}

Result<ChurchHardware, json::ReadError> read_church_hardware_file(std::string_view text) {
  return json::read_record<ChurchHardware>(text);
}

std::string write_church_hardware_file(const ChurchHardware& hardware) {
  return json::write_record(hardware, json::JsonStyle::Pretty);
}

}  // namespace zx::broadcast::video
