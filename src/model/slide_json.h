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

namespace zx::model {

nlohmann::json write_slide_column_value(const SlideColumn& column);
nlohmann::json write_slide_value(const Slide& slide);
// A list of slides: an array of write_slide_value's objects, in the list's order.
nlohmann::json write_slides_value(const std::vector<Slide>& slides);

}  // namespace zx::model
