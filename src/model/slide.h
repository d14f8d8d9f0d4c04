#pragma once
// The slide records shared by bibles, services and the presenter.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zx::model {

// What an item or a slide shows. The order is part of the format: lists and messages
// name the kinds in this order.
enum class ServiceItemKind { Songs, Bibles, Custom, Images, Media, Presentations };

inline constexpr std::array<ServiceItemKind, 6> kServiceItemKinds = {
    ServiceItemKind::Songs,  ServiceItemKind::Bibles, ServiceItemKind::Custom,
    ServiceItemKind::Images, ServiceItemKind::Media,  ServiceItemKind::Presentations};

// The kind's text: "songs", "bibles", "custom", "images", "media", "presentations". It is the
// JSON form and the display text alike.
std::string_view service_item_kind_name(ServiceItemKind kind);

// The kind whose text is exactly `name` (case-sensitive), or none.
std::optional<ServiceItemKind> service_item_kind_from_name(std::string_view name);

// One column of a slide that shows several texts side by side (one bible translation each).
struct SlideColumn {
  std::string heading;
  std::vector<std::string> body;    // the column's lines
  std::optional<std::string> lang;  // language code of the column's text
  bool rtl = false;                 // the text runs right to left

  bool operator==(const SlideColumn&) const = default;
};

// One slide.
struct Slide {
  ServiceItemKind kind = ServiceItemKind::Custom;
  std::string title;                     // shown with the slide (a song slide: the song's title)
  std::optional<std::string> label;      // short label (a song slide: the verse's label)
  std::vector<std::string> body;         // one text per line
  std::optional<std::string> source;     // picture, film or sound address; absent on text slides
  std::optional<std::string> copyright;  // copyright line
  std::optional<std::string> ccli;       // CCLI song number
  std::vector<SlideColumn> columns;      // empty for a slide of plain lines

  bool operator==(const Slide&) const = default;
};

}  // namespace zx::model
