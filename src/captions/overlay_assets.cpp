/*
 * Answers requests for the overlay's script and fonts from byte tables linked into the program.
 * overlay_asset picks the table by the name's prefix and compares the rest exactly; the two reply
 * functions copy the bytes into a body and add the cache headers.
 */
#include "captions/overlay_assets.h"

#include <span>

#include "core/embedded_files.h"
#include "http/api_response.h"

namespace zx::captions {

// Made at build time from web/live and web/fonts (src/captions/CMakeLists.txt).
std::span<const zx::EmbeddedFile> embedded_live_script_files();
std::span<const zx::EmbeddedFile> embedded_caption_font_files();

namespace {

// The only names serve_font accepts. A file that is in the embedded table but not listed here
// still gets a 404.
constexpr std::string_view kFonts[] = {"Vazirmatn-Regular.ttf", "NotoNaskhArabic-Regular.ttf"};

}  // namespace

std::optional<std::string_view> overlay_asset(std::string_view name) {
  const auto find = [](std::span<const zx::EmbeddedFile> files,
                       std::string_view file) -> std::optional<std::string_view> {
    for (const auto& f : files) {
      if (f.name == file) return f.bytes;
    }
    return std::nullopt;
  };
  // The prefix is cut off before the search: "live/live.js" is looked up as "live.js".
  if (name.starts_with("live/")) return find(embedded_live_script_files(), name.substr(5));
  if (name.starts_with("fonts/")) return find(embedded_caption_font_files(), name.substr(6));
  return std::nullopt;
}

http::HttpReply overlay_script() {
  http::HttpReply reply;
  reply.headers.emplace_back("Content-Type", "text/javascript; charset=utf-8");
  reply.body = std::string(overlay_asset("live/live.js").value_or(""));
  return http::insert_headers(std::move(reply), {{"Cache-Control", "no-cache"}});
}

http::HttpReply serve_font(std::string_view file) {
  for (const auto font : kFonts) {
    if (file != font) continue;
    http::HttpReply reply;
    reply.headers.emplace_back("Content-Type", "font/ttf");
    reply.body = std::string(overlay_asset("fonts/" + std::string(font)).value_or(""));
    // Browsers may keep a font for 365 days without asking again, so changed bytes under the same
    // name won't reach those that have it.
    return http::insert_headers(std::move(reply), {{"Cache-Control", "public, max-age=31536000, immutable"},
                                                   {"X-Content-Type-Options", "nosniff"}});
  }
  return http::to_http_response(http::error_response(404, kUnknownFontMessage));
}

}  // namespace zx::captions
