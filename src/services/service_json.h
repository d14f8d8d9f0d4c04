#pragma once
// Reading a service item at a reader's position. Service files and package manifests are written
// by their records (service_records.h): serialize_service_file and serialize_package_file.
#include "services/service.h"

namespace zx::json {
class Reader;
}

namespace zx::services {

// Reads an item (object or array form; id, plugin, title and slides required, notes absent when
// missing; the array form needs all five) at the reader's position. Throws the reader's refusal:
// call it inside the reading functions of core/json/reader.h.
ServiceItem read_service_item(json::Reader& in);

}  // namespace zx::services
