#pragma once
// The JSON form of service items, written in declared order into a JSON writer:
//   ServiceItem: id, plugin, title, notes (null when absent), slides
#include "services/service.h"

namespace zx::json {
class JsonWriter;
class Reader;
}

namespace zx::services {

void write_service_item(json::JsonWriter& out, const ServiceItem& item);

// Reads an item (object or array form; id, plugin, title and slides required, notes absent when
// missing; the array form needs all five) at the reader's position. Throws the reader's refusal:
// call it inside the reading functions of core/json/reader.h.
ServiceItem read_service_item(json::Reader& in);

}  // namespace zx::services
