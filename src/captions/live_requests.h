#pragma once
// The bodies of the live translation routes that change the session: start and config. The live
// router parses the body into a generic value first and hands that value over:
//
//   auto start = read_start_request(value);   // Result<StartRequest, ReadError>
//
// Every field is absent when its key is missing, when it is null, or when the array form ends
// before it; the array form may hold any number of elements up to the number of fields. Texts are
// kept as they arrive (no check of language codes or mode names). Refusals carry no position.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/json/reader.h"
#include "core/result.h"

namespace zx::captions {

// POST "/api/live/start".
struct StartRequest {
  std::optional<std::string> mode;                    // the session's source
  std::optional<std::vector<std::string>> languages;  // target language codes, in the order given
  std::optional<double> speed;                        // speed factor of the demo source
  std::optional<std::string> device;                  // audio input device name
  friend bool operator==(const StartRequest&, const StartRequest&) = default;
};

// POST "/api/live/config".
struct ConfigRequest {
  std::optional<std::vector<std::string>> languages;  // absent keeps the current languages
  std::optional<std::uint32_t> font_size;             // absent keeps the current size
  friend bool operator==(const ConfigRequest&, const ConfigRequest&) = default;
};

Result<StartRequest, json::ReadError> read_start_request(const nlohmann::json& body);
Result<ConfigRequest, json::ReadError> read_config_request(const nlohmann::json& body);

}  // namespace zx::captions
