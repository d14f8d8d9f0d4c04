/*
 * Reads the saved hardware record, derives a stream configuration from it and hands that to the
 * stream hub, then decides on NDI sending from the same record. A configuration the hub refuses
 * changes only the returned line; the NDI step still runs.
 */
#include "api/saved_hardware.h"

#include "video/hardware.h"
#include "video/ndi_state.h"
#include "video/ndi_status.h"
#include "video/stream_config.h"
#include "video/stream_hub.h"

namespace zx::api {

std::optional<std::string> apply_saved_hardware(const BroadcastContext& context) {
  const auto folder = configured_data_folder(context);
  if (!folder) return std::nullopt;
  const auto hardware = video::read_hardware(*folder);
  if (!hardware) return std::nullopt;
  auto applied = video::apply_stream_config(*context.stream, video::derive_stream_config(*hardware));
  // Built from the record's own text, so spaces around a saved name show.
  std::string line = applied ? "in " + hardware->decklink_input + " · ut " + hardware->sdi_output + " · ljud " +
                                   hardware->x32_audio
                             : applied.error();
  // A saved NDI mode switches sending on under the name it has, unless NDI is off.
  if (video::resolve_ndi_mode(*hardware) && video::ndi_status(*context.ndi).mode != video::NdiMode::Off) {
    video::set_ndi_send(*context.ndi, true, std::nullopt);
  }
  return line;
}

}  // namespace zx::api
