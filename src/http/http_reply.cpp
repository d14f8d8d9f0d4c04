#include "http/http_reply.h"

#include <algorithm>

namespace zx::http {
namespace {

void set_header(HeaderList& headers, std::string_view name, std::string_view value) {
  std::erase_if(headers, [&](const auto& h) { return equal_ignoring_ascii_case(h.first, name); });
  headers.emplace_back(std::string(name), std::string(value));
}

}  // namespace

bool is_valid_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return (c < 0x20 && c != '\t') || c == 0x7F;
  });
}

bool is_visible_ascii(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return (c >= 0x20 && c <= 0x7E) || c == '\t';
  });
}

std::optional<std::string_view> visible_header(const HeaderList& headers, std::string_view name) {
  for (const auto& [n, v] : headers) {
    if (equal_ignoring_ascii_case(n, name)) {
      if (is_visible_ascii(v)) return std::string_view(v);
      return std::nullopt;
    }
  }
  return std::nullopt;
}

HttpReply to_http_response(ApiResponse response) {
  HttpReply reply;
  reply.status = (response.status >= 100 && response.status <= 999) ? response.status : 500;
  reply.body = std::move(response.body);
  reply.shared_body = std::move(response.shared_body);
  if (response.source) {
    reply.source = std::move(response.source);
    reply.source_length = response.source_length;
    reply.timed = response.timed;
  }
  reply.headers.reserve(3);
  if (is_valid_header_value(response.content_type)) {
    reply.headers.emplace_back("Content-Type", std::string(response.content_type));
  }
  reply.headers.emplace_back("Cache-Control", "no-store");
  if (response.location && is_valid_header_value(*response.location)) {
    reply.headers.emplace_back("Location", std::move(*response.location));
  }
  if (response.content_disposition && is_valid_header_value(*response.content_disposition)) {
    reply.headers.emplace_back("Content-Disposition", std::move(*response.content_disposition));
  }
  return reply;
}

HttpReply insert_headers(HttpReply reply, const HeaderList& pairs) {
  for (const auto& [name, value] : pairs) {
    if (is_valid_header_value(value)) set_header(reply.headers, name, value);
  }
  return reply;
}

}  // namespace zx::http
