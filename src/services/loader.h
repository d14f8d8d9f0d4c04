#pragma once
// Every service form the system accepts, recognised by its content (never its file name) and
// handed on as one ServicePackage: the own package, the own service file, and the Zintra
// desktop program's ".zpk" and ".zpj" services. A backup is refused with a hint to restore it.
#include <filesystem>
#include <string_view>

#include "core/result.h"
#include "services/package.h"
#include "services/service.h"
#include "services/service_error.h"

namespace zx::services {

// The refusal of a backup given where a service is read.
inline constexpr std::string_view kBackupIsNoService =
    "det här är en säkerhetskopia (.zinxbak) — använd backup restore";

// In this order: a backup (refused), a package (read_package), any other zip archive (a Zintra
// ".zpk"), else UTF-8 text (parse_service_text). Writes nothing but, with `spool_folder`, the
// package's large media files there (read_package).
Result<ServicePackage, ServiceError> load_service_bytes(std::string_view bytes,
                                                        const std::filesystem::path& spool_folder = {});

// True when load_service_bytes reads the bytes as a Zintra ".zpk" or ".zpj" service: a zip
// archive that is neither a backup nor a package, or UTF-8 text that is_zintra_service_json
// accepts after its byte-order marks and white space.
bool is_zintra_service_bytes(std::string_view bytes);

// A service file or a Zintra ".zpj" text: leading byte-order marks removed, then white space
// trimmed at both ends, before the content decides.
Result<Service, ServiceError> parse_service_text(std::string_view text);

// The package of a service with one empty clip per slide and no media.
ServicePackage make_package_from_service(Service service);
// The same for a service from outside: refused with service_budget_refusal's text when it brings
// more than the running order may hold.
Result<ServicePackage, ServiceError> checked_package_from_service(Service service);

}  // namespace zx::services
