#pragma once
// The bible layout as JSON: exactly "verse-per-line", "flowing" or "columns" (also the one-member
// object form {"flowing": null} when read), case-sensitive. parse_display_mode's lenient words are
// for requests and commands, not for JSON.
#include <string_view>

#include "bibles/passage_slides.h"
#include "core/json/record.h"

namespace zx::bibles {

inline auto json_enum(json::Tag<DisplayMode>) {
  return json::enumeration<DisplayMode>({{"verse-per-line", DisplayMode::VersePerLine},
                                         {"flowing", DisplayMode::RunningText},
                                         {"columns", DisplayMode::Columns}});
}

// Appends `key` and the layout's text as one member of the object being written.
inline void write_bible_layout_field(json::JsonWriter& out, std::string_view key, DisplayMode layout) {
  out.key(key).value(json::enum_text(layout));
}

}  // namespace zx::bibles
