#include "model/slide_json.h"

#include "core/json/reader.h"
#include "core/json/writer.h"
#include "model/slide_records.h"

namespace zx::model {
namespace {

void write_lines(json::JsonWriter& out, const std::vector<std::string>& lines) {
  out.begin_array();
  for (const auto& line : lines) out.value(line);
  out.end_array();
}

}  // namespace

void write_service_item_kind(json::JsonWriter& out, ServiceItemKind kind) {
  out.value(service_item_kind_name(kind));
}

void write_slide_column(json::JsonWriter& out, const SlideColumn& column) {
  out.begin_object();
  out.key("heading").value(column.heading);
  out.key("body");
  write_lines(out, column.body);
  if (column.lang) out.key("lang").value(*column.lang);
  if (column.rtl) out.key("rtl").value(true);
  out.end_object();
}

void write_slide(json::JsonWriter& out, const Slide& slide) {
  out.begin_object();
  out.key("kind");
  write_service_item_kind(out, slide.kind);
  out.key("title").value(slide.title);
  out.key("label").value(slide.label);
  out.key("body");
  write_lines(out, slide.body);
  out.key("source").value(slide.source);
  if (slide.copyright) out.key("copyright").value(*slide.copyright);
  if (slide.ccli) out.key("ccli").value(*slide.ccli);
  if (!slide.columns.empty()) {
    out.key("columns").begin_array();
    for (const auto& column : slide.columns) write_slide_column(out, column);
    out.end_array();
  }
  out.end_object();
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
