#include "services/loader.h"

#include "core/unicode.h"
#include "core/utf8.h"
#include "services/backup.h"
#include "services/zintra_service.h"

namespace zx::services {

Result<ServicePackage, ServiceError> load_service_bytes(std::string_view bytes, const std::filesystem::path& spool_folder) {
  if (is_backup_zip(bytes)) {
    return zx::fail(service_message(std::string(kBackupIsNoService)));
  }
  if (is_package_zip(bytes)) return read_package(bytes, kUnpackBudget, spool_folder);
  if (bytes.size() >= 2 && bytes.substr(0, 2) == "PK") {
    auto service = read_zintra_service_zip(bytes);
    if (!service) return zx::fail(service.error());
    return checked_package_from_service(std::move(*service));
  }
  if (!zx::is_valid_utf8(bytes)) return zx::fail(ServiceError{ServiceError::Kind::Utf8, {}});
  auto service = parse_service_text(bytes);
  if (!service) return zx::fail(service.error());
  return checked_package_from_service(std::move(*service));
}

Result<ServicePackage, ServiceError> checked_package_from_service(Service service) {
  if (auto refused = service_budget_refusal(service.items)) return zx::fail(service_message(std::move(*refused)));
  return make_package_from_service(std::move(service));
}

bool is_zintra_service_bytes(std::string_view bytes) {
  if (is_backup_zip(bytes) || is_package_zip(bytes)) return false;
  if (bytes.size() >= 2 && bytes.substr(0, 2) == "PK") return true;
  return zx::is_valid_utf8(bytes) && is_zintra_service_json(zx::trim_white_space(zx::skip_utf8_boms(bytes)));
}

Result<Service, ServiceError> parse_service_text(std::string_view text) {
  std::string_view trimmed = zx::trim_white_space(zx::skip_utf8_boms(text));
  if (is_zintra_service_json(trimmed)) return convert_zintra_service(trimmed);
  auto file = parse_service_file_json(trimmed);
  if (!file) return zx::fail(file.error());
  return check_service_format(std::move(*file));
}

ServicePackage make_package_from_service(Service service) {
  std::size_t slides = 0;
  for (const auto& item : service.items) slides += item.slides.size();
  ServicePackage package;
  package.service = std::move(service);
  package.clips.resize(slides);
  return package;
}

}  // namespace zx::services
