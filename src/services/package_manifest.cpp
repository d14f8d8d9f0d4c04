#include "services/package.h"
// TEMPORARY stubs until the JSON writer and reader land
namespace zx::services {
std::string serialize_package_file(const PackageFile&) { return "{}"; }
std::string serialize_service_file(const ServiceFile&) { return "{}"; }
Result<PackageFile, ServiceError> parse_package_file_json(std::string_view) { return zx::fail(ServiceError{ServiceError::Kind::Json, "todo"}); }
}
