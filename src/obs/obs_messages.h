#pragma once
// obs-websocket 5 messages as this system writes and reads them: Identify (op 1), Request (op 6)
// and a request's response (op 7). Every object built here keeps its members in ascending byte
// order; the envelope is written "op" then "d".
//
//   auto message = build_set_scene_request("1", "Predikan");
//   zx::json::JsonWriter w;                      // compact on the wire
//   write_obs_message(w, message);
//   std::string text = w.take();
//   // {"op":6,"d":{"requestData":{"sceneName":"Predikan"},"requestId":"1","requestType":"SetCurrentProgramScene"}}
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/json/writer.h"

namespace zx::obs {

struct ObsMessage {
  std::int64_t op = 0;
  std::shared_ptr<const nlohmann::json> d;  // always an object, never null
};

struct ObsResponse {
  std::string request_type;
  std::string request_id;
  bool result = false;
  std::optional<std::int64_t> code;
  std::optional<std::string> comment;
  std::shared_ptr<const nlohmann::json> response_data;  // null when the response had none
};

// obs-websocket's event category of scene events (CurrentProgramSceneChanged among them).
inline constexpr std::uint32_t kObsSceneEvents = 1u << 2;

// op 1: {"authentication" (only when given), "eventSubscriptions", "rpcVersion"}; the client
// subscribes to scene events, the command line prints the form without events.
ObsMessage build_obs_identify_with_auth(std::uint32_t rpc_version, const std::optional<std::string>& authentication,
                                        std::uint32_t event_subscriptions = 0);
ObsMessage build_obs_identify(std::uint32_t rpc_version);

// op 6: {"requestData" (only when given), "requestId", "requestType"}.
ObsMessage build_obs_request(std::string_view request_type, std::string_view request_id);
ObsMessage build_obs_request(std::string_view request_type, std::string_view request_id,
                             const nlohmann::json& request_data);
ObsMessage build_set_scene_request(std::string_view request_id, std::string_view scene_name);
ObsMessage build_start_record_request(std::string_view request_id);
ObsMessage build_stop_record_request(std::string_view request_id);

// base64(SHA-256(base64(SHA-256(password + salt)) + challenge)), standard alphabet with padding.
std::string obs_auth_string(std::string_view password, std::string_view salt, std::string_view challenge);

// A RequestResponse (op 7) with its type, id and boolean result; nothing for anything else.
std::optional<ObsResponse> parse_obs_response(const nlohmann::json& message);

// Reading OBS's messages: the member `name` of an object (none when `value` is no object or has no
// such member); its text (empty unless it is a string); the `key` strings of the items of the array
// `array_name` in `data`, in order.
const nlohmann::json* obs_member(const nlohmann::json& value, std::string_view name);
// Whether `message` is of the op code `op` (ops are small whole numbers, signed or not in JSON).
bool is_obs_op(const nlohmann::json& message, std::int64_t op);
std::string obs_text_member(const nlohmann::json& value, std::string_view name);
std::vector<std::string> obs_names_in(const nlohmann::json* data, std::string_view array_name, std::string_view key);

void write_obs_message(json::JsonWriter& writer, const ObsMessage& message);
// The same into a text of its own.
std::string obs_message_text(const ObsMessage& message, json::JsonStyle style = json::JsonStyle::Compact);

}  // namespace zx::obs
