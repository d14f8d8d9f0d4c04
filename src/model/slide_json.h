#pragma once
// The JSON forms of the slide records, written in declared order by their records in
// slide_records.h (pretty in files, compact in the state snapshot):
//
//   Slide:       kind, title, label (null when absent), body, source (null when absent),
//                copyright and ccli (only when present), columns (only when not empty)
//   SlideColumn: heading, body, lang (only when present), rtl (only when true)
//
// The sorted forms (the "slides" of the bible preview) have the same members by the same rules,
// keys in ascending byte order:
//   Slide:       body, ccli, columns, copyright, kind, label, source, title
//   SlideColumn: body, heading, lang, rtl
//
//   auto text = json::write_record(sorted_forms(slides));   // slides outlives the forms
#include <vector>

#include "model/slide.h"
#include "model/slide_records.h"

namespace zx::model {

SlideColumnSortedForm sorted_form(const SlideColumn& column);
SlideSortedForm sorted_form(const Slide& slide);
// One sorted form per slide, in the list's order.
std::vector<SlideSortedForm> sorted_forms(const std::vector<Slide>& slides);

}  // namespace zx::model
