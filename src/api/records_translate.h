#pragma once
// Request records of the translation endpoints, read from the request body by the strict record
// rules of core/json (refusal texts go unchanged into the 400 reply's "error").
//
//   auto in = read_caption_request(body);   // Result<CaptionIn, zx::json::ReadError>
//   if (!in) return error_reply(400, in.error().message);
//
// Every field may be absent or null, also at the end of the array form. The readers store texts
// exactly as sent; trimming, limits and the defaults of unset fields are the endpoints' business.
// The slides and listen endpoints take a body of zero bytes as a record with no values; the
// caption reader refuses it ("EOF while parsing a value at line 1 column 0"), though its endpoint
// answers an empty body itself before reading.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/reader.h"
#include "core/result.h"

namespace zx::api {

using zx::json::ReadError;

// POST /api/translate/caption: one sermon line to translate.
struct CaptionIn {
  std::optional<std::string> source_lang;
  std::optional<std::string> lang;
  std::optional<std::string> text;
  std::optional<std::string> source;
  friend bool operator==(const CaptionIn&, const CaptionIn&) = default;
};

// POST /api/translate/slides: translate the running order's slides.
struct SlidesIn {
  std::optional<std::string> source;
  std::optional<std::string> target;
  friend bool operator==(const SlidesIn&, const SlidesIn&) = default;
};

// POST /api/translate/listen: record and transcribe speech.
struct ListenIn {
  std::optional<std::string> source_lang;
  std::optional<std::string> lang;
  std::optional<std::uint32_t> seconds;  // as sent, 0 included
  friend bool operator==(const ListenIn&, const ListenIn&) = default;
};

Result<CaptionIn, ReadError> read_caption_request(std::string_view body);
Result<SlidesIn, ReadError> read_slides_request(std::string_view body);
Result<ListenIn, ReadError> read_listen_request(std::string_view body);

}  // namespace zx::api
