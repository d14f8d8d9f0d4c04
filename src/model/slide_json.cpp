#include "model/slide_json.h"

#include "core/json/reader.h"
#include "core/json/writer.h"
#include "model/json_fields.h"

namespace zx::model {
namespace {

void write_lines(json::JsonWriter& out, const std::vector<std::string>& lines) {
  out.begin_array();
  for (const auto& line : lines) out.value(line);
  out.end_array();
}

void write_text_or_null(json::JsonWriter& out, const std::optional<std::string>& text) {
  if (text) {
    out.value(*text);
  } else {
    out.null();
  }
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
  out.key("label");
  write_text_or_null(out, slide.label);
  out.key("body");
  write_lines(out, slide.body);
  out.key("source");
  write_text_or_null(out, slide.source);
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
  static constexpr std::string_view kNames[] = {"songs",  "bibles", "custom",
                                                "images", "media",  "presentations"};
  return kServiceItemKinds[in.read_variant(kNames)];
}

std::optional<std::string> read_optional_text(json::Reader& in) {
  if (in.read_null()) return std::nullopt;
  return std::string(in.read_string());
}

std::vector<std::string> read_lines(json::Reader& in) {
  std::vector<std::string> lines;
  read_json_list(in, [&](json::Reader& r) { lines.emplace_back(r.read_string()); });
  return lines;
}

SlideColumn read_slide_column(json::Reader& in) {
  SlideColumn column;
  const JsonField fields[] = {
      {"heading", true, true, [&](json::Reader& r) { column.heading = r.read_string(); }},
      {"body", false, false, [&](json::Reader& r) { column.body = read_lines(r); }},
      {"lang", false, false, [&](json::Reader& r) { column.lang = read_optional_text(r); }},
      {"rtl", false, false, [&](json::Reader& r) { column.rtl = r.read_bool(); }},
  };
  read_json_fields(in, "SlideColumn", fields);
  return column;
}

Slide read_slide(json::Reader& in) {
  Slide slide;
  const JsonField fields[] = {
      {"kind", true, true, [&](json::Reader& r) { slide.kind = read_service_item_kind(r); }},
      {"title", true, true, [&](json::Reader& r) { slide.title = r.read_string(); }},
      {"label", false, true, [&](json::Reader& r) { slide.label = read_optional_text(r); }},
      {"body", true, true, [&](json::Reader& r) { slide.body = read_lines(r); }},
      {"source", false, true, [&](json::Reader& r) { slide.source = read_optional_text(r); }},
      {"copyright", false, false, [&](json::Reader& r) { slide.copyright = read_optional_text(r); }},
      {"ccli", false, false, [&](json::Reader& r) { slide.ccli = read_optional_text(r); }},
      {"columns", false, false,
       [&](json::Reader& r) {
         slide.columns.clear();
         read_json_list(r, [&](json::Reader& e) { slide.columns.push_back(read_slide_column(e)); });
       }},
  };
  read_json_fields(in, "Slide", fields);
  return slide;
}

}  // namespace zx::model
