#include "model/slide_json.h"

#include <nlohmann/json.hpp>

#include "core/json/reader.h"
#include "core/json/writer.h"
#include "model/slide_records.h"

namespace zx::model {
void write_slide_column(json::JsonWriter& out, const SlideColumn& column) { json::write_record(out, column); }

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

nlohmann::json serialize_counts(const std::map<std::string, std::uint64_t>& counts) {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [name, count] : counts) out[name] = count;
  return out;
}

ServiceItemKind read_service_item_kind(json::Reader& in) {
  ServiceItemKind kind{};
  json::Codec<ServiceItemKind>::read(in, kind);
  return kind;
}

SlideColumn read_slide_column(json::Reader& in) {
  SlideColumn column;
  json::Codec<SlideColumn>::read(in, column);
  return column;
}

Slide read_slide(json::Reader& in) {
  Slide slide;
  json::Codec<Slide>::read(in, slide);
  return slide;
}

}  // namespace zx::model
