/*
 * Picks a request's body limit by method and path, for tests of the server; a request that matches
 * no route gets no rule at all.
 */
#include "http/testing/body_rule.h"

#include "core/ascii.h"
#include "http/gateway.h"
#include "http/api_response.h"
#include "http/query.h"

namespace zx::http::testing {

std::optional<BodyRule> sample_body_rule(std::string_view method, std::string_view target) {
  const auto path = target_path(target);
  constexpr std::uint64_t kCommand = 64 * 1024;
  constexpr std::uint64_t kFile = 256 * 1024 * 1024;
  if (equal_ignoring_ascii_case(method, "PUT")) {
    if (path == "/api/songs/12") return BodyRule{kCommand, kTooLargeMessage};
    // PUT ends here and never reaches the POST routes below: PUT to "/api/import" gets no rule.
    return std::nullopt;
  }
  if (!equal_ignoring_ascii_case(method, "POST")) return std::nullopt;
  if (path == "/api/import" || path == "/api/slide/image") return BodyRule{kFile, kTooLargeMessage};
  if (path == "/api/camera/frame") {
    BodyRule rule{4 * 1024 * 1024, kTooLargeMessage};
    // The refusal travels inside the rule, next to the limit, so the caller gets both from one
    // lookup.
    if (!find_query_param(target_query(target), "slot")) rule.refusal = error_response(400, "ange ?slot=");
    return rule;
  }
  if (path == "/api/media/subtitle") return BodyRule{2 * 1024 * 1024, kSubtitleTooLargeMessage};
  if (path == "/api/alert" || path == "/api/theme") return BodyRule{kCommand, kTooLargeMessage};
  return std::nullopt;
}

}  // namespace zx::http::testing
