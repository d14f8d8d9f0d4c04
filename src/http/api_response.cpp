/*
 * Builds the replies that handlers share. Error replies pass through write_error_reply, so their
 * message is escaped as JSON, while the not-found reply is plain text.
 */
#include "http/api_response.h"

#include <charconv>

#include "core/json/writer.h"
#include "core/utf8.h"

namespace zx::http {
std::string write_error_reply(const ErrorReply& reply) {
  std::string out;
  // The 12 covers {"error": (9), the message's two quotes and the closing brace; escaped
  // characters may make the string grow further.
  out.reserve(reply.error.size() + 12);
  out += "{\"error\":";
  json::append_json_string(out, reply.error);
  out.push_back('}');
  return out;
}

ApiResponse error_response(std::uint16_t status, std::string_view message) {
  return ApiResponse{status, kJsonContentType, write_error_reply(ErrorReply{std::string(message)}), std::nullopt,
                     std::nullopt};
}

ApiResponse not_found_response() {
  return ApiResponse{404, kTextContentType, "not found", std::nullopt, std::nullopt};
}

ApiResponse zip_response(std::string_view download_name, std::string archive) {
  std::string disposition = "attachment; filename=\"";
  disposition += download_name;
  disposition += '"';
  // The archive is moved into the body, so a large one is not copied here.
  return ApiResponse{200, kZipContentType, std::move(archive), std::nullopt, std::move(disposition)};
}

std::string value_to_text(const nlohmann::json& value) { return json::write_json(value); }


std::string path_to_text(const std::filesystem::path& path) { return decode_utf8_lossy(path.string()); }


}  // namespace zx::http
