#pragma once
// How the slide records are read and written through core/json/record.h, by every reader and
// writer of a record that holds slides. Field order is the order of the array form and of the
// written form (pretty in files, compact in the state snapshot); a defaulted_omitted member is
// written only when it is not empty:
//
//   Slide:       kind, title, label (null when absent), body, source (null when absent),
//                copyright and ccli (only when present), columns (only when not empty)
//   SlideColumn: heading, body, lang (only when present), rtl (only when true)
//
// A writer that sorts keys (the "slides" of the bible preview) writes the same members by the
// same rules in ascending byte order of their keys:
//
//   json::write_record(slides, json::JsonStyle::Compact, json::KeyOrder::Sorted);
//   Slide:       body, ccli, columns, copyright, kind, label, source, title
//   SlideColumn: body, heading, lang, rtl
#include "core/json/record.h"
#include "model/slide.h"

namespace zx::model {

// The kinds by their texts (service_item_kind_name), in their listed order.
inline auto json_enum(json::Tag<ServiceItemKind>) {
  json::EnumDecl<ServiceItemKind, kServiceItemKinds.size()> kinds{};
  for (std::size_t i = 0; i < kServiceItemKinds.size(); ++i) {
    kinds.names[i] = service_item_kind_name(kServiceItemKinds[i]);
    kinds.values[i] = kServiceItemKinds[i];
  }
  return kinds;
}

inline auto json_record(json::Tag<SlideColumn>) {
  using C = SlideColumn;
  return json::record<C>("SlideColumn", json::required("heading", &C::heading), json::defaulted("body", &C::body),
                         json::defaulted_omitted("lang", &C::lang), json::defaulted_omitted("rtl", &C::rtl));
}

// The array form needs kind to source; the last three may be left off.
inline auto json_record(json::Tag<Slide>) {
  return json::record<Slide>(
      "Slide", json::required("kind", &Slide::kind), json::required("title", &Slide::title),
      json::optional("label", &Slide::label), json::required("body", &Slide::body),
      json::optional("source", &Slide::source), json::defaulted_omitted("copyright", &Slide::copyright),
      json::defaulted_omitted("ccli", &Slide::ccli), json::defaulted_omitted("columns", &Slide::columns));
}

}  // namespace zx::model
