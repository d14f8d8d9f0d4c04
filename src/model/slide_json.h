#pragma once
// The JSON forms of the slide records, written in declared order by their records in
// slide_records.h (pretty in files, compact in the state snapshot):
//
//   Slide:       kind, title, label (null when absent), body, source (null when absent),
//                copyright and ccli (only when present), columns (only when not empty)
//   SlideColumn: heading, body, lang (only when present), rtl (only when true)
//
// As generic values (the "slides" of the bible reply), the same members by the same rules, keys
// in ascending byte order as every generic value is written:
//   Slide:       body, ccli, columns, copyright, kind, label, source, title
//   SlideColumn: body, heading, lang, rtl
#include <cstdint>
#include <map>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "model/slide.h"

namespace zx::json {
class JsonWriter;
class Reader;
}  // namespace zx::json

namespace zx::model {

void write_slide_column(json::JsonWriter& out, const SlideColumn& column);

nlohmann::json write_slide_column_value(const SlideColumn& column);
nlohmann::json write_slide_value(const Slide& slide);
// A list of slides: an array of write_slide_value's objects, in the list's order.
nlohmann::json write_slides_value(const std::vector<Slide>& slides);

// Counts by name ({"audio": 2, "video": 0, ...}; the media counts of the library replies) as an
// object of JSON integers, keys in ascending byte order.
nlohmann::json serialize_counts(const std::map<std::string, std::uint64_t>& counts);

// Readers at the reader's current position, by the declarations in slide_records.h; they throw
// the reader's refusal, so call them inside the reading functions of core/json/reader.h. Both
// record forms (object and array) are read:
//   Slide:       kind, title and body required; label, source, copyright, ccli absent and
//                columns empty when missing (the array form needs kind to source)
//   SlideColumn: heading required; body empty, lang absent, rtl false when missing
//   kind:        one of the six names as a string, or {"name": null}
ServiceItemKind read_service_item_kind(json::Reader& in);
SlideColumn read_slide_column(json::Reader& in);
Slide read_slide(json::Reader& in);

}  // namespace zx::model
