/*
 * Builds the replies shared by the API handlers, with their status, content type and body, and
 * parses unsigned numbers strictly. Error messages pass through the string escaper, so they may
 * hold quotation marks or line breaks and still give valid JSON.
 */
#include "broadcast/http/api_response.h"

#include <charconv>

namespace zx::broadcast::http {
namespace {

// The JSON writer's string rules: quotation mark, backslash and control characters escaped,
// everything else (Swedish letters included) written as UTF-8.
void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  // The bytes must be unsigned: where char is signed, the bytes of "å" would be negative and end
  // up in the control character branch.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

}  // namespace

std::string error_reply_json(std::string_view message) {
  std::string out;
  // The frame around the message takes 12 bytes, which leaves 4 for escapes before the string has
  // to grow.
  out.reserve(message.size() + 16);
  out += "{\"error\":";
  append_json_string(out, message);
  out.push_back('}');
  return out;
}

ApiResponse error_response(std::uint16_t status, std::string_view message) {
  return ApiResponse{status, kJsonContentType, error_reply_json(message), std::nullopt, std::nullopt};
}

ApiResponse not_found_response() {
  return ApiResponse{404, kTextContentType, "not found", std::nullopt, std::nullopt};
}

ApiResponse zip_response(std::string_view download_name, std::string archive) {
  std::string disposition = "attachment; filename=\"";
  disposition += download_name;
  disposition += '"';
  return ApiResponse{200, kZipContentType, std::move(archive), std::nullopt, std::move(disposition)};
}

// Accepts digits with at most one leading plus: "+42" gives 42, while "++4", "-1", "4 " and a lone
// "+" give nothing. A number above 18446744073709551615 gives nothing either, instead of wrapping
// around.
std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace zx::broadcast::http
