#pragma once
// GET /overlay/live: the transparent caption page for OBS browser sources and phones. The server
// writes the page from a few query parameters; the script /overlay/live.js fills it.
//
//   auto options = parse_overlay_options("lang=fa,ar&lines=3");
//   std::string page = render_overlay_page(options);
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "http/http_reply.h"
#include "http/server.h"

namespace zx::captions {

inline constexpr std::string_view kOverlayPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self'; "
    "connect-src 'self'; base-uri 'none'; form-action 'none'";

struct OverlayOptions {
  std::vector<std::string> langs;           // shown languages in order; empty: all
  std::string label = "Automatisk översättning";
  double fade = 8;                          // seconds a caption stays after its last update; 0: until pushed out
  std::uint32_t lines = 2;                  // segments on screen
  std::uint32_t size = 48;                  // caption font size in CSS pixels

  friend bool operator==(const OverlayOptions&, const OverlayOptions&) = default;
};

// Never refuses: every parameter falls back to its default or bound; a later pair wins.
OverlayOptions parse_overlay_options(std::string_view query);
std::string render_overlay_page(const OverlayOptions& options);

// The shortest decimal that reads back as `value`, never with an exponent (8, 2.5, 0.0001).
std::string plain_decimal(double value);

// GET /overlay/live.
http::HttpReply overlay_page(const http::RouteRequest& request);

}  // namespace zx::captions
