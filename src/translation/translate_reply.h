#pragma once
// The reply of the translation service, read by the strict record rules of core/json.
//
//   auto reply = read_translate_reply(text);   // Result<LibreTranslateResponse, ReadError>
//
// In the object form either member may be absent and members the service adds beside them are
// skipped; the array form needs both elements (each may be null).
#include <optional>
#include <string>
#include <string_view>

#include "core/json/reader.h"
#include "core/result.h"

namespace zx::translation {

struct LibreTranslateResponse {
  std::optional<std::string> translated_text;  // "translatedText"
  std::optional<std::string> error;
  friend bool operator==(const LibreTranslateResponse&, const LibreTranslateResponse&) = default;
};

Result<LibreTranslateResponse, json::ReadError> read_translate_reply(std::string_view text);

}  // namespace zx::translation
