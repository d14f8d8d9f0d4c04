#pragma once
// The one HTTP(S) client of the system: a blocking request with a time-out, headers, a body and a
// cap on the size of the reply body. Every reply that arrives is returned with its status, also
// 4xx and 5xx; redirects are not followed. Only http:// and https:// addresses are used, and TLS
// certificates are checked against the system's root certificates.
//
//   zx::HttpRequest request;
//   request.method = zx::HttpMethod::Post;
//   request.url = endpoint;
//   request.headers = {{"Content-Type", "application/json"}};
//   request.body = json_text;
//   request.timeout = std::chrono::seconds(15);
//   auto reply = zx::http_request(request);
//   if (!reply) return fail(... display_text(reply.error()) ...);
//   if (!zx::is_success_status(reply->status)) ...
//
// Error texts name neither the address nor a header or the body, so a key in any of them never
// reaches a message or a log.
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "core/result.h"

namespace zx {

enum class HttpMethod { Get, Post };

struct HttpHeader {
  std::string name;
  std::string value;
  bool operator==(const HttpHeader&) const = default;
};

inline constexpr std::size_t kDefaultMaxResponseBytes = 16 * 1024 * 1024;

struct HttpRequest {
  HttpMethod method = HttpMethod::Get;
  std::string url;
  std::vector<HttpHeader> headers;  // sent in this order; a CR, LF or NUL in one refuses the request
  std::string body;                 // sent with Post (also when empty)
  std::chrono::milliseconds timeout{15000};         // the whole request, connecting included
  std::chrono::milliseconds connect_timeout{10000};  // connecting alone (at most `timeout`)
  std::size_t max_response_bytes = kDefaultMaxResponseBytes;
};

struct HttpResponse {
  int status = 0;
  std::vector<HttpHeader> headers;  // of the final reply, in arrival order, values trimmed
  std::string body;
};

struct HttpError {
  enum class Kind { BadUrl, BadHeader, Resolve, Connect, Tls, Timeout, TooLarge, Transfer };
  Kind kind;
  std::string detail;  // the transfer library's own words, or the cap for TooLarge; may be empty
};

// The Swedish text for the user, e.g. "kunde inte ansluta till servern (…)".
std::string display_text(const HttpError& error);

// 200..299.
constexpr bool is_success_status(int status) { return status >= 200 && status <= 299; }

Result<HttpResponse, HttpError> http_request(const HttpRequest& request);

}  // namespace zx
