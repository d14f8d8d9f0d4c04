/*
 * Turns one recording into text with a single HTTP request. The form builder puts the recording
 * into a multipart body, and the caller-facing function sends it and passes the reply through a
 * fixed chain: transport, UTF-8, JSON, "error", then "text". Each step returns its own message on
 * failure, so later steps can rely on what earlier ones established. No state is kept between
 * calls.
 */
#include "translation/speech_client.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/http_client.h"
#include "core/json/reader.h"
#include "core/unicode.h"
#include "core/utf8.h"

namespace zx::translation {

std::string whisper_multipart_body(std::string_view wav, std::string_view language) {
  const std::string dashes = "--" + std::string(kWhisperBoundary);
  std::string body;
  // The text around the recording is about 300 bytes, so with a short language code the body grows
  // without a second allocation.
  body.reserve(wav.size() + 400);
  body += dashes + "\r\nContent-Disposition: form-data; name=\"model\"\r\n\r\nwhisper-1\r\n";
  body += dashes + "\r\nContent-Disposition: form-data; name=\"language\"\r\n\r\n";
  body += language;
  body += "\r\n";
  body += dashes + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"tal.wav\"\r\nContent-Type: audio/wav\r\n\r\n";
  body += wav;
  // The line break before the dashes belongs to the delimiter, not to the recording; the two
  // dashes after it end the form.
  body += "\r\n" + dashes + "--\r\n";
  return body;
}

Result<std::string, std::string> transcribe_speech(std::string_view endpoint, std::string_view key, std::string_view wav,
                                                   std::string_view language, std::chrono::milliseconds timeout) {
  HttpRequest request;
  request.method = HttpMethod::Post;
  request.url = std::string(endpoint);
  request.headers = {{"Authorization", "Bearer " + std::string(key)},
                     {"Content-Type", "multipart/form-data; boundary=" + std::string(kWhisperBoundary)}};
  request.body = whisper_multipart_body(wav, language);
  request.timeout = timeout;
  // Connecting may not take longer than the whole call: a timeout of 300 ms also limits the
  // connect to 300 ms.
  request.connect_timeout = std::min(request.connect_timeout, timeout);
  request.max_response_bytes = kWhisperReplyLimit;
  auto reply = http_request(request);
  if (!reply) return fail("Whisper: " + zx::display_text(reply.error()));
  if (!is_valid_utf8(reply->body)) return fail(std::string("Whisper: svaret är inte giltig UTF-8"));
  auto value = json::parse_value(reply->body);
  if (!value) return fail("Whisper-svar: " + value.error().message);
  // Looked at before "text", and its presence is enough: {"error":null} is a refusal too.
  if (value->is_object() && value->contains("error")) {
    const auto& error = (*value)["error"];
    if (error.is_object() && error.contains("message") && error["message"].is_string()) {
      return fail(error["message"].get<std::string>());
    }
    return fail(std::string("Whisper avvisade ljudet"));
  }
  std::string text;
  // A reply that is no object, or whose "text" is missing or no string, leaves the text empty and
  // so ends like a silent recording.
  if (value->is_object() && value->contains("text") && (*value)["text"].is_string()) {
    text = std::string(trim_white_space((*value)["text"].get<std::string>()));
  }
  if (text.empty()) return fail(std::string("Whisper hörde ingen röst"));
  return text;
}

}  // namespace zx::translation
