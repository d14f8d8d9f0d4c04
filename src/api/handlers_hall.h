#pragma once
// The hall: the slide theme, the alert line and the stage's chord transposition, read together by
// GET "/api/hall" (the pages poll it) and set by POST "/api/theme", "/api/alert" and
// "/api/transpose", which all answer the hall view afterwards.
//
//   auto reply = handle_transpose(context, R"({"delta":1})");   // 200 and the hall view
#include <cstdint>
#include <string_view>

#include "api/context.h"
#include "api/records.h"
#include "api/route_call.h"
#include "http/api_response.h"

namespace zx::api {

// Always 200: {"alert","projector","sermon","stage","theme","transpose"}, compact; "theme" keeps
// the theme's own field order. Each part is copied under its own lock, one after the other.
http::ApiResponse handle_hall(const BroadcastContext& context);
// 400 with the reader's text for an empty or unreadable theme, or with the save's text when
// "theme.json" cannot be written (the shared theme then stays as it was). A picture given by media
// id ("/media/m3") is kept as the name of the file `live`'s running order holds under it
// (picture_by_file_name); without `live`, or for an id it does not hold, as no picture.
http::ApiResponse handle_theme(const BroadcastContext& context, std::string_view body,
                               const SharedPresenter* live = nullptr);
// An empty body, {} and {"text":null} clear the alert.
http::ApiResponse handle_alert(const BroadcastContext& context, std::string_view body);
// An empty body changes nothing.
http::ApiResponse handle_transpose(const BroadcastContext& context, std::string_view body);

// "semitones" when given, else the stored value plus "delta", in a wider integer; then -12..12.
std::int32_t next_transposition(std::int32_t stored, const TransposeIn& change);

// The rows of the route table.
http::ApiResponse hall_route(RouteCall& call);
http::ApiResponse theme_route(BodyCall& call);
http::ApiResponse alert_route(BodyCall& call);
http::ApiResponse transpose_route(BodyCall& call);

}  // namespace zx::api
