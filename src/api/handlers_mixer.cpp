#include "api/handlers_mixer.h"

#include <iostream>
#include <nlohmann/json.hpp>
#include <mutex>
#include <string>

#include "api/request_errors.h"
#include "api/support.h"
#include "core/ascii.h"
#include "core/json/writer.h"
#include "core/paths.h"
#include "core/unicode.h"
#include "mixer/gain_panel.h"
#include "mixer/mixer_control.h"
#include "mixer/mixer_names.h"
#include "video/hardware.h"

namespace zx::api {
namespace {

using http::ApiResponse;

ApiResponse json_reply(std::string body) {
  return ApiResponse{200, http::kJsonContentType, std::move(body), std::nullopt, std::nullopt};
}

nlohmann::json optional_text(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

// The mixer address as "hardware.json" keeps it: trimmed, "off" in any case as the empty text.
std::string stored_mixer_address(std::string_view host) {
  const auto trimmed = trim_white_space(host);
  return equal_ignoring_ascii_case(trimmed, "off") ? std::string() : std::string(trimmed);
}

}  // namespace

ApiResponse handle_mixer(const BroadcastContext& context) {
  const auto status = mixer::mixer_status(context.mixer);
  const auto names = mixer::get_mixer_names(context.mixer);
  const bool can_save = configured_data_folder(context).has_value();
  const auto panel = mixer::mixer_gain_status(context.mixer);

  nlohmann::json channels = nlohmann::json::array();
  nlohmann::json active = nlohmann::json::array();
  for (const auto& channel : status.channels) {
    channels.push_back(mixer::mixer_channel_to_value(channel));
    if (channel.on) active.push_back(mixer::mixer_channel_to_value(channel));
  }
  nlohmann::json value = nlohmann::json::object();
  value["connected"] = status.connected;
  value["host"] = optional_text(status.host);
  value["model"] = optional_text(status.model);
  value["firmware"] = optional_text(status.firmware);
  value["count"] = names.count;
  value["can_save"] = can_save;
  value["channels"] = std::move(channels);
  value["active"] = std::move(active);
  value["gain"] = mixer::mixer_gain_to_value(panel);
  return json_reply(json::write_json(value));
}

ApiResponse handle_mixer_gain_get(const BroadcastContext& context) {
  return json_reply(mixer::write_mixer_gain_json(mixer::mixer_gain_status(context.mixer)));
}

ApiResponse handle_mixer_gain_post(const BroadcastContext& context, std::string_view body) {
  auto in = read_mixer_gain_request(body);
  if (!in) return request_refusal(body, in.error());
  if (in->host) {
    std::lock_guard address_change(*context.mixer.address_change);
    if (auto connected = mixer::connect_mixer(context.mixer, *in->host); !connected) {
      return http::error_response(400, connected.error());
    }
    if (const auto data_dir = configured_data_folder(context)) {
      const std::string x32 = stored_mixer_address(*in->host);
      auto saved = video::update_hardware(*data_dir, [&x32](video::ChurchHardware& hardware) { hardware.x32 = x32; });
      if (!saved) {
        std::cerr << "varning: mixeradressen sparades inte i hardware.json: " << saved.error() << '\n';
      }
    }
  }
  if (in->channel) {
    if (auto selected = mixer::select_mixer_channel(context.mixer, *in->channel); !selected) {
      return http::error_response(400, selected.error());
    }
  }
  if (in->db) {
    if (auto set = mixer::set_mixer_gain(context.mixer, *in->db); !set) return http::error_response(400, set.error());
  }
  if (in->action == "voice") {
    std::optional<int> mixbus;
    if (in->mixbus) mixbus = *in->mixbus;
    if (auto voice = mixer::set_mixer_mixbus(context.mixer, mixbus); !voice) {
      return http::error_response(400, voice.error());
    }
  }
  return handle_mixer_gain_get(context);
}

ApiResponse handle_mixer_settings(const BroadcastContext& context, std::string_view body) {
  const auto data_dir = configured_data_folder(context);
  if (!data_dir) return http::error_response(400, "starta med --data för att spara kanalnamn");
  auto in = read_mixer_settings_request(body);
  if (!in) return request_refusal(body, in.error());
  if (in->names) {
    for (const auto& [key, name] : *in->names) {
      // Keys that are no channel are passed over when the names are taken.
      const auto channel = parse_digits<std::uint8_t>(trim_white_space(key));
      if (!channel || *channel < 1 || *channel > 32) continue;
      const std::string what = "namnet på kanal " + std::to_string(*channel);
      if (auto refused = stored_text_refusal(trim_white_space(name), StoredTextRule{what, mixer::kLongestChannelName})) {
        return http::error_response(400, *refused);
      }
    }
  }
  const auto current = mixer::get_mixer_names(context.mixer);
  const auto names = in->names ? *in->names : mixer::collect_channel_names(current.names);
  const auto count = in->count.value_or(current.count);
  auto settings = mixer::mixer_names_from_settings(names, count);
  if (auto saved = mixer::save_mixer_settings(context.mixer, *data_dir, std::move(settings)); !saved) {
    return http::error_response(400, saved.error());
  }
  return handle_mixer(context);
}

ApiResponse mixer_route(RouteCall& call) { return handle_mixer(call.context); }
ApiResponse mixer_gain_get_route(RouteCall& call) { return handle_mixer_gain_get(call.context); }
ApiResponse mixer_gain_post_route(BodyCall& call) { return handle_mixer_gain_post(call.context, call.body); }
ApiResponse mixer_settings_route(BodyCall& call) { return handle_mixer_settings(call.context, call.body); }

}  // namespace zx::api
