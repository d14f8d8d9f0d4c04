#pragma once
// The server's reply record, free of any HTTP library: status, headers in order, body, and for
// long or endless replies a body source the server pulls from. Routes merged before the gateway
// answer with it; to_http_response makes one from an ApiResponse.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/ascii.h"  // equal_ignoring_ascii_case, for header names
#include "http/api_response.h"

namespace zx::http {

// Header names and values in order. Names compare ignoring ASCII case.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// A body produced piece by piece after the head has gone out (event streams, large files).
class BodySource {
 public:
  virtual ~BodySource() = default;
  // Asks for the next piece. `deliver` is called exactly once, from any thread, with the bytes or
  // with std::nullopt at the end of the body. The server asks again only after it has written
  // the previous piece.
  virtual void pull(std::function<void(std::optional<std::string>)> deliver) = 0;
  // The connection is gone or the server stops; no further pull follows.
  virtual void cancel() {}
};

struct HttpReply {
  std::uint16_t status = 200;
  HeaderList headers;
  std::string body;
  // When set, the body comes from here instead of `body`. With `source_length` the reply carries
  // that Content-Length; without it the body is sent chunked.
  std::shared_ptr<BodySource> source;
  std::optional<std::uint64_t> source_length;
  // A source body of known length that must be read within the fair time for it (ApiResponse::timed).
  bool timed = false;
  // When set (and no source), the body is this shared text instead of `body`; the server writes
  // it from where it lies.
  std::shared_ptr<const std::string> shared_body;
};

// No byte below 0x20 other than the tab, and no 0x7F; bytes from 0x80 up are allowed.
bool is_valid_header_value(std::string_view value);

// The one conversion of a handler's reply: status outside 100..999 becomes 500; Content-Type,
// Cache-Control "no-store", Location and Content-Disposition in this order, each invalid value
// left out silently.
HttpReply to_http_response(ApiResponse response);

// Sets each header in order; a valid value replaces every earlier value of that header, an
// invalid one is skipped.
HttpReply insert_headers(HttpReply reply, const HeaderList& pairs);

// The first header named `name` (ASCII case ignored), when its value is visible ASCII and tabs.
std::optional<std::string_view> visible_header(const HeaderList& headers, std::string_view name);

bool is_visible_ascii(std::string_view value);

}  // namespace zx::http
