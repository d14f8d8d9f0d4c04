/*
 * Connects the live router's caption handlers to the event streams and the overlay's page, script
 * and fonts.
 */
#include "captions/caption_routes.h"

#include "captions/overlay_assets.h"
#include "captions/overlay_page.h"
#include "core/percent_decode.h"
#include "core/utf8.h"
#include "http/api_response.h"

namespace zx::captions {

void plug_caption_routes(LiveRoutes& routes, std::shared_ptr<zx::translation::EventBus> bus,
                         std::shared_ptr<CaptionStreams> streams) {
  // The handler keeps its own shared pointers, so the bus and the streams live at least as long as
  // it does.
  routes.stream = [bus = std::move(bus), streams = std::move(streams)](const http::RouteRequest& request,
                                                                       std::string_view) {
    return streams->live_stream(bus, request);
  };
  routes.overlay_page = [](const http::RouteRequest& request, std::string_view) { return overlay_page(request); };
  routes.overlay_script = [](const http::RouteRequest&, std::string_view) { return overlay_script(); };
  routes.font = [](const http::RouteRequest&, std::string_view segment) {
    const auto file = percent_decode_bytes(segment);
    // Decoding can yield bytes that are not text: `%FF` becomes the byte 0xFF and is refused,
    // while `%2D` becomes `-` and goes on to the lookup.
    if (!is_valid_utf8(file)) return http::to_http_response(http::error_response(400, "ogiltigt filnamn"));
    return serve_font(file);
  };
}

}  // namespace zx::captions
