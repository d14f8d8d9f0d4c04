#pragma once
// What the gateway hands to the dispatcher, and the dispatcher's shape. No HTTP library here.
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
};

// The synchronous dispatcher: runs on a blocking thread of the server, may lock, read files and
// talk to devices. An exception that escapes it becomes the 500 reply and the server goes on.
using Dispatcher = std::function<ApiResponse(ApiRequest)>;

}  // namespace zx::http
