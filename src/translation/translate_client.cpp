#include "translation/translate_client.h"

#include <algorithm>
#include <cstdint>

#include "core/ascii.h"
#include "core/http_client.h"
#include "core/json/describe.h"
#include "core/json/record.h"
#include "core/paths.h"
#include "core/unicode.h"
#include "core/utc_time.h"
#include "core/utf8.h"
#include "translation/translate_reply.h"

namespace zx::translation {
namespace {

FetchError bad_response(std::string detail, int status) {
  return {FetchError::Kind::BadResponse, std::move(detail), status, false, std::nullopt};
}

// A failure of the transfer itself. Only no connection (no name, no route, no TLS) or a call that
// ran out of time is no answer: a transfer cut off midway is the answer to this call.
FetchError transfer_failure(const HttpError& error) {
  if (error.kind == HttpError::Kind::TooLarge) return bad_response(zx::display_text(error), 0);
  const bool no_answer = error.kind == HttpError::Kind::Resolve || error.kind == HttpError::Kind::Connect ||
                         error.kind == HttpError::Kind::Tls || error.kind == HttpError::Kind::Timeout;
  // A time-out's text is the same for every call it ends (not the transfer library's own count of
  // milliseconds), so calls that ran out of time together are reported together.
  std::string detail = error.kind == HttpError::Kind::Timeout ? "servern svarade inte i tid" : zx::display_text(error);
  return {FetchError::Kind::Network, std::move(detail), 0, no_answer, std::nullopt};
}

// Retry-After in either of its forms: delta-seconds, or an HTTP date (the seconds from now until
// then, none left when it has passed). Anything else counts as none.
std::optional<std::chrono::seconds> retry_after_of(const HttpResponse& reply) {
  for (const auto& header : reply.headers) {
    if (!equal_ignoring_ascii_case(header.name, "Retry-After")) continue;
    const std::string_view value = header.value;
    if (value.empty()) return std::nullopt;
    if (value.find_first_not_of("0123456789") != std::string_view::npos) {
      const auto date = parse_http_date(value);
      if (!date) return std::nullopt;
      return std::chrono::seconds(std::max<std::int64_t>(*date - read_unix_seconds(), 0));
    }
    // More digits than any pause needs is a pause longer than any the caller keeps.
    if (value.size() > 9) return std::chrono::seconds(999'999'999);
    long long seconds = 0;
    for (char c : value) seconds = seconds * 10 + (c - '0');
    return std::chrono::seconds(seconds);
  }
  return std::nullopt;
}

// The most of the service's own reason that goes into a message.
constexpr std::size_t kReasonLimit = 300;

// "tjänsten svarade 400: fa is not supported": the status, and the service's own reason when its
// body is a reply object with an "error" text (cut at a character boundary).
std::string refusal_text(const HttpResponse& reply) {
  std::string text = "tjänsten svarade " + std::to_string(reply.status);
  if (!is_valid_utf8(reply.body)) return text;
  auto parsed = read_translate_reply(reply.body);
  if (!parsed || !parsed->error) return text;
  std::string_view reason = trim_white_space(*parsed->error);
  if (reason.empty()) return text;
  if (reason.size() > kReasonLimit) {
    std::size_t end = kReasonLimit;
    while (end > 0 && (static_cast<unsigned char>(reason[end]) & 0xC0) == 0x80) --end;
    return text + ": " + std::string(reason.substr(0, end)) + "…";
  }
  return text + ": " + std::string(reason);
}

}  // namespace

std::string display_text(const FetchError& error) {
  switch (error.kind) {
    case FetchError::Kind::Empty: return "tom text";
    case FetchError::Kind::BadResponse: return "API-svar: " + error.detail;
    case FetchError::Kind::Network: return "nätverk: " + error.detail;
    case FetchError::Kind::Refused: return error.detail;
  }
  return error.detail;
}

bool is_no_answer(const FetchError& error) { return error.no_answer; }

std::string cut_translation(std::string_view text) {
  std::string kept = cleaned_stored_text(text, kLongestTranslation + 1, true);
  const std::string whole = cleaned_stored_text(kept, kLongestTranslation, true);
  if (whole.size() == kept.size()) return kept;
  return cleaned_stored_text(kept, kLongestTranslation - 1, true) + std::string(kCutMark);
}

std::string spaced_breaks(std::string_view text, bool one_line) {
  std::string kept;
  kept.reserve(text.size());
  const std::string_view line_break = one_line ? " " : "\n";
  for (std::size_t at = 0; at < text.size();) {
    const std::string_view rest = text.substr(at);
    if (rest.starts_with("\r\n")) {
      kept += line_break;
      at += 2;
    } else if (rest.front() == '\r' || rest.front() == '\n') {
      kept += line_break;
      ++at;
    } else if (rest.starts_with("\u0085") || rest.starts_with("\u2028") || rest.starts_with("\u2029")) {
      kept += line_break;
      at += rest.starts_with("\u0085") ? 2 : 3;
    } else if (rest.front() == '\t' || rest.front() == '\v' || rest.front() == '\f') {
      kept += ' ';
      ++at;
    } else {
      kept += rest.front();
      ++at;
    }
  }
  return kept;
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

std::string write_translate_request_json(const TranslateRequest& request) { return json::write_record(request); }

std::string serialize_translate_request(const TranslateRequest& request) {
  return json::write_record(request, json::JsonStyle::Pretty);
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
  if (!reply) return fail(transfer_failure(reply.error()));
  if (!is_success_status(reply->status)) {
    return fail(
        FetchError{FetchError::Kind::Refused, refusal_text(*reply), reply->status, false, retry_after_of(*reply)});
  }
  if (!is_valid_utf8(reply->body)) return fail(bad_response("svaret är inte giltig UTF-8", reply->status));

  auto parsed = read_translate_reply(reply->body);
  if (!parsed) {
    return fail(bad_response(
        std::string(kNotATranslationText) + ": " + json::swedish_refusal_text(parsed.error().message), reply->status));
  }
  if (parsed->error) return fail(bad_response(*parsed->error, reply->status));
  // A blank answer to a text with words is no translation, whatever blank it is. The peer's text
  // reaches the captions and slides of every page: under the rule of stored texts, cleaned rather
  // than refused (line feeds kept for a slide's lines).
  // A tab or a line break is a space between words, never a join: in a one-line text (nothing
  // sent held a line feed) each becomes one space, so the line stays one line.
  if (parsed->translated_text && !is_blank(*parsed->translated_text)) {
    const bool one_line = text.find('\n') == std::string_view::npos;
    auto kept = cut_translation(spaced_breaks(*parsed->translated_text, one_line));
    if (!is_blank(kept)) return kept;
  }
  return fail(bad_response(std::string(kNoTranslationText), reply->status));
}

}  // namespace zx::translation
