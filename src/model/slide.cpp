/*
 * Turns item kinds into text and back. The reverse lookup tries the forward one on each entry of
 * kServiceItemKinds, so a new kind needs both a case and an array entry.
 */
#include "model/slide.h"

namespace zx::model {

std::string_view service_item_kind_name(ServiceItemKind kind) {
  switch (kind) {
    case ServiceItemKind::Songs: return "songs";
    case ServiceItemKind::Bibles: return "bibles";
    case ServiceItemKind::Custom: return "custom";
    case ServiceItemKind::Images: return "images";
    case ServiceItemKind::Media: return "media";
    case ServiceItemKind::Presentations: return "presentations";
  }
  // Reached only by values outside the enumerators.
  return "custom";
}

std::optional<ServiceItemKind> service_item_kind_from_name(std::string_view name) {
  for (ServiceItemKind kind : kServiceItemKinds) {
    if (service_item_kind_name(kind) == name) return kind;
  }
  return std::nullopt;
}

}  // namespace zx::model
