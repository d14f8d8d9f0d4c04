#include "broadcast/api/saved_hardware.h"

#include "broadcast/video/hardware.h"
#include "broadcast/video/stream_config.h"

namespace zx::broadcast::api {

std::optional<std::string> apply_saved_hardware(const BroadcastContext& context) {
  const auto folder = configured_data_folder(context);
  if (!folder) return std::nullopt;
  const auto hardware = video::read_hardware(*folder);
  if (!hardware) return std::nullopt;
  auto applied = video::apply_stream_config(context.stream, video::derive_stream_config(*hardware));
  if (!applied) return applied.error();
  // NDI sending is switched on here for a saved NDI mode once the NDI part is built.
  return "in " + hardware->decklink_input + " · ut " + hardware->sdi_output + " · ljud " + hardware->x32_audio;
}

}  // namespace zx::broadcast::api
