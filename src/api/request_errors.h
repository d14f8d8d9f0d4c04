#pragma once
// The refusal of a request body in the operator's words. The JSON reader's own texts ("invalid
// value: integer `-5`, expected u8 at line 1 column 163") are exact and stay for files and the
// command line; what reaches an operator through the API names the field and says what to do.
//
//   auto in = read_cut_request(body);
//   if (!in) return request_refusal(body, in.error());   // 400 {"error": "«camera»: ..."}
#include <string>
#include <string_view>

#include "core/json/reader.h"
#include "http/api_response.h"

namespace zx::api {

// The Swedish text of a body the reader refused: the field it was reading (by the refusal's
// position in `body`), what was wrong and what the field takes.
std::string request_error_text(std::string_view body, const zx::json::ReadError& error);

// Status 400 with that text.
http::ApiResponse request_refusal(std::string_view body, const zx::json::ReadError& error);

}  // namespace zx::api
