#pragma once
// The client of the church's LibreTranslate-compatible translation service: one blocking call per
// text, and the request body in its two written forms.
//
//   auto service = configured_translator(settings);          // translate_settings.h
//   if (!service) return ...;                                 // no address, or a placeholder
//   auto text = translate_text(*service, "Guds nåd", "sv", "en");
//   if (!text) show(display_text(text.error()));              // "nätverk: …", "API-svar: …"
//
// The key travels in the "Authorization" header (as stored) and in the body's "api_key" (trimmed,
// only when not blank). No error text carries the address, a header or the body, so a key never
// reaches a message or a log.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/record.h"
#include "core/result.h"

namespace zx::translation {

// Where requests go. Built by `configured_translator`, so `endpoint` is trimmed and not empty.
struct TranslationService {
  std::string endpoint;
  std::optional<std::string> api_key;  // exactly as stored, not trimmed
  friend bool operator==(const TranslationService&, const TranslationService&) = default;
};

// The request body, members in this order.
struct TranslateRequest {
  std::string q;
  std::string source;
  std::string target;
  std::string format = "text";
  std::optional<std::string> api_key;
  friend bool operator==(const TranslateRequest&, const TranslateRequest&) = default;
};

// The key is left out when there is none.
inline auto json_record(json::Tag<TranslateRequest>) {
  using R = TranslateRequest;
  return json::record<R>("TranslateRequest", json::required("q", &R::q), json::required("source", &R::source),
                         json::required("target", &R::target), json::required("format", &R::format),
                         json::optional_omitted("api_key", &R::api_key));
}

// The failure of one translation.
struct FetchError {
  // Refused: the service answered with a status that is no success; its detail is the whole text
  // ("tjänsten svarade 400: fa is not supported").
  enum class Kind { Empty, BadResponse, Network, Refused };
  Kind kind = Kind::Network;
  std::string detail;  // none for Empty
  // The status of the service's reply when one came (a refusal, or a reply that could not be
  // read); 0 when none came (no connection, time-out, a broken transfer).
  int status = 0;
  // The service gave no answer at all: no connection could be made, or the whole call ran out of
  // time. Every other failure is an answer about this one call.
  bool no_answer = false;
  // The Retry-After of a refusal (a 429, a 503) in whole seconds, when it gave one.
  std::optional<std::chrono::seconds> retry_after = std::nullopt;
  friend bool operator==(const FetchError&, const FetchError&) = default;
};

// Whether the service gave no answer at all (no connection, the whole call timed out), as against
// an answer about this call (any status, a body that is no translation, a reply cut off midway).
// Only the first says anything of the service as a whole.
bool is_no_answer(const FetchError& error);

// "tom text", "API-svar: " + detail, "nätverk: " + detail; a refusal: its detail.
std::string display_text(const FetchError& error);

// The command line's caption translation stopped at this failure:
// "översättning: " + the FetchError's text.
struct CaptionTranslateError {
  FetchError error;
  friend bool operator==(const CaptionTranslateError&, const CaptionTranslateError&) = default;
};
std::string display_text(const CaptionTranslateError& error);

inline constexpr std::chrono::milliseconds kTranslateTimeout{15000};
// The details of a reply that is no translation: a body of another shape (the reader's own words
// follow in brackets), and no translation or a blank one.
inline constexpr std::string_view kNotATranslationText = "tjänstens svar är ingen översättning";
inline constexpr std::string_view kNoTranslationText = "tjänsten gav ingen översättning";
// Replies larger than this are refused (a translation of one caption line is far smaller).
inline constexpr std::size_t kTranslateReplyLimit = 1024 * 1024;
// The longest translation kept, in characters: twice the longest typed line, since a translation
// may run longer than its line. A longer one is cut there and ends with kCutMark, so whoever reads
// it sees that something is missing.
inline constexpr std::size_t kLongestTranslation = 4000;
inline constexpr std::string_view kCutMark = "…";

TranslateRequest new_translate_request(std::string q, std::string source, std::string target);
// `api_key` is the trimmed key when the key is present and not blank.
TranslateRequest new_translate_request_with_key(std::string q, std::string source, std::string target,
                                                const std::optional<std::string>& key);

// The HTTP body: compact, "api_key" only when present.
std::string write_translate_request_json(const TranslateRequest& request);
// The same object indented with two spaces (the dry run's printout), no final newline.
std::string serialize_translate_request(const TranslateRequest& request);

// Translates `text` (sent untrimmed) from `source` ("auto" when none) into `target`. A blank text
// gives the empty text without a request. A non-2xx reply is Refused "tjänsten svarade <status>",
// followed by ": " and the service's own reason when its body is an object with an "error" text
// (with its Retry-After, in seconds or as a date, whatever the status); a reply with "error" is
// BadResponse with that text, also beside a translation; a body of another shape, a blank or
// missing "translatedText", a body that is not UTF-8 or larger than the limit is BadResponse with
// a Swedish text. Only the transfer's own failures are Network. `timeout` bounds the whole call.
// The translation goes through the rule of texts from outside: hidden controls (bidirectional
// overrides, NUL) dropped, line feeds kept, at most kLongestTranslation characters (cut_translation).
// `text` at most kLongestTranslation characters: a longer one is cut to leave room for kCutMark,
// which ends it. Hidden controls are dropped first (line feeds kept).
std::string cut_translation(std::string_view text);
// A translation's tabs and line breaks as the text it translates allows. Each tab (and vertical
// tab, form feed) becomes one space. Each line break (CR LF, CR, LF, NEL, U+2028, U+2029) becomes
// one space in a one-line text (`one_line`: the sermon line, a typed line) and a line feed in a
// text of lines (a slide's lines joined). Nothing else changes; runs are not collapsed.
std::string spaced_breaks(std::string_view text, bool one_line);

Result<std::string, FetchError> translate_text(const TranslationService& service, std::string_view text,
                                               std::optional<std::string_view> source, std::string_view target,
                                               std::chrono::milliseconds timeout = kTranslateTimeout);

}  // namespace zx::translation
