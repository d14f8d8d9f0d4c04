#include "app/window/device_commands.h"

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/window/background_requests.h"
#include "app/window/command_replies.h"
#include "app/window/control_ids.h"
#include "app/window/control_requests.h"
#include "app/window/settings_forms.h"
#include "app/window/tab_refresh.h"
#include "core/ascii.h"
#include "core/unicode.h"

namespace zx::window {
namespace {

// A stream that runs degraded (no sound, no SDI output, dropped pictures) is not reported as
// done: the status label says why, as the view does.
void show_stream_result(ControlWindowState& state, const Outcome& outcome) {
  if (!outcome) return set_status(state, outcome.error());
  apply_stream_reply(state, *outcome);
  // The status label carries the most serious line: the error with the state, above any hint.
  const std::string warning = stream_warning(*outcome);
  set_status(state, warning.empty() ? std::string("klart") : warning.substr(0, warning.find('\n')));
}

// The commands of the tabs whose requests wait on a device or service, as background posts.
void stream_post(ControlWindowState& state, std::string path, std::string body = "{}") {
  post_in_background(state, "väntar på sändningen …", std::move(path), std::move(body), show_stream_result);
}
void program_post(ControlWindowState& state, std::string body);
void ndi_post(ControlWindowState& state, std::string body);
void obs_post(ControlWindowState& state, std::string path, std::string body);
void record_post(ControlWindowState& state, std::string path);
// A start or stop whose reply carries an error is not "klart": the status says what went wrong.
void show_program_result(ControlWindowState& state, const Outcome& outcome) {
  if (!show_api_result(state, outcome)) return;
  set_control_text(state, kProgramText, format_program_view(*outcome));
  if (const auto warning = program_warning(*outcome); !warning.empty()) {
    set_status(state, warning.substr(0, warning.find('\n')));
  }
}
// The NDI and OBS replies hold the stored settings of their tabs' forms too: the untouched follow.
void show_ndi_result(ControlWindowState& state, const Outcome& outcome) {
  if (show_api_result(state, outcome)) apply_ndi_reply(state, *outcome);
}
void show_obs_result(ControlWindowState& state, const Outcome& outcome) {
  if (!show_api_result(state, outcome)) return;
  apply_obs_reply(state, *outcome);
  // Asked of OBS, its answer not yet come: not "klart".
  if (const auto pending = obs_pending_text(*outcome); !pending.empty()) set_status(state, pending);
}
void show_record_result(ControlWindowState& state, const Outcome& outcome) {
  if (!show_api_result(state, outcome)) return;
  apply_record_reply(state, *outcome);
  if (const auto warning = record_warning(*outcome); !warning.empty()) {
    set_status(state, warning.substr(0, warning.find('\n')));
  }
}

void program_post(ControlWindowState& state, std::string body) {
  post_in_background(state, "väntar på slide-MP4 …", "/api/program", std::move(body), show_program_result);
}
void ndi_post(ControlWindowState& state, std::string body) {
  post_in_background(state, "väntar på NDI …", "/api/ndi", std::move(body), show_ndi_result);
}
void obs_post(ControlWindowState& state, std::string path, std::string body) {
  post_in_background(state, "väntar på OBS …", std::move(path), std::move(body), show_obs_result);
}
void record_post(ControlWindowState& state, std::string path) {
  post_in_background(state, "väntar på inspelningen …", std::move(path), "{}", show_record_result);
}

std::optional<std::uint8_t> byte_number(const ControlWindowState& state, std::int32_t id) {
  const auto value = parse_int_text(get_control_text(state, id));
  if (!value || *value < 0 || *value > 255) return std::nullopt;
  return static_cast<std::uint8_t>(*value);
}

// What a mixer command does with a gain the operator chose and has not sent.
enum class ChosenGainAfter { Spent, Kept };

// How long a new console address is given to answer before the window says it does not.
constexpr auto kConsoleAnswerWait = std::chrono::seconds(3);

// The console's answer to a mixer command and the names stored for its channels.
struct MixerAnswer {
  Outcome gain;
  Outcome names;
};

// A mixer command waits on the console. Once it has answered, a gain the operator chose is spent
// (sent, or meant for another channel or console), unless the command keeps it; a gain chosen
// again while the command waited is kept. A console that has not answered is not reported as
// done: a new address is given a few seconds to answer first.
void mixer_command(ControlWindowState& state, const MixerGainParts& parts, std::optional<std::string> edit_after = {},
                   ChosenGainAfter after = ChosenGainAfter::Spent) {
  const bool disconnects = parts.host && equal_ignoring_ascii_case(trim_white_space(*parts.host), "off");
  const bool new_console = parts.host && !disconnects;
  auto show = [edit_after = std::move(edit_after), after, channel = parts.channel, disconnects,
               chosen = state.chosen_gain](ControlWindowState& state, const MixerAnswer& answer) {
    const Outcome& outcome = answer.gain;
    if (!show_api_result(state, outcome)) return;
    if (edit_after) set_control_text(state, kMixerHostEdit, *edit_after);
    // The channel chosen is the one shown, and the edit follows the console again.
    if (channel) set_control_text(state, kChannelEdit, std::to_string(*channel));
    if (after == ChosenGainAfter::Spent && state.chosen_gain == chosen) state.chosen_gain.reset();
    const Outcome& names = answer.names;
    apply_mixer_reply(state, *outcome, names && names->is_object() ? &*names : nullptr);
    // Sent, not yet confirmed by the desk: not "klart".
    if (const auto pending = mixer_pending_text(*outcome); !pending.empty()) set_status(state, pending);
    if (!disconnects && !json_flag(*outcome, "connected")) {
      const std::string host = json_string_field(*outcome, "host");
      set_status(state, host.empty() ? std::string("mixern svarar inte") : "mixern på " + host + " svarar inte");
    }
  };
  run_in_background(
      state, "väntar på mixern …",
      [body = mixer_gain_body(parts), new_console, show = std::move(show)](const ControlEndpoint& api) -> ShowResult {
        auto outcome = control_json(api, "POST", "/api/mixer/gain", body);
        const auto deadline = std::chrono::steady_clock::now() + kConsoleAnswerWait;
        while (new_console && outcome && !json_flag(*outcome, "connected") && std::chrono::steady_clock::now() < deadline) {
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
          auto again = control_json(api, "GET", "/api/mixer/gain");
          if (!again) break;
          outcome = std::move(again);
        }
        // The names stored for the channels come along, for the channel's name to follow.
        auto answer = std::make_shared<const MixerAnswer>(
            MixerAnswer{std::move(outcome), control_json(api, "GET", "/api/mixer")});
        return [answer, show](ControlWindowState& state) { show(state, *answer); };
      });
}

}  // namespace

void save_channel_name(ControlWindowState& state) {
  const auto& form = *settings_form_of_button(kSaveChannelNameButton);
  const std::string name = trimmed_control_text(state, kChannelNameEdit);
  // An empty name would save nothing: a stored name is not removed from here.
  if (name.empty()) {
    return set_status(state, "skriv kanalens namn: ett sparat namn tas inte bort härifrån. Inget sparades.");
  }
  save_after_read(state, form, [&form, name, channel = parse_int_text(trimmed_control_text(state, kChannelEdit))](
                                   ControlWindowState& state, const nlohmann::json& mixer, const FormPress& press) {
    const std::uint64_t count = json_u64(mixer, "count").value_or(16);
    // The mixer keeps names only for its channels; another key would be dropped unsaid.
    if (!channel || *channel < 1 || static_cast<std::uint64_t>(*channel) > count) {
      return set_status(state, "kanal ska vara ett tal från 1 till " + std::to_string(count) + ". Inget sparades.");
    }
    // That channel's name alone: the server keeps every other channel's as it is stored.
    post_saved_form(state, form, press, "väntar på mixern …",
                    versioned_save_path(form, "/api/mixer/settings", mixer, press), channel_name_body(*channel, name),
                    nullptr);
  });
}

std::string gain_text(int tenths) {
  const int whole = std::abs(tenths) / 10;
  const int tenth = std::abs(tenths) % 10;
  return (tenths < 0 ? "-" : "") + std::to_string(whole) + "," + std::to_string(tenth);
}

void choose_gain(ControlWindowState& state, int tenths) {
  // The channel stays the one the choice began on.
  const auto channel = state.chosen_gain ? state.chosen_gain->channel : state.mixer_channel;
  state.chosen_gain = ControlWindowState::ChosenGain{tenths, channel};
  set_status(state, "vald gain " + gain_text(tenths) + " dB" +
                        (channel ? " för kanal " + std::to_string(*channel) : std::string()) +
                        ": tryck Sätt gain för att skicka");
}

namespace {

// "Mixer".
void connect_mixer(ControlWindowState& state) {
  const std::string host = trimmed_control_text(state, kMixerHostEdit);
  if (host.empty()) return set_status(state, "skriv mixerns IP eller demo");
  mixer_command(state, {.host = host});
}

void choose_channel(ControlWindowState& state) {
  const auto channel = byte_number(state, kChannelEdit);
  if (!channel) return set_status(state, "kanal ska vara ett tal");
  mixer_command(state, {.channel = channel});
}

void send_chosen_gain(ControlWindowState& state) {
  // A console that has not told its gain cannot be given one.
  if (!control_enabled(state, kGainFader)) return set_status(state, "mixern har inte svarat: gain kan inte sättas");
  // Only a gain the operator chose with the fader is sent, never the fader's resting place, and
  // it goes to the channel it was chosen on.
  if (!state.chosen_gain) return set_status(state, "dra i gain-reglaget först");
  mixer_command(state,
                {.channel = state.chosen_gain->channel, .db = static_cast<float>(state.chosen_gain->tenths) / 10.0f});
}

}  // namespace

bool run_mixer_command(ControlWindowState& state, std::int32_t id) {
  switch (id) {
    case kConnectMixerButton: connect_mixer(state); break;
    case kDisconnectMixerButton: mixer_command(state, {.host = "off"}, ""); break;
    case kMixerDemoButton: mixer_command(state, {.host = "demo"}, "demo"); break;
    case kChooseChannelButton: choose_channel(state); break;
    case kSaveChannelNameButton: save_channel_name(state); break;
    case kSetGainButton: send_chosen_gain(state); break;
    case kOptimizeVoiceButton:
      mixer_command(state, {.voice = true, .mixbus = byte_number(state, kMixbusEdit)}, {}, ChosenGainAfter::Kept);
      break;
    default: return false;
  }
  return true;
}

namespace {

// "Sändning".
void connect_hardware_as_read(ControlWindowState& state, const SettingsForm& form, const nlohmann::json& read,
                              const FormPress& press);

// The devices are a form of stored settings: a save over another operator's change is told first.
void connect_hardware(ControlWindowState& state) {
  const auto& form = *settings_form_of_button(kConnectHardwareButton);
  save_after_read(state, form, [&form](ControlWindowState& state, const nlohmann::json& read, const FormPress& press) {
    connect_hardware_as_read(state, form, read, press);
  });
}

void connect_hardware_as_read(ControlWindowState& state, const SettingsForm& form, const nlohmann::json& read,
                              const FormPress& press) {
  const auto& sent = press.sent;
  const std::string body = hardware_body(sent[0], sent[1], sent[2]);
  const std::string path = versioned_save_path(form, "/api/hardware", read, press);
  run_in_background(state, "kopplar DeckLink …", [body, path, sent](const ControlEndpoint& api) -> ShowResult {
    auto outcome = control_json(api, "POST", path, body);
    if (!outcome) {
      return [text = outcome.error()](ControlWindowState& state) {
        show_save_failure(state, *settings_form_of_button(kConnectHardwareButton), text);
      };
    }
    auto stored = std::make_shared<const nlohmann::json>(std::move(*outcome));
    auto stream = std::make_shared<const Outcome>(control_json(api, "GET", "/api/stream/status"));
    return [stored, stream, sent](ControlWindowState& state) {
      const auto& form = *settings_form_of_button(kConnectHardwareButton);
      follow_stored_form(state, form, *stored, true);
      set_status(state, "DeckLink, X32-ljud och NDI är kopplade");
      show_stream_result(state, *stream);
      if (const auto changed = server_changes_text(form, *stored, sent); !changed.empty()) {
        set_status(state, get_control_text(state, kStatusLabel) + ", men " + changed);
      }
    };
  });
}

// A cut is done only in a running broadcast; without one the camera is chosen for its start.
void cut_to_camera(ControlWindowState& state, std::int32_t camera) {
  post_in_background(state, "väntar på sändningen …", "/api/stream/cut", camera_cut_body(camera),
                     [camera](ControlWindowState& state, const Outcome& outcome) {
                       if (outcome && !json_flag(*outcome, "running")) {
                         apply_stream_reply(state, *outcome);
                         return set_status(state, "ingen sändning pågår: kamera " + std::to_string(camera) +
                                                      " är vald och visas när du trycker Starta sändning");
                       }
                       show_stream_result(state, outcome);
                     });
}

void send_room_notice(ControlWindowState& state) {
  post_in_line(state, "/api/rooms/notices",
               room_notice_body(get_control_text(state, kRoomEdit), get_control_text(state, kRoomMessageEdit),
                                get_control_text(state, kRoomChildEdit)),
               [](ControlWindowState& state, const Outcome& outcome) {
                 own_message(state, outcome, "rumsmeddelandet skickat");
               });
}

}  // namespace

bool run_stream_command(ControlWindowState& state, std::int32_t id) {
  switch (id) {
    case kStartStreamButton: stream_post(state, "/api/stream/start"); break;
    case kStopStreamButton: stream_post(state, "/api/stream/stop"); break;
    case kCameraOneButton: cut_to_camera(state, 1); break;
    case kCameraTwoButton: cut_to_camera(state, 2); break;
    case kCameraThreeButton: cut_to_camera(state, 3); break;
    case kSendRoomNoticeButton: send_room_notice(state); break;
    case kStartProgramButton: program_post(state, R"({"action":"start"})"); break;
    case kStopProgramButton: program_post(state, R"({"action":"stop"})"); break;
    case kConnectHardwareButton: connect_hardware(state); break;
    default: return false;
  }
  return true;
}

namespace {

// "NDI", "OBS" and "Inspelning".
// HDR, layout and the extra addresses are forms of stored settings, saved one at a time: the text
// as typed is sent, and the status names what the server stored otherwise.
void save_ndi_setting(ControlWindowState& state, std::int32_t button) {
  const auto& form = *settings_form_of_button(button);
  const auto& field = form.fields.front();
  save_after_read(state, form,
                  [&form, body = single_field_body(field.key, get_control_text(state, field.edit))](
                      ControlWindowState& state, const nlohmann::json& read, const FormPress& press) {
                    post_saved_form(state, form, press, "väntar på NDI …",
                                    versioned_save_path(form, "/api/ndi", read, press), body, apply_ndi_reply);
                  });
}

// Sending starts under the name the form shows, which it read from NDI: a name another operator
// saved meanwhile is told, never sent over unseen.
void start_ndi(ControlWindowState& state) {
  const auto& form = *settings_form_of_button(kStartNdiButton);
  // No name: sending starts under the name NDI has, which nothing here changes.
  if (trimmed_control_text(state, kNdiNameEdit).empty()) return ndi_post(state, ndi_send_body(true, ""));
  save_after_read(state, form,
                  [&form, body = ndi_send_body(true, get_control_text(state, kNdiNameEdit))](
                      ControlWindowState& state, const nlohmann::json& read, const FormPress& press) {
                    post_saved_form(state, form, press, "väntar på NDI …",
                                    versioned_save_path(form, "/api/ndi", read, press), body, apply_ndi_reply);
                  });
}

}  // namespace

bool run_ndi_command(ControlWindowState& state, std::int32_t id) {
  switch (id) {
    case kStartNdiButton: start_ndi(state); break;
    case kStopNdiButton: ndi_post(state, ndi_send_body(false, "")); break;
    case kReceiveNdiButton: ndi_post(state, ndi_receive_body(get_control_text(state, kNdiSourceEdit))); break;
    case kDisconnectNdiButton: ndi_post(state, R"({"disconnect":true})"); break;
    case kSetHdrButton:
    case kSetLayoutButton:
    case kSaveExtraIpsButton: save_ndi_setting(state, id); break;
    case kWanOnButton: ndi_post(state, R"({"wan":true})"); break;
    case kWanOffButton: ndi_post(state, R"({"wan":false})"); break;
    default: return false;
  }
  return true;
}

namespace {

// The lower third's address is a form of stored settings; an empty one asks for the standard one.
void configure_obs(ControlWindowState& state) {
  const auto& form = *settings_form_of_button(kConfigureObsButton);
  save_after_read(state, form,
                  [&form, url = trimmed_control_text(state, kObsUrlEdit)](
                      ControlWindowState& state, const nlohmann::json& read, const FormPress& press) {
                    post_saved_form(state, form, press, "väntar på OBS …",
                                    versioned_save_path(form, "/api/obs/configure", read, press),
                                    obs_configure_body(url), apply_obs_reply);
                  });
}

}  // namespace

bool run_obs_and_record_command(ControlWindowState& state, std::int32_t id) {
  switch (id) {
    case kConfigureObsButton: configure_obs(state); break;
    case kSetSceneButton:
      obs_post(state, "/api/obs", obs_scene_body(trimmed_control_text(state, kObsSceneEdit)));
      break;
    case kFollowSceneButton: obs_post(state, "/api/obs", R"({"follow":true})"); break;
    case kUnfollowSceneButton: obs_post(state, "/api/obs", R"({"follow":false})"); break;
    case kObsScriptButton: open_page_in_browser(state, "/obs/zintrax.lua"); break;
    case kStartRecordingButton: record_post(state, "/api/record/start"); break;
    case kStopRecordingButton: record_post(state, "/api/record/stop"); break;
    default: return false;
  }
  return true;
}

}  // namespace zx::window
