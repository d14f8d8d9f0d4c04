#pragma once
// The JSON form of service items, written in declared order into a JSON writer:
//   ServiceItem: id, plugin, title, notes (null when absent), slides
#include "services/service.h"

namespace zx::json {
class JsonWriter;
}

namespace zx::services {

void write_service_item(json::JsonWriter& out, const ServiceItem& item);

}  // namespace zx::services
