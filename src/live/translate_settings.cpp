#include "live/translate_settings.h"

#include "core/json/record.h"

namespace zx::live {

auto json_record(json::Tag<CostRates>) {
  using C = CostRates;
  return json::record<C>("CostRates", json::defaulted("whisper_sek_per_min", &C::whisper_sek_per_min),
                         json::defaulted("translate_sek_per_million_chars", &C::translate_sek_per_million_chars),
                         json::defaulted("chars_per_min", &C::chars_per_min), json::defaulted("targets", &C::targets));
}

auto json_record(json::Tag<TranslateSettings>) {
  using T = TranslateSettings;
  return json::record<T>("TranslateSettings", json::defaulted("endpoint", &T::endpoint),
                         json::defaulted("api_key", &T::api_key), json::defaulted("whisper_key", &T::whisper_key),
                         json::defaulted("whisper_endpoint", &T::whisper_endpoint),
                         json::defaulted("public_base", &T::public_base), json::defaulted("cost", &T::cost));
}

Result<TranslateSettings, json::ReadError> read_translate_settings_file(std::string_view text) {
  return json::read_record<TranslateSettings>(text);
}

Result<TranslateSettings, json::ReadError> read_translate_settings_request(std::string_view body) {
  return json::read_record<TranslateSettings>(body);
}

}  // namespace zx::live
