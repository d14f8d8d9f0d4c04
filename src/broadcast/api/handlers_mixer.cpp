/*
 * Answers the mixer endpoints by turning the mixer's state into JSON and posted JSON into mixer
 * calls. The POST handlers parse the body, apply it, answer 400 at the first step that fails, and
 * on success reply through the matching GET handler, so the caller sees the state after the
 * change. The mixer part of the context is shared by all the handlers. Channel settings can only
 * be posted when a data folder is configured, while a new mixer address is merged into
 * hardware.json when there is such a folder.
 */
#include "broadcast/api/handlers_mixer.h"

#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "broadcast/api/support.h"
#include "broadcast/mixer/gain_panel.h"
#include "broadcast/mixer/mixer_control.h"
#include "broadcast/video/hardware.h"
#include "core/ascii.h"
#include "core/file_lock.h"
#include "core/json/writer.h"
#include "core/read_capped.h"
#include "core/unicode.h"
#include "core/write_atomic.h"

namespace zx::broadcast::api {
namespace {

using http::ApiResponse;

// A hardware settings file is a few hundred bytes.
constexpr std::size_t kHardwareCap = 1024 * 1024;

ApiResponse json_reply(std::string body) {
  return ApiResponse{200, http::kJsonContentType, std::move(body), std::nullopt, std::nullopt};
}

// A missing value becomes JSON null, so its key stays in the reply instead of vanishing.
nlohmann::json optional_text(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

// The mixer address of "hardware.json", read, changed and written under the file's update lock.
// A file that exists but cannot be read is left alone.
Result<void, std::string> remember_mixer_address(const std::filesystem::path& data_dir, std::string_view host) {
  const auto trimmed = trim_white_space(host);
  // " OFF " is trimmed and matched without regard to case, and is stored as an empty address.
  // Other text is stored trimmed.
  const std::string x32 = equal_ignoring_ascii_case(trimmed, "off") ? std::string() : std::string(trimmed);
  const auto target = data_dir / "hardware.json";
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  if (ec) return fail("kunde inte skapa datamappen: " + ec.message());
  // Held until the function returns, so reading the file, changing one field and writing it back
  // count as one step. Without it, a change saved by another holder of this lock between the read
  // and the write would be lost.
  auto lock = lock_for_update(target);
  if (!lock) return fail(lock_failure_text(target, lock.error()));
  // When there is no file yet, these defaults are saved together with the address.
  video::ChurchHardware hardware;
  if (std::filesystem::exists(target, ec)) {
    auto text = read_file_capped(target, kHardwareCap);
    if (!text) return fail("kunde inte läsa hardware.json: " + display_text(text.error()));
    // Exactly 1024 * 1024 = 1048576 bytes still passes. A longer file is refused before it is
    // parsed, and stays as it is.
    if (text->size() > kHardwareCap) return fail(std::string("hardware.json är för stor"));
    auto read = video::read_church_hardware_file(*text);
    if (!read) return fail("hardware.json kunde inte tolkas: " + read.error().message);
    hardware = std::move(*read);
  }
  // Only this field is replaced; the others go back as they were read.
  hardware.x32 = x32;
  if (auto saved = write_atomic(target, video::write_church_hardware_file(hardware)); !saved) {
    return fail("kunde inte spara hårdvaran: " + display_text(saved.error()));
  }
  return {};
}

}  // namespace

ApiResponse handle_mixer(const BroadcastContext& context) {
  const auto status = mixer::mixer_status(context.mixer);
  const auto names = mixer::get_mixer_names(context.mixer);
  const bool can_save = configured_data_folder(context).has_value();
  const auto panel = mixer::mixer_gain_status(context.mixer);

  nlohmann::json channels = nlohmann::json::array();
  nlohmann::json active = nlohmann::json::array();
  // A channel that is on goes into both arrays: with channel 1 on and channel 2 off, "channels"
  // gets two entries and "active" one.
  for (const auto& channel : status.channels) {
    channels.push_back(mixer::mixer_channel_to_value(channel));
    if (channel.on) active.push_back(mixer::mixer_channel_to_value(channel));
  }
  nlohmann::json value = nlohmann::json::object();
  value["connected"] = status.connected;
  value["host"] = optional_text(status.host);
  value["model"] = optional_text(status.model);
  value["firmware"] = optional_text(status.firmware);
  // The count belongs to the channel settings and does not depend on how many channels the status
  // lists.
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

// Applies the posted fields in the order host, channel, level, voice. The order matters because
// set_mixer_gain is given no channel, so a level must come after the selection it is meant for.
// Steps already taken stay in force when a later one fails: a refused channel gives 400 even
// though the new host is connected by then.
ApiResponse handle_mixer_gain_post(const BroadcastContext& context, std::string_view body) {
  auto in = read_mixer_gain_request(body);
  if (!in) return http::error_response(400, in.error().message);
  if (in->host) {
    if (auto connected = mixer::connect_mixer(context.mixer, *in->host); !connected) {
      return http::error_response(400, connected.error());
    }
    if (const auto data_dir = configured_data_folder(context)) {
      if (auto saved = remember_mixer_address(*data_dir, *in->host); !saved) {
        // The mixer is already connected here, so a failed save is only logged and the rest of the
        // request goes on.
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
    // Without a posted mixbus, the setter receives an empty optional rather than a number.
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
  if (!in) return http::error_response(400, in.error().message);
  const auto current = mixer::get_mixer_names(context.mixer);
  // A field left out keeps its current value, so posting only a count keeps the names. Posted
  // names replace the whole set. The current names are keyed by number and are converted to text
  // keys, the form mixer_names_from_settings takes.
  const auto names = in->names ? *in->names : collect_channel_names(current.names);
  const auto count = in->count.value_or(current.count);
  auto settings = mixer::mixer_names_from_settings(names, count);
  if (auto saved = mixer::save_mixer_settings(context.mixer, *data_dir, std::move(settings)); !saved) {
    return http::error_response(400, saved.error());
  }
  return handle_mixer(context);
}

ApiResponse mixer_route(RouteCall& call) { return handle_mixer(call.context); }
ApiResponse mixer_gain_get_route(RouteCall& call) { return handle_mixer_gain_get(call.context); }
ApiResponse mixer_gain_post_route(RouteCall& call) { return handle_mixer_gain_post(call.context, call.body); }
ApiResponse mixer_settings_route(RouteCall& call) { return handle_mixer_settings(call.context, call.body); }

}  // namespace zx::broadcast::api
