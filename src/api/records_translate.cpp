/*
 * Reads the translation request bodies into records of optional values: each json_record overload
 * pairs JSON keys with members, and the readers hand the body to json::read_record for that type.
 */
#include "api/records_translate.h"

#include "core/json/record.h"

namespace zx::api {

namespace json = zx::json;

// The fields stand in the order of the array form as well: `["sv", "en"]` fills `source_lang` and
// `lang`.
auto json_record(json::Tag<CaptionIn>) {
  return json::record<CaptionIn>(json::defaulted("source_lang", &CaptionIn::source_lang),
                                 json::defaulted("lang", &CaptionIn::lang), json::defaulted("text", &CaptionIn::text),
                                 json::defaulted("source", &CaptionIn::source));
}

auto json_record(json::Tag<SlidesIn>) {
  return json::record<SlidesIn>(json::defaulted("source", &SlidesIn::source),
                                json::defaulted("target", &SlidesIn::target));
}

auto json_record(json::Tag<ListenIn>) {
  return json::record<ListenIn>(json::defaulted("source_lang", &ListenIn::source_lang),
                                json::defaulted("lang", &ListenIn::lang),
                                json::defaulted("seconds", &ListenIn::seconds));
}

Result<CaptionIn, ReadError> read_caption_request(std::string_view body) { return json::read_record<CaptionIn>(body); }

Result<SlidesIn, ReadError> read_slides_request(std::string_view body) {
  // Answered before the JSON reader runs, since that refuses a body of zero bytes as an EOF.
  if (body.empty()) return SlidesIn{};
  return json::read_record<SlidesIn>(body);
}

Result<ListenIn, ReadError> read_listen_request(std::string_view body) {
  if (body.empty()) return ListenIn{};
  return json::read_record<ListenIn>(body);
}

}  // namespace zx::api
