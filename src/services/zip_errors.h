#pragma once
// Zip failures as the services report them: Io stays Io, anything else is Zip.
#include "core/zip.h"
#include "services/service_error.h"

namespace zx::services {

inline ServiceError service_error_from_zip(const ZipError& error) {
  return ServiceError{error.kind == ZipError::Kind::Io ? ServiceError::Kind::Io : ServiceError::Kind::Zip,
                      error.cause};
}

}  // namespace zx::services
