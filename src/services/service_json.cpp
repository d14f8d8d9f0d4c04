#include "core/json/reader.h"
#include "core/json/writer.h"
#include "model/json_fields.h"
#include "model/slide_json.h"
#include "services/package.h"
#include "services/service.h"
#include "services/service_json.h"

namespace zx::services {

void write_service_item(json::JsonWriter& out, const ServiceItem& item) {
  out.begin_object();
  out.key("id").value(item.id);
  out.key("plugin");
  model::write_service_item_kind(out, item.plugin);
  out.key("title").value(item.title);
  out.key("notes");
  if (item.notes) {
    out.value(*item.notes);
  } else {
    out.null();
  }
  out.key("slides").begin_array();
  for (const auto& slide : item.slides) model::write_slide(out, slide);
  out.end_array();
  out.end_object();
}

namespace {

void write_items(json::JsonWriter& out, const std::vector<ServiceItem>& items) {
  out.begin_array();
  for (const auto& item : items) write_service_item(out, item);
  out.end_array();
}

void write_package_clip(json::JsonWriter& out, const PackageClip& clip) {
  out.begin_object();
  if (clip.start) out.key("start").value(*clip.start);
  if (clip.end) out.key("end").value(*clip.end);
  out.end_object();
}

}  // namespace

std::string serialize_service_file(const ServiceFile& file) {
  json::JsonWriter out(json::JsonStyle::Pretty);
  out.begin_object();
  out.key("format").value(file.format);
  out.key("title").value(file.title);
  out.key("items");
  write_items(out, file.items);
  out.end_object();
  return out.take();
}

std::string serialize_package_file(const PackageFile& file) {
  json::JsonWriter out(json::JsonStyle::Pretty);
  out.begin_object();
  out.key("format").value(file.format);
  out.key("title").value(file.title);
  out.key("items");
  write_items(out, file.items);
  out.key("clips").begin_array();
  for (const auto& clip : file.clips) write_package_clip(out, clip);
  out.end_array();
  out.end_object();
  return out.take();
}

namespace {

using model::JsonField;

std::vector<ServiceItem> read_items(json::Reader& in) {
  std::vector<ServiceItem> items;
  model::read_json_list(in, [&](json::Reader& r) { items.push_back(read_service_item(r)); });
  return items;
}

PackageClip read_package_clip(json::Reader& in) {
  PackageClip clip;
  auto seconds = [](json::Reader& r) -> std::optional<std::uint32_t> {
    if (r.read_null()) return std::nullopt;
    return static_cast<std::uint32_t>(r.read_unsigned(4294967295u, "u32"));
  };
  const JsonField fields[] = {
      {"start", false, false, [&](json::Reader& r) { clip.start = seconds(r); }},
      {"end", false, false, [&](json::Reader& r) { clip.end = seconds(r); }},
  };
  model::read_json_fields(in, "PackageClip", fields);
  return clip;
}

template <class T>
Result<T, ServiceError> read_document(std::string_view text, json::FunctionRef<void(json::Reader&)> body,
                                      T& value) {
  if (auto error = json::detail::run_reader(text, body)) {
    return zx::fail(ServiceError{ServiceError::Kind::Json, std::move(error->message)});
  }
  return std::move(value);
}

}  // namespace

ServiceItem read_service_item(json::Reader& in) {
  ServiceItem item;
  const JsonField fields[] = {
      {"id", true, true, [&](json::Reader& r) { item.id = r.read_string(); }},
      {"plugin", true, true, [&](json::Reader& r) { item.plugin = model::read_service_item_kind(r); }},
      {"title", true, true, [&](json::Reader& r) { item.title = r.read_string(); }},
      {"notes", false, true, [&](json::Reader& r) { item.notes = model::read_optional_text(r); }},
      {"slides", true, true,
       [&](json::Reader& r) {
         item.slides.clear();
         model::read_json_list(r, [&](json::Reader& e) { item.slides.push_back(model::read_slide(e)); });
       }},
  };
  model::read_json_fields(in, "ServiceItem", fields);
  return item;
}

Result<ServiceFile, ServiceError> parse_service_file_json(std::string_view text) {
  ServiceFile file;
  return read_document<ServiceFile>(
      text,
      [&](json::Reader& in) {
        const JsonField fields[] = {
            {"format", true, true, [&](json::Reader& r) { file.format = r.read_string(); }},
            {"title", true, true, [&](json::Reader& r) { file.title = r.read_string(); }},
            {"items", true, true, [&](json::Reader& r) { file.items = read_items(r); }},
        };
        model::read_json_fields(in, "ServiceFile", fields);
      },
      file);
}

Result<PackageFile, ServiceError> parse_package_file_json(std::string_view text) {
  PackageFile file;
  return read_document<PackageFile>(
      text,
      [&](json::Reader& in) {
        const JsonField fields[] = {
            {"format", true, true, [&](json::Reader& r) { file.format = r.read_string(); }},
            {"title", true, true, [&](json::Reader& r) { file.title = r.read_string(); }},
            {"items", true, true, [&](json::Reader& r) { file.items = read_items(r); }},
            {"clips", false, false,
             [&](json::Reader& r) {
               file.clips.clear();
               model::read_json_list(r, [&](json::Reader& e) { file.clips.push_back(read_package_clip(e)); });
             }},
        };
        model::read_json_fields(in, "PackageFile", fields);
      },
      file);
}

}  // namespace zx::services
