/*
 * Reads the translation settings through two record descriptions, the cost rates nested in the
 * settings, and writes them back by hand so that unset fields leave no key. The file and the
 * request body share one reader. Saving renders the text first and then hands it to the atomic
 * write.
 */
#include "live/translate_settings.h"

#include "core/json/record.h"
#include "core/json/writer.h"
#include "core/write_atomic.h"

namespace zx::live {

// An absent rate keeps the initializer in CostRates, so [0.1] gives 0.1, 200, 800 and 2. A null
// rate is refused, since these members are not optional.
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

std::string write_translate_settings_file(const TranslateSettings& settings) {
  json::JsonWriter w(json::JsonStyle::Pretty);
  w.begin_object();
  // Only an absent value is skipped: an empty string is written, so it comes back as set.
  const auto text = [&](std::string_view key, const std::optional<std::string>& value) {
    if (value) w.key(key).value(*value);
  };
  text("endpoint", settings.endpoint);
  text("api_key", settings.api_key);
  text("whisper_key", settings.whisper_key);
  text("whisper_endpoint", settings.whisper_endpoint);
  text("public_base", settings.public_base);
  if (settings.cost) {
    w.key("cost");
    // Uses the same writer, so the rates nest inside the open object.
    json::write_record(w, *settings.cost);
  }
  w.end_object();
  return w.take();
}

Result<void, IoError> save_translate_settings(const std::filesystem::path& file, const TranslateSettings& settings) {
  // The text holds the keys as they are, so the file mode goes along with the write.
  return write_atomic(file, write_translate_settings_file(settings), kSecretFileMode);
}

}  // namespace zx::live
