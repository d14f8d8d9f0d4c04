#pragma once
// How the slide records are read and written through core/json/record.h, by every reader and
// writer of a record that holds slides. Field order is the order of the array form and of the
// written form; a defaulted_omitted member is written only when it is not empty.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// The sorted forms: the same members by the same rules, keys in ascending byte order (the bible
// preview answers its slides so), borrowing from the slide they stand for; written only.
struct SlideColumnSortedForm {
  std::span<const std::string> body;
  std::string_view heading;
  std::optional<std::string_view> lang;  // left out when absent
  bool rtl = false;                      // left out when false
};

inline auto json_record(json::Tag<SlideColumnSortedForm>) {
  using C = SlideColumnSortedForm;
  return json::record<C>("SlideColumnSortedForm", json::required("body", &C::body),
                         json::required("heading", &C::heading), json::optional_omitted("lang", &C::lang),
                         json::defaulted_omitted("rtl", &C::rtl));
}

struct SlideSortedForm {
  std::span<const std::string> body;
  std::optional<std::string_view> ccli;        // left out when absent
  std::vector<SlideColumnSortedForm> columns;  // left out when empty
  std::optional<std::string_view> copyright;   // left out when absent
  ServiceItemKind kind = ServiceItemKind::Custom;
  std::optional<std::string_view> label;   // null when absent
  std::optional<std::string_view> source;  // null when absent
  std::string_view title;
};

inline auto json_record(json::Tag<SlideSortedForm>) {
  using S = SlideSortedForm;
  return json::record<S>("SlideSortedForm", json::required("body", &S::body), json::optional_omitted("ccli", &S::ccli),
                         json::defaulted_omitted("columns", &S::columns),
                         json::optional_omitted("copyright", &S::copyright), json::required("kind", &S::kind),
                         json::optional("label", &S::label), json::optional("source", &S::source),
                         json::required("title", &S::title));
}

}  // namespace zx::model
