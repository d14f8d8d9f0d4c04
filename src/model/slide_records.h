#pragma once
// How the slide records are read through core/json/record.h, by every reader of a record that
// holds slides. Field order is the order of the array form. The written form is not the record
// writer's: slide_json.h writes some members only when present.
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
                         json::defaulted("lang", &C::lang), json::defaulted("rtl", &C::rtl));
}

// The array form needs kind to source; the last three may be left off.
inline auto json_record(json::Tag<Slide>) {
  return json::record<Slide>("Slide", json::required("kind", &Slide::kind), json::required("title", &Slide::title),
                             json::optional("label", &Slide::label), json::required("body", &Slide::body),
                             json::optional("source", &Slide::source), json::defaulted("copyright", &Slide::copyright),
                             json::defaulted("ccli", &Slide::ccli), json::defaulted("columns", &Slide::columns));
}

}  // namespace zx::model
