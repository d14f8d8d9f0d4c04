/*
 * Writes the NDI enumerations as JSON fields, each by its json_enum text: NdiLayout::LowerThird
 * under the key "layout" gives "layout":"lower_third".
 */
#include "video/ndi_modes.h"

namespace zx::video {
namespace {

// E needs a json_enum overload, and the writer must be inside an open object, as a key is written
// first.
template <class E>
void write_field(json::JsonWriter& out, std::string_view key, E value) {
  out.key(key).value(json::enum_text(value));
}

}  // namespace

void write_ndi_mode_field(json::JsonWriter& out, std::string_view key, NdiMode mode) { write_field(out, key, mode); }

void write_hdr_mode_field(json::JsonWriter& out, std::string_view key, NdiHdrMode hdr) { write_field(out, key, hdr); }

void write_wan_quality_field(json::JsonWriter& out, std::string_view key, NdiWanQuality quality) {
  write_field(out, key, quality);
}

void write_ndi_layout_field(json::JsonWriter& out, std::string_view key, NdiLayout layout) {
  write_field(out, key, layout);
}

void write_health_field(json::JsonWriter& out, std::string_view key, NdiAlertLevel level) {
  write_field(out, key, level);
}

}  // namespace zx::video
