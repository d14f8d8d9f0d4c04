#include "services/service.h"

namespace zx::services {

ServiceFile new_service_file(const Service& service) {
  return ServiceFile{std::string(kServiceFormat), service.title, service.items};
}

Result<Service, ServiceError> check_service_format(ServiceFile file) {
  if (file.format != kServiceFormat) {
    return zx::fail(ServiceError{ServiceError::Kind::BadFormat, std::move(file.format)});
  }
  return Service{std::move(file.title), std::move(file.items)};
}

}  // namespace zx::services
