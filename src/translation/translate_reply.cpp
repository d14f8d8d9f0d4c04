/*
 * Parses a translation reply by listing both its members as optional, so that a translation, an
 * error and an empty object all read without failure.
 */
#include "translation/translate_reply.h"

#include "core/json/record.h"

namespace zx::translation {

auto json_record(json::Tag<LibreTranslateResponse>) {
  return json::record<LibreTranslateResponse>(
      json::optional("translatedText", &LibreTranslateResponse::translated_text),
      json::optional("error", &LibreTranslateResponse::error));
}

Result<LibreTranslateResponse, json::ReadError> read_translate_reply(std::string_view text) {
  return json::read_record<LibreTranslateResponse>(text);
}

}  // namespace zx::translation
