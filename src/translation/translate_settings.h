#pragma once
// The translation settings ("translate.json" and the body of the settings endpoint): where the
// translation and speech-to-text services are reached and with which keys, the public base of the
// listener links, and the rates of the cost estimate.
//
//   auto settings = read_translate_settings_file(text);   // Result<TranslateSettings, ReadError>
//   auto stored = read_translate_settings(data / "translate.json");  // Result<…, std::string>
//   if (auto service = configured_translator(*stored)) translate_text(*service, …);
//
// Every field may be absent or null (unset), also at the end of the array form; texts are kept as
// sent. An unset `cost` differs from one that holds the default rates. The file holds service keys:
// it is saved with mode 0600, and the keys are never shown or logged.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/io_error.h"
#include "core/json/reader.h"
#include "core/json/record.h"
#include "core/result.h"
#include "translation/translate_client.h"

namespace zx::translation {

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
// Addresses and keys go into requests and "translate.json": why one breaks the rule of stored
// texts (no hidden control character, at most 2,000 characters), in Swedish naming the field;
// none when all keep. Posted settings and the file alike are refused with it.
std::optional<std::string> translate_settings_refusal(const TranslateSettings& settings);
// The request body's bytes; text that is not UTF-8 is refused ("invalid unicode code point").
Result<TranslateSettings, json::ReadError> read_translate_settings_request(std::string_view body);

// "translate.json" as saved: pretty, the five texts in declared order with absent ones left out,
// then "cost" when present; "{}" when nothing is set.
std::string write_translate_settings_file(const TranslateSettings& settings);
// "translate.json" is never read past this size.
inline constexpr std::uint64_t kTranslateSettingsLimit = 1024 * 1024;

// Replaces `file` atomically; the file is readable by the owning account only (it holds keys).
Result<void, IoError> save_translate_settings(const std::filesystem::path& file, const TranslateSettings& settings);

// The stored settings: a missing file, a folder of that name, an empty file or one of byte-order
// marks and white space give the defaults. Error: the read error's or the JSON reader's text.
Result<TranslateSettings, std::string> read_translate_settings(const std::filesystem::path& file);

// The service to call: none when the endpoint is absent, blank, or names a placeholder host.
std::optional<TranslationService> configured_translator(const TranslateSettings& settings);

// The settings form shows a stored key as this mask.
inline constexpr std::string_view kMaskedSecret = "********";
// The key to store after a form post: nothing posted (absent or blank) or the mask keeps the
// stored key; anything else is stored trimmed. A stored key is never cleared this way.
std::optional<std::string> merge_masked_secret(const std::optional<std::string>& stored,
                                               const std::optional<std::string>& posted);

// The status of the translation endpoints; the keys themselves never appear, only whether set.
struct LanguagePairStatus {
  std::string from;
  std::string to;
  std::string label;
  std::string label_native;
  std::string listen_url;
  bool rtl = false;
  friend bool operator==(const LanguagePairStatus&, const LanguagePairStatus&) = default;
};
struct CostEstimate {
  double sek_per_min = 0;
  double whisper_sek_per_min = 0;
  double translate_sek_per_min = 0;
  double sermon_25_min_sek = 0;
  double hour_sek = 0;
  std::uint32_t targets = 1;
  friend bool operator==(const CostEstimate&, const CostEstimate&) = default;
};
struct TranslationStatus {
  bool configured = false;
  std::optional<std::string> endpoint;
  bool api_key_set = false;
  bool whisper_key_set = false;
  std::optional<std::string> whisper_endpoint;
  std::optional<std::string> public_base;
  std::vector<LanguagePairStatus> pairs;
  CostRates rates;
  CostEstimate cost;
  friend bool operator==(const TranslationStatus&, const TranslationStatus&) = default;
};
// Compact, members in declared order; an absent text and a number that is not finite are null.
std::string translation_status_json(const TranslationStatus& status);

// One language of the hall translation and the hall translation itself. Each language shows its
// newest translation, which may be of an earlier line than the hall's `source`: `source` is the
// line that `text` translates, `behind` how many lines of its language it lies behind the current
// one (0: it is the current line's own). `note`: while the language's translation of the current
// line failed or the language is paused, what the listeners' phones say of it (the newest
// translation stands in meanwhile); none otherwise. A failed language with no translation to show
// has an empty `text` and its note alone.
struct TranslatedLine {
  std::string lang;
  std::string text;
  bool rtl = false;
  std::string source;
  std::uint64_t behind = 0;
  std::optional<std::string> note;
};
struct HallTranslation {
  std::string source;
  std::string source_lang;
  std::vector<TranslatedLine> lines;
};
// As the hall view writes them, keys written in byte order.
inline auto json_record(json::Tag<TranslatedLine>) {
  return json::sorted_record<TranslatedLine>(
      json::required("behind", &TranslatedLine::behind), json::required("lang", &TranslatedLine::lang),
      json::optional_omitted("note", &TranslatedLine::note), json::required("rtl", &TranslatedLine::rtl),
      json::required("source", &TranslatedLine::source), json::required("text", &TranslatedLine::text));
}
inline auto json_record(json::Tag<HallTranslation>) {
  return json::sorted_record<HallTranslation>(json::required("lines", &HallTranslation::lines),
                                              json::required("source", &HallTranslation::source),
                                              json::required("source_lang", &HallTranslation::source_lang));
}

// The reply of the caption and speech-to-text translations: compact, "unix", "source",
// "source_lang", "translations" (language → text, in the map's order).
struct CaptionRecord {
  std::uint64_t unix = 0;
  std::string source;
  std::string source_lang;
  std::map<std::string, std::string> translations;
};
std::string write_caption_record_json(const CaptionRecord& record);
// The same, then "pending" (the codes whose translation is still on its way) and "superseded" (the
// codes whose translation a later line made needless: the line was shown, and is no longer the
// current one), each only when there are any.
std::string write_caption_record_json(const CaptionRecord& record, const std::vector<std::string>& pending,
                                      const std::vector<std::string>& superseded = {});

// The listener feed: compact, "from", "to", "label", "rtl", "source", "translated", "api_key_set",
// then "hint" only when there is one.
struct ListenRecord {
  std::string from;
  std::string to;
  std::string label;
  bool rtl = false;
  std::string source;
  std::string translated;
  bool api_key_set = false;
  std::optional<std::string> hint;  // why the translation is not shown
  // Whether a translation service is set at all (not written to the feed; the page tells the
  // listener when there is none).
  bool service_set = false;
};
std::string write_listen_record_json(const ListenRecord& record);

}  // namespace zx::translation
