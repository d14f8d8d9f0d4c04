#include "api/handlers_mixer.h"

#include <cmath>
#include <iostream>
#include <nlohmann/json.hpp>
#include <mutex>
#include <string>
#include <vector>

#include "api/adjusted_values.h"
#include "api/records.h"
#include "api/request_errors.h"
#include "core/ascii.h"
#include "core/json/reader.h"
#include "core/json/record.h"
#include "core/paths.h"
#include "core/unicode.h"
#include "mixer/gain_panel.h"
#include "mixer/mixer_control.h"
#include "mixer/mixer_names.h"
#include "mixer/mixer_records.h"
#include "mixer/mixer_state.h"
#include "video/hardware.h"

namespace zx::api {
namespace {

using http::ApiResponse;

ApiResponse mixer_json_reply(std::string body) {
  return ApiResponse{200, http::kJsonContentType, std::move(body), std::nullopt, std::nullopt};
}

// The mixer status as "/api/mixer" writes it: every record in it with its keys in byte order.
struct MixerReply {
  std::vector<mixer::MixerChannel> channels;
  std::vector<mixer::MixerChannel> active;
  std::uint8_t count = 16;
  bool connected = false;
  std::optional<std::string> host;
  std::optional<std::string> model;
  std::optional<std::string> firmware;
  bool can_save = false;
  mixer::MixerGainStatus gain;
};
auto json_record(json::Tag<MixerReply>) {
  using R = MixerReply;
  return json::sorted_record<R>(json::required("channels", &R::channels), json::required("active", &R::active),
                                json::required("count", &R::count), json::required("connected", &R::connected),
                                json::optional("host", &R::host), json::optional("model", &R::model),
                                json::optional("firmware", &R::firmware), json::required("can_save", &R::can_save),
                                json::required("gain", &R::gain));
}

// The mixer address as "hardware.json" keeps it: trimmed, "off" in any case as the empty text.
std::string stored_mixer_address(std::string_view host) {
  const auto trimmed = trim_white_space(host);
  return equal_ignoring_ascii_case(trimmed, "off") ? std::string() : std::string(trimmed);
}

// A gain as a note names it: whole decibels without decimals, else to a tenth.
std::string decibel_text(double db) {
  const double tenths = std::round(db * 10) / 10;
  if (std::abs(tenths) >= 1e15) return tenths < 0 ? "-∞" : "∞";
  if (tenths == std::round(tenths)) return std::to_string(static_cast<long long>(tenths));
  const auto whole = static_cast<long long>(std::trunc(tenths));
  const auto tenth = static_cast<long long>(std::llround(std::abs(tenths - static_cast<double>(whole)) * 10));
  return (tenths < 0 && whole == 0 ? "-" : "") + std::to_string(whole) + "." + std::to_string(tenth);
}

}  // namespace

ApiResponse handle_mixer(const BroadcastContext& context) {
  const auto status = mixer::mixer_status(*context.mixer);
  const auto names = mixer::get_mixer_names(*context.mixer);
  const bool can_save = configured_data_folder(context).has_value();
  const auto panel = mixer::mixer_gain_status(*context.mixer);

  MixerReply reply;
  for (const auto& channel : status.channels) {
    reply.channels.push_back(channel);
    if (channel.on) reply.active.push_back(reply.channels.back());
  }
  reply.connected = status.connected;
  reply.host = status.host;
  reply.model = status.model;
  reply.firmware = status.firmware;
  reply.count = names.count;
  reply.can_save = can_save;
  reply.gain = panel;
  return mixer_json_reply(json::write_record(reply, json::JsonStyle::Compact, json::KeyOrder::Sorted));
}

ApiResponse handle_mixer_gain_get(const BroadcastContext& context) {
  return mixer_json_reply(mixer::write_mixer_gain_json(mixer::mixer_gain_status(*context.mixer)));
}

ApiResponse handle_mixer_gain_post(const BroadcastContext& context, std::string_view body) {
  auto in = read_mixer_gain_request(body);
  if (!in) {
    // A channel number beyond what the reader takes (-5, 300) is refused with the desk's range,
    // as 0 and 33 are, not with the range of the number's type.
    if (const auto value = json::parse_value(body); value && value->is_object()) {
      const auto channel = value->find("channel");
      if (channel != value->end() && channel->is_number() && !(channel->get<double>() >= 0 && channel->get<double>() <= 255)) {
        return http::error_response(400, "kanalen ska vara 1–32");
      }
    }
    return request_refusal(body, in.error());
  }
  if (in->host) {
    std::lock_guard address_change(*context.mixer->address_change);
    if (auto connected = mixer::connect_mixer(*context.mixer, *in->host); !connected) {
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
  // The channel the panel was on: another operator's, when it is not the one this request names.
  const std::uint8_t held = mixer::mixer_gain_status(*context.mixer).channel;
  if (in->channel) {
    if (auto selected = mixer::select_mixer_channel(*context.mixer, *in->channel); !selected) {
      return http::error_response(400, selected.error());
    }
  }
  std::vector<std::string> notes;
  if (in->db) {
    auto set = mixer::set_mixer_gain(*context.mixer, *in->db);
    if (!set && set.error() == mixer::kInputNotReadyText && in->channel && held >= 1 && held != *in->channel) {
      // Another operator had the panel on another channel: this channel's input is read anew.
      const std::string ours = std::to_string(*in->channel);
      return http::error_response(
          400, "ingången på kanal " + ours + " är inte klar: en annan operatör hade mixerpanelen på kanal " +
                   std::to_string(held) + ", och kanal " + ours + " läses nu från mixern – försök igen om en stund");
    }
    if (!set) return http::error_response(400, set.error());
    // A gain beyond the input's range is set to its end: said so.
    if (*in->db < set->min_db || *in->db > set->max_db) {
      const float kept = set->pending_db.value_or(set->db.value_or(*in->db < set->min_db ? set->min_db : set->max_db));
      notes.push_back("gain " + decibel_text(*in->db) + " dB sattes som " + decibel_text(kept) + " dB (" +
                      decibel_text(set->min_db) + " till " + decibel_text(set->max_db) + " dB)");
    }
  }
  if (in->action == "voice") {
    std::optional<int> mixbus;
    if (in->mixbus) mixbus = *in->mixbus;
    if (auto voice = mixer::set_mixer_mixbus(*context.mixer, mixbus); !voice) {
      return http::error_response(400, voice.error());
    }
  }
  return with_adjusted(handle_mixer_gain_get(context), notes);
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
  const auto current = mixer::get_mixer_names(*context.mixer);
  const std::uint8_t count = in->count.value_or(current.count);
  // The desk has 16 or 32 channels; another count is kept as the nearer one above it, and said so.
  const int kept_count = count <= 16 ? 16 : 32;
  std::vector<std::string> notes;
  if (in->count && *in->count != kept_count) {
    notes.push_back("antal kanaler " + std::to_string(*in->count) + " sparades som " + std::to_string(kept_count));
  }
  const auto no_such_channel = [kept_count](std::string_view channel) {
    return http::error_response(400, "kanal " + std::string(channel) + " finns inte: mixern har " +
                                         std::to_string(kept_count) + " kanaler (1–" + std::to_string(kept_count) +
                                         "). Inget sparades.");
  };
  auto names = mixer::collect_channel_names(current.names);
  if (in->channel) {
    // One channel's name: the others stay as they are stored.
    if (in->names) return http::error_response(400, "skicka antingen «names» eller «channel» med «name», inte båda");
    if (!in->name) return http::error_response(400, "«name» saknas: skriv kanalens namn (ett tomt tar bort det)");
    if (*in->channel < 1 || *in->channel > kept_count) return no_such_channel(std::to_string(*in->channel));
    names[std::to_string(*in->channel)] = *in->name;
  } else if (in->names) {
    // Every name sent is either kept and shown, or named in the answer: a key that is no channel
    // is skipped, and a name for a channel above the count is kept but shown only with more.
    for (const auto& [key, name] : *in->names) {
      const auto number = parse_digits<unsigned>(trim_white_space(key), 255U);
      if (!number || *number < 1 || *number > 32) {
        notes.push_back("kanal «" + key + "» finns inte (1–32), namnet sparades inte");
      } else if (static_cast<int>(*number) > kept_count && !trim_white_space(name).empty()) {
        notes.push_back("kanal " + std::to_string(*number) + " finns inte med " + std::to_string(kept_count) +
                        " kanaler: namnet sparades men visas först med 32 kanaler");
      }
    }
    names = *in->names;
  }
  auto settings = mixer::mixer_names_from_settings(names, count);
  if (auto saved = mixer::save_mixer_settings(*context.mixer, *data_dir, std::move(settings)); !saved) {
    return http::error_response(400, saved.error());
  }
  return with_adjusted(handle_mixer(context), notes);
}

ApiResponse mixer_route(RouteCall& call) { return handle_mixer(call.context); }
ApiResponse mixer_gain_get_route(RouteCall& call) { return handle_mixer_gain_get(call.context); }
ApiResponse mixer_gain_post_route(BodyCall& call) { return handle_mixer_gain_post(call.context, call.body); }
ApiResponse mixer_settings_route(BodyCall& call) { return handle_mixer_settings(call.context, call.body); }

}  // namespace zx::api
