#pragma once
// The translation settings ("translate.json" and the body of the settings endpoint): where the
// translation and speech-to-text services are reached and with which keys, the public base of the
// listener links, and the rates of the cost estimate.
//
//   auto settings = read_translate_settings_file(text);   // Result<TranslateSettings, ReadError>
//
// Every field may be absent or null (unset), also at the end of the array form; texts are kept as
// sent. An unset `cost` differs from one that holds the default rates. The file holds service keys:
// it is saved with mode 0600, and the keys are never shown or logged.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/io_error.h"
#include "core/json/reader.h"
#include "core/result.h"

namespace zx::live {

struct CostRates {
  double whisper_sek_per_min = 0.06;
  double translate_sek_per_million_chars = 200.0;
  double chars_per_min = 800.0;
  std::uint32_t targets = 2;
  friend bool operator==(const CostRates&, const CostRates&) = default;
};

struct TranslateSettings {
  std::optional<std::string> endpoint;
  std::optional<std::string> api_key;
  std::optional<std::string> whisper_key;
  std::optional<std::string> whisper_endpoint;
  std::optional<std::string> public_base;
  std::optional<CostRates> cost;
  friend bool operator==(const TranslateSettings&, const TranslateSettings&) = default;
};

Result<TranslateSettings, json::ReadError> read_translate_settings_file(std::string_view text);
// The request body's bytes; text that is not UTF-8 is refused ("invalid unicode code point").
Result<TranslateSettings, json::ReadError> read_translate_settings_request(std::string_view body);

// "translate.json" as saved: pretty, the five texts in declared order with absent ones left out,
// then "cost" when present; "{}" when nothing is set.
std::string write_translate_settings_file(const TranslateSettings& settings);
// Replaces `file` atomically; the file is readable by the owning account only (it holds keys).
Result<void, IoError> save_translate_settings(const std::filesystem::path& file, const TranslateSettings& settings);

}  // namespace zx::live
