#pragma once
// Zip failures as the services report them: Io stays Io, too many entries is the reader's own
// message, anything else is Zip.
#include "core/zip.h"
#include "services/service_error.h"

namespace zx::services {

inline ServiceError service_error_from_zip(const ZipError& error) {
  if (error.too_many_entries) return service_message(error.cause);
  return ServiceError{error.kind == ZipError::Kind::Io ? ServiceError::Kind::Io : ServiceError::Kind::Zip,
                      error.cause};
}

}  // namespace zx::services
