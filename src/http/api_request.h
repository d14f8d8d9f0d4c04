#pragma once
// What the gateway hands to the dispatcher, and the dispatcher's shape. No HTTP library here.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "http/api_response.h"

namespace zx::http {

class SpooledBody;

struct ApiRequest {
  // "GET", "POST", … for the standard methods; any other method exactly as the client spelled it.
  std::string method;
  // Path and query exactly as received (never percent-decoded); "/" for an empty path, empty for
  // a request in authority form.
  std::string target;
  // Empty unless the gateway reads the body of this method and path.
  std::string body;
  std::optional<std::string> x_filename;
  std::optional<std::string> host;
  // A large body is here instead of in `body` (then empty), in a private file (spooled_body.h).
  std::shared_ptr<SpooledBody> spooled = nullptr;
  // True once the client has closed its connection; set by the server, asked only while the
  // dispatcher runs (a long run can stop then). Unset: never gone.
  std::function<bool()> client_gone{};
  // What the request's intent took when its head arrived (BodyRule::held); let go with the request.
  std::shared_ptr<const void> held = nullptr;
  // What the request's handling holds in memory besides its body (what it inflates from an
  // archive) changes by `change` bytes, counted in the budget its body was counted in: false when
  // that budget has no room for more; given back when negative and at the answer at the latest.
  // Set by the server for requests with a body; the dispatcher's thread has it lent
  // (MemoryAllowance) while it runs. Unset: no bound.
  std::function<bool(std::int64_t change)> hold_memory{};
};

// The synchronous dispatcher: runs on a blocking thread of the server, may lock, read files and
// talk to devices. An exception that escapes it becomes the 500 reply and the server goes on.
using Dispatcher = std::function<ApiResponse(ApiRequest)>;

}  // namespace zx::http
