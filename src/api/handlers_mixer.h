#pragma once
// The mixer endpoints: the channel list with the gain panel (GET "/api/mixer"), the gain panel
// alone (GET "/api/mixer/gain"), its changes (POST "/api/mixer/gain": console address, channel,
// gain, speech preset) and the operator's channel names (POST "/api/mixer/settings"). Every
// refusal is a 400 with the mixer's own text; a step that fails keeps the earlier steps' changes.
//
//   auto reply = handle_mixer_gain_post(context, R"({"channel":7,"db":3.5})");
#include <string_view>

#include "api/context.h"
#include "api/route_call.h"
#include "http/api_response.h"

namespace zx::api {

// {"active","can_save","channels","connected","count","firmware","gain","host","model"}, compact.
http::ApiResponse handle_mixer(const BroadcastContext& context);
// The panel's record, its twenty keys in record order.
http::ApiResponse handle_mixer_gain_get(const BroadcastContext& context);
// A "host" reconnects the mixer and, with a data folder, is remembered as the hardware settings'
// mixer address ("off" in any case as empty); a failed save is said on standard error and the
// reply stays 200.
http::ApiResponse handle_mixer_gain_post(const BroadcastContext& context, std::string_view body);
// Without a data folder refused before the body is looked at. The body's names replace all
// stored ones; mixer.json is written before the names are put in the shared state.
http::ApiResponse handle_mixer_settings(const BroadcastContext& context, std::string_view body);

// The rows of the route table.
http::ApiResponse mixer_route(RouteCall& call);
http::ApiResponse mixer_gain_get_route(RouteCall& call);
http::ApiResponse mixer_gain_post_route(BodyCall& call);
http::ApiResponse mixer_settings_route(BodyCall& call);

}  // namespace zx::api
