#include "model/slide_json.h"

#include <nlohmann/json.hpp>

namespace zx::model {

nlohmann::json write_slide_column_value(const SlideColumn& column) {
  nlohmann::json out = nlohmann::json::object();
  out["heading"] = column.heading;
  out["body"] = column.body;
  if (column.lang) out["lang"] = *column.lang;
  if (column.rtl) out["rtl"] = true;
  return out;
}

nlohmann::json write_slide_value(const Slide& slide) {
  nlohmann::json out = nlohmann::json::object();
  out["kind"] = std::string(service_item_kind_name(slide.kind));
  out["title"] = slide.title;
  out["label"] = slide.label ? nlohmann::json(*slide.label) : nlohmann::json(nullptr);
  out["body"] = slide.body;
  out["source"] = slide.source ? nlohmann::json(*slide.source) : nlohmann::json(nullptr);
  if (slide.copyright) out["copyright"] = *slide.copyright;
  if (slide.ccli) out["ccli"] = *slide.ccli;
  if (!slide.columns.empty()) {
    nlohmann::json columns = nlohmann::json::array();
    for (const auto& column : slide.columns) columns.push_back(write_slide_column_value(column));
    out["columns"] = std::move(columns);
  }
  return out;
}

nlohmann::json write_slides_value(const std::vector<Slide>& slides) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& slide : slides) out.push_back(write_slide_value(slide));
  return out;
}

}  // namespace zx::model
