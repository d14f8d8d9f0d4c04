#pragma once
// The reply record every synchronous handler returns, and the constructors they share.
// No HTTP library here: the server turns an ApiResponse into the wire reply (to_http_response).
#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace zx::http {

class BodySource;  // http_reply.h

inline constexpr std::string_view kJsonContentType = "application/json; charset=utf-8";
inline constexpr std::string_view kTextContentType = "text/plain; charset=utf-8";
inline constexpr std::string_view kHtmlContentType = "text/html; charset=utf-8";
inline constexpr std::string_view kZipContentType = "application/zip";

struct ApiResponse {
  std::uint16_t status = 200;
  // Always one of the program's own fixed texts (the constants above and their kin).
  std::string_view content_type = kJsonContentType;
  std::string body;
  std::optional<std::string> location;
  std::optional<std::string> content_disposition;
  // A body of `source_length` bytes pulled from here after the head instead of `body` (a film or
  // an archive sent from disk, never held in memory whole).
  std::shared_ptr<BodySource> source = nullptr;
  std::uint64_t source_length = 0;
  // Set for a download made for its reader (an archive written for this request): that body must
  // be read within the fair time for its length (HttpServerConfig::fair_rate), else the connection
  // ends and what the body holds is given back.
  bool timed = false;
  // A body shared with other replies (a picture made once for every screen that asks): sent from
  // where it lies instead of `body`, never copied.
  std::shared_ptr<const std::string> shared_body = nullptr;

  // The body's bytes, wherever they lie (`shared_body`, else `body`).
  std::string_view body_bytes() const { return shared_body ? std::string_view(*shared_body) : std::string_view(body); }
};

// The body of every failure answered with an ApiResponse: {"error":"<message>"}, compact.
struct ErrorReply {
  std::string error;
};
std::string write_error_reply(const ErrorReply& reply);

// `status` with the ErrorReply of `message` as JSON. Any status is accepted; the conversion to
// HTTP sends an impossible one as 500.
ApiResponse error_response(std::uint16_t status, std::string_view message);
// 404, plain text "not found".
ApiResponse not_found_response();
// 200 application/zip with Content-Disposition: attachment; filename="<name>". A name that would
// make the header invalid loses the header when the reply is converted.
ApiResponse zip_response(std::string_view download_name, std::string archive);

// Small text conversions shared by the handlers.
std::string value_to_text(const nlohmann::json& value);      // compact JSON
std::string path_to_text(const std::filesystem::path& path);  // invalid UTF-8 replaced


}  // namespace zx::http
