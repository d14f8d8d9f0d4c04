/*
 * Turns obs-websocket requests into JSON envelopes and OBS's JSON answers into checked values. The
 * request builders fill a body object and hand it to one helper that pairs it with its op code;
 * the writer at the end puts that pair out as text. Reading goes the other way: parsed JSON is
 * probed member by member, and a missing or mistyped member gives an empty result instead of an
 * exception. No state is kept between calls, so matching an answer to its request by id is left to
 * the caller.
 */
#include "obs/obs_messages.h"

#include <openssl/evp.h>

#include <array>
#include <limits>

#include <nlohmann/json.hpp>

namespace zx::obs {
namespace {

using Json = nlohmann::json;

// The body moves into a shared const object, so copies of the message share one body that nobody
// can alter through them.
ObsMessage message_of(std::int64_t op, Json d) { return ObsMessage{op, std::make_shared<const Json>(std::move(d))}; }

std::string base64_sha256(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int digest_size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &digest_size, EVP_sha256(), nullptr);
  // Base64 turns each started group of 3 bytes into 4 characters, and EVP_EncodeBlock adds a NUL,
  // hence the + 1. SHA-256's 32 bytes fill 11 groups, so 44 characters are returned; `length`
  // leaves the NUL out.
  std::array<unsigned char, 4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1> text{};
  const int length = EVP_EncodeBlock(text.data(), digest.data(), static_cast<int>(digest_size));
  return std::string(reinterpret_cast<const char*>(text.data()), static_cast<std::size_t>(length));
}

// The unsigned test must come first, since is_number_integer() is also true for unsigned values,
// and a number above the int64 maximum would then wrap to a negative one. So 9223372036854775808
// gives nothing, as do 7.0 and "7".
std::optional<std::int64_t> integer_of(const Json& value) {
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

}  // namespace

ObsMessage build_obs_identify_with_auth(std::uint32_t rpc_version, const std::optional<std::string>& authentication,
                                        std::uint32_t event_subscriptions) {
  Json d = Json::object();
  if (authentication) d["authentication"] = *authentication;
  d["eventSubscriptions"] = event_subscriptions;
  d["rpcVersion"] = rpc_version;
  return message_of(1, std::move(d));
}

ObsMessage build_obs_identify(std::uint32_t rpc_version) {
  return build_obs_identify_with_auth(rpc_version, std::nullopt);
}

ObsMessage build_obs_request(std::string_view request_type, std::string_view request_id) {
  Json d = Json::object();
  d["requestId"] = std::string(request_id);
  d["requestType"] = std::string(request_type);
  return message_of(6, std::move(d));
}

// Copies `request_data` into the message, so the caller's object may go away afterwards. Even an
// empty object or a JSON null is written as "requestData"; only the overload without data omits
// the member.
ObsMessage build_obs_request(std::string_view request_type, std::string_view request_id,
                             const Json& request_data) {
  Json d = Json::object();
  d["requestData"] = request_data;
  d["requestId"] = std::string(request_id);
  d["requestType"] = std::string(request_type);
  return message_of(6, std::move(d));
}

ObsMessage build_set_scene_request(std::string_view request_id, std::string_view scene_name) {
  return build_obs_request("SetCurrentProgramScene", request_id, Json{{"sceneName", std::string(scene_name)}});
}

ObsMessage build_start_record_request(std::string_view request_id) {
  return build_obs_request("StartRecord", request_id);
}

ObsMessage build_stop_record_request(std::string_view request_id) {
  return build_obs_request("StopRecord", request_id);
}

std::string obs_auth_string(std::string_view password, std::string_view salt, std::string_view challenge) {
  // The second hash takes the base64 text of the first, not its raw digest bytes, and both
  // concatenations are order-sensitive: a change in either gives a string that OBS rejects.
  const std::string secret = base64_sha256(std::string(password) + std::string(salt));
  return base64_sha256(secret + std::string(challenge));
}

// An empty return means the message is no well-formed response, while a request that OBS refused
// still parses, with `result` false. Code and comment are optional: when missing or of the wrong
// type they stay empty and the response is kept.
std::optional<ObsResponse> parse_obs_response(const Json& message) {
  if (!message.is_object()) return std::nullopt;
  const auto op = message.find("op");
  // An op that is no integer yields an empty optional, which compares unequal to 7 and is turned
  // away here too.
  if (op == message.end() || integer_of(*op) != 7) return std::nullopt;
  const auto d = message.find("d");
  if (d == message.end() || !d->is_object()) return std::nullopt;
  const auto status = d->find("requestStatus");
  const auto type = d->find("requestType");
  const auto id = d->find("requestId");
  if (status == d->end() || type == d->end() || id == d->end()) return std::nullopt;
  if (!type->is_string() || !id->is_string() || !status->is_object()) return std::nullopt;
  const auto result = status->find("result");
  if (result == status->end() || !result->is_boolean()) return std::nullopt;

  ObsResponse response;
  response.request_type = type->get<std::string>();
  response.request_id = id->get<std::string>();
  response.result = result->get<bool>();
  if (const auto code = status->find("code"); code != status->end()) response.code = integer_of(*code);
  if (const auto comment = status->find("comment"); comment != status->end() && comment->is_string()) {
    response.comment = comment->get<std::string>();
  }
  if (const auto data = d->find("responseData"); data != d->end()) {
    // Copied out of `message`, so the response can outlive it. Data of any JSON type is kept, so a
    // non-null pointer does not promise an object; obs_member checks that.
    response.response_data = std::make_shared<const Json>(*data);
  }
  return response;
}

// The pointer refers into `value` and is good only while that object lives unchanged, so don't
// pass a temporary and keep the result. A member holding JSON null is still found and gives a
// non-null pointer.
const Json* obs_member(const Json& value, std::string_view name) {
  if (!value.is_object()) return nullptr;
  const auto found = value.find(name);
  return found == value.end() ? nullptr : &*found;
}

bool is_obs_op(const nlohmann::json& message, std::int64_t op) {
  const auto* found = obs_member(message, "op");
  return found && found->is_number_integer() && found->get<std::int64_t>() == op;
}

std::string obs_text_member(const Json& value, std::string_view name) {
  const auto* found = obs_member(value, name);
  return found && found->is_string() ? found->get<std::string>() : std::string();
}

// Items without a string under `key` are skipped, so an index here may differ from the one in
// OBS's array. Duplicates stay, and null `data` gives an empty list, which lets callers pass a
// response's data pointer unchecked.
std::vector<std::string> obs_names_in(const Json* data, std::string_view array_name, std::string_view key) {
  std::vector<std::string> names;
  if (!data) return names;
  const auto* items = obs_member(*data, array_name);
  if (!items || !items->is_array()) return names;
  for (const auto& item : *items) {
    const auto* name = obs_member(item, key);
    if (name && name->is_string()) names.push_back(name->get<std::string>());
  }
  return names;
}

// The envelope is written key by key because a Json object sorts its members and would put "d"
// before "op". A null body comes out as {}.
void write_obs_message(json::JsonWriter& writer, const ObsMessage& message) {
  writer.begin_object();
  writer.key("op").value(message.op);
  writer.key("d").value(message.d ? *message.d : Json::object());
  writer.end_object();
}

std::string obs_message_text(const ObsMessage& message, json::JsonStyle style) {
  json::JsonWriter writer(style);
  write_obs_message(writer, message);
  return writer.take();
}

}  // namespace zx::obs
