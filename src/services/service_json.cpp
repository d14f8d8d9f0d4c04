/*
 * Writes service and package files as pretty JSON and reads them back, with the member names and
 * their order left to the record descriptions. Both readers share one template that turns a
 * refusal into a ServiceError.
 */
#include "services/service.h"

#include "core/json/record.h"
#include "services/package.h"
#include "services/service_records.h"

namespace zx::services {

std::string serialize_service_file(const ServiceFile& file) {
  return json::write_record(file, json::JsonStyle::Pretty);
}

std::string serialize_package_file(const PackageFile& file) {
  return json::write_record(file, json::JsonStyle::Pretty);
}

namespace {

template <class T>
Result<T, ServiceError> read_document(std::string_view text) {
  auto read = json::read_record<T>(text);
  // The reader's message is passed on unchanged, position included; display_text translates it
  // later.
  if (!read) return zx::fail(ServiceError{ServiceError::Kind::Json, std::move(read.error().message)});
  return std::move(*read);
}

}  // namespace

Result<ServiceFile, ServiceError> parse_service_file_json(std::string_view text) {
  return read_document<ServiceFile>(text);
}

Result<PackageFile, ServiceError> parse_package_file_json(std::string_view text) {
  return read_document<PackageFile>(text);
}

}  // namespace zx::services
