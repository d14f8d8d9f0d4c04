#include "core/json/reader.h"
#include "core/json/writer.h"
#include "model/slide_json.h"
#include "services/package.h"
#include "services/service.h"
#include "services/service_json.h"
#include "services/service_records.h"

namespace zx::services {

void write_service_item(json::JsonWriter& out, const ServiceItem& item) {
  out.begin_object();
  out.key("id").value(item.id);
  out.key("plugin");
  model::write_service_item_kind(out, item.plugin);
  out.key("title").value(item.title);
  out.key("notes").value(item.notes);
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

template <class T>
Result<T, ServiceError> read_document(std::string_view text) {
  auto read = json::read_record<T>(text);
  if (!read) return zx::fail(ServiceError{ServiceError::Kind::Json, std::move(read.error().message)});
  return std::move(*read);
}

}  // namespace

ServiceItem read_service_item(json::Reader& in) {
  ServiceItem item;
  json::Codec<ServiceItem>::read(in, item);
  return item;
}

Result<ServiceFile, ServiceError> parse_service_file_json(std::string_view text) {
  return read_document<ServiceFile>(text);
}

Result<PackageFile, ServiceError> parse_package_file_json(std::string_view text) {
  return read_document<PackageFile>(text);
}

}  // namespace zx::services
