#include "translation/translate_client.h"

#include "core/http_client.h"
#include "core/json/writer.h"
#include "core/unicode.h"
#include "core/utf8.h"
#include "translation/translate_reply.h"

namespace zx::translation {
namespace {

std::string write_request(const TranslateRequest& request, json::JsonStyle style) {
  json::JsonWriter w(style);
  w.begin_object();
  w.key("q").value(request.q);
  w.key("source").value(request.source);
  w.key("target").value(request.target);
  w.key("format").value(request.format);
  if (request.api_key) w.key("api_key").value(*request.api_key);
  w.end_object();
  return w.take();
}

FetchError network(std::string detail) { return {FetchError::Kind::Network, std::move(detail)}; }
FetchError bad_response(std::string detail) { return {FetchError::Kind::BadResponse, std::move(detail)}; }

}  // namespace

std::string display_text(const FetchError& error) {
  switch (error.kind) {
    case FetchError::Kind::Empty: return "tom text";
    case FetchError::Kind::BadResponse: return "API-svar: " + error.detail;
    case FetchError::Kind::Network: return "nätverk: " + error.detail;
  }
  return error.detail;
}

std::string display_text(const CaptionTranslateError& error) { return "översättning: " + display_text(error.error); }

TranslateRequest new_translate_request(std::string q, std::string source, std::string target) {
  return new_translate_request_with_key(std::move(q), std::move(source), std::move(target), std::nullopt);
}

TranslateRequest new_translate_request_with_key(std::string q, std::string source, std::string target,
                                                const std::optional<std::string>& key) {
  TranslateRequest request;
  request.q = std::move(q);
  request.source = std::move(source);
  request.target = std::move(target);
  if (key) {
    const std::string_view trimmed = trim_white_space(*key);
    if (!trimmed.empty()) request.api_key = std::string(trimmed);
  }
  return request;
}

std::string write_translate_request_json(const TranslateRequest& request) {
  return write_request(request, json::JsonStyle::Compact);
}

std::string serialize_translate_request(const TranslateRequest& request) {
  return write_request(request, json::JsonStyle::Pretty);
}

Result<std::string, FetchError> translate_text(const TranslationService& service, std::string_view text,
                                               std::optional<std::string_view> source, std::string_view target,
                                               std::chrono::milliseconds timeout) {
  if (is_blank(text)) return std::string();
  const TranslateRequest body = new_translate_request_with_key(
      std::string(text), std::string(source.value_or("auto")), std::string(target), service.api_key);

  HttpRequest request;
  request.method = HttpMethod::Post;
  request.url = service.endpoint;
  request.headers = {{"Content-Type", "application/json"}};
  if (service.api_key) request.headers.push_back({"Authorization", "Bearer " + *service.api_key});
  request.body = write_translate_request_json(body);
  request.timeout = timeout;
  request.connect_timeout = std::min(request.connect_timeout, timeout);
  request.max_response_bytes = kTranslateReplyLimit;

  auto reply = http_request(request);
  if (!reply) return fail(network(zx::display_text(reply.error())));
  if (!is_success_status(reply->status)) {
    return fail(network("tjänsten svarade med status " + std::to_string(reply->status)));
  }
  if (!is_valid_utf8(reply->body)) return fail(network("svaret är inte giltig UTF-8"));

  auto parsed = read_translate_reply(reply->body);
  if (!parsed) return fail(bad_response(parsed.error().message));
  if (parsed->error) return fail(bad_response(*parsed->error));
  if (parsed->translated_text && !parsed->translated_text->empty()) return std::move(*parsed->translated_text);
  return fail(bad_response("saknar translatedText"));
}

}  // namespace zx::translation
