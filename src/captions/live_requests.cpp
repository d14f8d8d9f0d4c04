#include "captions/live_requests.h"

#include "core/json/record.h"

namespace zx::captions {

// Defaulted rather than optional: the array form may stop before any field, and a field it does
// not reach stays absent.
auto json_record(json::Tag<StartRequest>) {
  using S = StartRequest;
  return json::record<S>(json::defaulted("mode", &S::mode), json::defaulted("languages", &S::languages),
                         json::defaulted("speed", &S::speed), json::defaulted("device", &S::device));
}

auto json_record(json::Tag<ConfigRequest>) {
  using C = ConfigRequest;
  return json::record<C>(json::defaulted("languages", &C::languages), json::defaulted("font_size", &C::font_size));
}

Result<StartRequest, json::ReadError> read_start_request(const nlohmann::json& body) {
  return json::read_record_value<StartRequest>(body);
}

Result<ConfigRequest, json::ReadError> read_config_request(const nlohmann::json& body) {
  return json::read_record_value<ConfigRequest>(body);
}

}  // namespace zx::captions
