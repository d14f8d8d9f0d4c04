#pragma once
// The caption overlay's script and its two fonts, built into the program and served from memory:
// GET /overlay/live.js and GET /fonts/:file (exact, case-sensitive names; nothing from a request
// ever becomes a path).
#include <optional>
#include <string_view>

#include "http/http_reply.h"

namespace zx::captions {

inline constexpr std::string_view kUnknownFontMessage = "okänt typsnitt";

// The embedded bytes of a file of web/ by its name there: "live/live.js",
// "fonts/Vazirmatn-Regular.ttf" or "fonts/NotoNaskhArabic-Regular.ttf".
std::optional<std::string_view> overlay_asset(std::string_view name);

// GET /overlay/live.js.
http::HttpReply overlay_script();
// GET /fonts/:file, `file` already percent-decoded; any other name is 404 "okänt typsnitt".
http::HttpReply serve_font(std::string_view file);

}  // namespace zx::captions
