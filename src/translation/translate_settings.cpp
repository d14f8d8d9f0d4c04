/*
 * Turns the translation settings and the records sent out into JSON through one json_record list
 * per type, which fixes the member names; settings are read back through the same list. A stored
 * file passes the size, UTF-8, blank, JSON and text checks of read_translate_settings, and
 * configured_translator then picks the endpoint and key of the service to call. A posted form has
 * only its JSON checked by read_translate_settings_request, so translate_settings_refusal has to
 * run before save_translate_settings. No state is kept between calls.
 */
#include "translation/translate_settings.h"

#include <nlohmann/json.hpp>
#include <span>
#include <utility>

#include "core/json/record.h"
#include "core/json/writer.h"
#include "core/paths.h"
#include "core/read_capped.h"
#include "core/settings.h"
#include "core/unicode.h"
#include "core/utf8.h"
#include "core/write_atomic.h"

namespace zx::translation {

auto json_record(json::Tag<CostRates>) {
  using C = CostRates;
  return json::record<C>(json::defaulted("whisper_sek_per_min", &C::whisper_sek_per_min),
                         json::defaulted("translate_sek_per_million_chars", &C::translate_sek_per_million_chars),
                         json::defaulted("chars_per_min", &C::chars_per_min), json::defaulted("targets", &C::targets));
}

// The file and the settings form alike; the file leaves absent settings out.
auto json_record(json::Tag<TranslateSettings>) {
  using T = TranslateSettings;
  // `cost` is itself an optional: unset it is left out, while rates equal to the defaults are
  // still written, so saving and reading keep the two cases apart.
  return json::record<T>(
      json::defaulted_omitted("endpoint", &T::endpoint), json::defaulted_omitted("api_key", &T::api_key),
      json::defaulted_omitted("whisper_key", &T::whisper_key),
      json::defaulted_omitted("whisper_endpoint", &T::whisper_endpoint),
      json::defaulted_omitted("public_base", &T::public_base), json::defaulted_omitted("cost", &T::cost));
}

// Checks the JSON and the types of its members only; length and control characters are left to
// translate_settings_refusal, which read_translate_settings runs on the result.
Result<TranslateSettings, json::ReadError> read_translate_settings_file(std::string_view text) {
  return json::read_record<TranslateSettings>(text);
}

// Goes through the fields in the order of the table and returns the first refusal, so a second bad
// field shows only once the first is corrected.
std::optional<std::string> translate_settings_refusal(const TranslateSettings& settings) {
  constexpr std::size_t kLongest = 2000;
  // Pointers keep the texts, keys among them, from being copied. A new text setting needs a row
  // here, or it is stored unchecked; `cost` has none because it holds only numbers.
  const std::pair<const std::optional<std::string>*, std::string_view> fields[] = {
      {&settings.endpoint, "adressen till översättningstjänsten"},
      {&settings.api_key, "API-nyckeln"},
      {&settings.whisper_key, "nyckeln till taligenkänningen"},
      {&settings.whisper_endpoint, "adressen till taligenkänningen"},
      {&settings.public_base, "den publika adressen"},
  };
  for (const auto& [value, what] : fields) {
    // One star reaches the optional, two reach its text: an unset field is skipped before the text
    // is touched.
    if (!*value) continue;
    if (auto refused = stored_text_refusal(**value, what, kLongest)) return refused;
  }
  return std::nullopt;
}

Result<TranslateSettings, json::ReadError> read_translate_settings_request(std::string_view body) {
  return json::read_record<TranslateSettings>(body);
}

std::string write_translate_settings_file(const TranslateSettings& settings) {
  return json::write_record(settings, json::JsonStyle::Pretty);
}

// The settings must already have passed translate_settings_refusal: nothing is checked here, and
// read_translate_settings fails on a file that holds a refused text.
Result<void, IoError> save_translate_settings(const std::filesystem::path& file, const TranslateSettings& settings) {
  return write_atomic(file, write_translate_settings_file(settings), kSecretFileMode);
}

Result<TranslateSettings, std::string> read_translate_settings(const std::filesystem::path& file) {
  std::error_code ec;
  // The error_code overload reports failure without throwing, so a path whose status cannot be
  // read also gives the defaults, as a missing file does.
  if (!std::filesystem::is_regular_file(file, ec)) return TranslateSettings{};
  auto bytes = read_file_capped(file, kTranslateSettingsLimit);
  if (!bytes) return fail(zx::display_text(bytes.error()));
  // A file of exactly 1048576 bytes is accepted; one byte more fails here instead of being parsed
  // as a cut-off text.
  if (bytes->size() > kTranslateSettingsLimit) {
    return fail("filen är större än " + std::to_string(kTranslateSettingsLimit) + " byte");
  }
  if (!is_valid_utf8(*bytes)) return fail(std::string("filen är inte giltig UTF-8-text"));
  // A view into `bytes`, which must therefore outlive the parsing below. The byte-order marks go
  // first, since they stand before any white space at the start of the file.
  const std::string_view body = trim_white_space(skip_utf8_boms(*bytes));
  // Has to come before the parser, for which an empty text is an error and not unset settings.
  if (body.empty()) return TranslateSettings{};
  auto settings = read_translate_settings_file(body);
  if (!settings) return fail(std::move(settings.error().message));
  // A file edited by hand may hold what the form would refuse, so the stored texts are held to the
  // same rule.
  if (auto refused = translate_settings_refusal(*settings)) return fail(std::move(*refused));
  return std::move(*settings);
}

std::optional<TranslationService> configured_translator(const TranslateSettings& settings) {
  if (!settings.endpoint) return std::nullopt;
  const std::string_view endpoint = trim_white_space(*settings.endpoint);
  // Tested after trimming, so an endpoint of spaces alone counts as unset.
  if (endpoint.empty() || is_placeholder_url(endpoint)) return std::nullopt;
  // The trimmed endpoint is copied out of the view, so the service does not depend on `settings`
  // staying alive. The key is passed on untrimmed and may be absent; a missing key does not stop
  // the service from being used.
  return TranslationService{std::string(endpoint), settings.api_key};
}

std::optional<std::string> merge_masked_secret(const std::optional<std::string>& stored,
                                               const std::optional<std::string>& posted) {
  const auto trimmed = trimmed_nonempty(posted);
  // Compared after trimming: with "k1" stored, a posted " ******** " keeps "k1" and a posted " k2
  // " gives "k2". If nothing is stored, the mask leaves it unset and is not saved as a key.
  if (!trimmed || *trimmed == kMaskedSecret) return stored;
  return trimmed;
}

auto json_record(json::Tag<LanguagePairStatus>) {
  using P = LanguagePairStatus;
  return json::record<P>(json::required("from", &P::from), json::required("to", &P::to),
                         json::required("label", &P::label), json::required("label_native", &P::label_native),
                         json::required("listen_url", &P::listen_url), json::required("rtl", &P::rtl));
}

auto json_record(json::Tag<CostEstimate>) {
  using C = CostEstimate;
  return json::record<C>(json::required("sek_per_min", &C::sek_per_min),
                         json::required("whisper_sek_per_min", &C::whisper_sek_per_min),
                         json::required("translate_sek_per_min", &C::translate_sek_per_min),
                         json::required("sermon_25_min_sek", &C::sermon_25_min_sek),
                         json::required("hour_sek", &C::hour_sek), json::required("targets", &C::targets));
}

auto json_record(json::Tag<TranslationStatus>) {
  using S = TranslationStatus;
  return json::record<S>(
      json::required("configured", &S::configured), json::optional("endpoint", &S::endpoint),
      json::required("api_key_set", &S::api_key_set), json::required("whisper_key_set", &S::whisper_key_set),
      json::optional("whisper_endpoint", &S::whisper_endpoint), json::optional("public_base", &S::public_base),
      json::required("pairs", &S::pairs), json::required("rates", &S::rates), json::required("cost", &S::cost));
}

std::string translation_status_json(const TranslationStatus& status) { return json::write_record(status); }

auto json_record(json::Tag<CaptionRecord>) {
  using C = CaptionRecord;
  return json::record<C>(json::required("unix", &C::unix), json::required("source", &C::source),
                         json::required("source_lang", &C::source_lang),
                         json::required("translations", &C::translations));
}

namespace {

// A caption whose translations are partly on their way, or passed over for a later line: the
// record, then the codes still awaited and the codes passed over, each only when there are any.
struct PendingCaption : CaptionRecord {
  std::vector<std::string> pending;
  std::vector<std::string> superseded;
};

auto json_record(json::Tag<PendingCaption>) {
  using C = CaptionRecord;
  // The first four members point into the base and repeat the list of CaptionRecord above. Keep
  // the two in step: a member added only there would vanish from the reply whenever codes are
  // pending or superseded.
  return json::record<PendingCaption>(
      "CaptionRecord", json::required("unix", &C::unix), json::required("source", &C::source),
      json::required("source_lang", &C::source_lang), json::required("translations", &C::translations),
      json::defaulted_omitted("pending", &PendingCaption::pending),
      json::defaulted_omitted("superseded", &PendingCaption::superseded));
}

}  // namespace

std::string write_caption_record_json(const CaptionRecord& record) { return json::write_record(record); }

std::string write_caption_record_json(const CaptionRecord& record, const std::vector<std::string>& pending,
                                      const std::vector<std::string>& superseded) {
  if (pending.empty() && superseded.empty()) return json::write_record(record);
  // The braces fill the base first and then the two lists in declared order; all three are copied,
  // so the caller's own stay unchanged. Both lists have the same type, so swapping them would
  // compile and mislabel the codes.
  return json::write_record(PendingCaption{record, pending, superseded});
}

// The page tells the listener when no service is set: service_set is not written.
auto json_record(json::Tag<ListenRecord>) {
  using L = ListenRecord;
  // An absent hint leaves its member out, unlike the absent texts of TranslationStatus, which are
  // written as null.
  return json::record<L>(json::required("from", &L::from), json::required("to", &L::to),
                         json::required("label", &L::label), json::required("rtl", &L::rtl),
                         json::required("source", &L::source), json::required("translated", &L::translated),
                         json::required("api_key_set", &L::api_key_set), json::optional_omitted("hint", &L::hint));
}

std::string write_listen_record_json(const ListenRecord& record) { return json::write_record(record); }

}  // namespace zx::translation
