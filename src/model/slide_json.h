#pragma once
// The JSON forms of the slide records, written in declared order into a JSON writer (pretty in
// files, compact in the state snapshot).
//
//   Slide:       kind, title, label (null when absent), body, source (null when absent),
//                copyright and ccli (only when present), columns (only when not empty)
//   SlideColumn: heading, body, lang (only when present), rtl (only when true)
#include "model/slide.h"

namespace zx::json {
class JsonWriter;
class Reader;
}  // namespace zx::json

namespace zx::model {

void write_service_item_kind(json::JsonWriter& out, ServiceItemKind kind);
void write_slide_column(json::JsonWriter& out, const SlideColumn& column);
void write_slide(json::JsonWriter& out, const Slide& slide);

}  // namespace zx::model
