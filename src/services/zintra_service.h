#pragma once
// The two service files of the Zintra desktop program: the zipped ".zpk" and the plain JSON
// ".zpj" inside it. Recognised here; their conversion into a service is not built yet and
// answers with a message saying so.
#include <string_view>

#include "core/result.h"
#include "services/service.h"
#include "services/service_error.h"

namespace zx::services {

// At most this many bytes (64 MiB) of the ".zpj" entry of a ".zpk" are read.
inline constexpr std::size_t kZintraServiceReadLimit = 67108864;

// True when the text, without its leading byte-order marks and trimmed of white space, begins
// with "[" and holds "zintra_core" or "\"serviceitem\"".
bool is_zintra_service_json(std::string_view text);

// The service in a ".zpk": the first entry (archive order) whose name ends in ".zpj", read as
// UTF-8 text (Io otherwise) and handed to convert_zintra_service. No such entry: Message
// "saknar .zpj i .zpk-filen"; not a zip archive: Zip.
Result<Service, ServiceError> read_zintra_service_zip(std::string_view bytes);

// The service of a ".zpj" text. Not built yet: every call fails with a Message that says so.
Result<Service, ServiceError> convert_zintra_service(std::string_view text);

}  // namespace zx::services
