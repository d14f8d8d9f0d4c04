#include "app/window/tab_refresh.h"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "app/window/control_ids.h"
#include "app/window/control_requests.h"
#include "app/window/settings_forms.h"

namespace zx::window {
namespace {

Result<nlohmann::json, std::string> get(const ControlWindowState& state, std::string_view path) {
  return control_json(state.api, "GET", path);
}

}  // namespace

std::int64_t tenths(const nlohmann::json* number, std::int64_t fallback) {
  if (!number || !number->is_number()) return fallback;
  const double value = std::round(number->get<double>() * 10.0);  // halves away from zero
  if (std::isnan(value)) return 0;
  if (value >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (value <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

void apply_state_reply(ControlWindowState& state, const nlohmann::json& reply) {
  const auto view = format_state_view(reply);
  set_control_text(state, kServiceHeaderLabel, view.header);
  set_control_text(state, kMediaLineLabel, format_media_line(reply));
  set_control_text(state, kLiveText, view.live_text);
  state.preview_head = view.preview_head;
  state.preview_lines = view.preview_lines;
  show_preview(state);
  if (find_control(state, kRunningOrderList)) fill_list_box(state, kRunningOrderList, view.playlist);
}

void refresh_song_list(ControlWindowState& state) {
  auto reply = get(state, library_search_path(""));
  if (!reply) return;
  if (find_control(state, kSongList)) fill_list_box(state, kSongList, song_hit_lines(*reply));
}

namespace {

// The library tab's header from a "/api/library" reply; the song count as the status shows it.
std::string apply_library_header(const ControlWindowState& state, const nlohmann::json& reply) {
  auto count = json_u64(reply, "song_count");
  if (count == 0u) count.reset();
  set_control_text(state, kLibraryText, format_library_header(count, json_string_field(reply, "library_path")));
  return format_song_count(count);
}

}  // namespace

void refresh_library_header(ControlWindowState& state) {
  if (auto reply = get(state, "/api/library")) apply_library_header(state, *reply);
}

void refresh_library_tab(ControlWindowState& state) {
  auto reply = get(state, "/api/library");
  if (!reply) {
    set_control_text(state, kLibraryText, reply.error());
    set_refresh_status(state, reply.error());
  } else {
    set_refresh_status(state, apply_library_header(state, *reply));
  }
  refresh_song_list(state);
}

void apply_mixer_reply(ControlWindowState& state, const nlohmann::json& reply) {
  set_control_text(state, kMixerText, format_mixer_view(reply));
  if (!state.mixer_ready && trimmed_control_text(state, kMixerHostEdit).empty()) {
    set_control_text(state, kMixerHostEdit, json_string_field(reply, "host"));
  }
  state.mixer_ready = true;
  // The fader, the channel and its name follow the console, except while the operator holds the fader
  // or has chosen a gain not sent yet, and while the name is being edited. A reply without a gain
  // (no mixer, or one that has not answered) leaves the fader where it is, and it cannot be moved.
  if (find_control(state, kGainFader)) {
    const nlohmann::json* db = json_member(reply, "db");
    const std::int64_t minimum = tenths(json_member(reply, "min_db"), -120);
    const std::int64_t maximum = tenths(json_member(reply, "max_db"), 600);
    const bool known = db != nullptr && db->is_number() && minimum < maximum;
    enable_control(state, kGainFader, known);
    set_tool_tip(state, kGainFader, known ? "gain i tiondels dB" : "mixern har inte svarat: gain kan inte ändras");
    if (known && !state.chosen_gain && !slider_held(state, kGainFader)) {
      set_slider(state, kGainFader, minimum, maximum, tenths(db, 0));
    }
  }
  const auto channel = json_u64(reply, "channel");
  state.mixer_channel = channel && *channel <= 255 ? std::optional<std::uint8_t>(static_cast<std::uint8_t>(*channel))
                                                   : std::nullopt;
  // The channel too, and the name stored for it (a form of stored settings, read from the mixer's
  // overview), so that "Spara namn" names the channel shown.
  // While a channel's name is being edited, the channel it is for is held.
  const auto* name_form = settings_form_of_button(kSaveChannelNameButton);
  const bool name_edited = edit_in_use(state, kChannelNameEdit) || (name_form && form_being_edited(state, *name_form));
  if (channel && find_control(state, kChannelEdit) && !edit_in_use(state, kChannelEdit) && !name_edited) {
    set_control_text(state, kChannelEdit, json_field_text(reply, "channel"));
  }
  if (find_control(state, kChannelNameEdit) && !edit_in_use(state, kChannelNameEdit)) {
    if (auto names = get(state, "/api/mixer")) follow_tab_forms(state, kMixerTab, "/api/mixer", *names);
  }
}

void apply_ndi_reply(ControlWindowState& state, const nlohmann::json& reply) {
  set_control_text(state, kNdiText, format_ndi_view(reply));
  follow_tab_forms(state, kNdiTab, "/api/ndi", reply);
}

void apply_obs_reply(ControlWindowState& state, const nlohmann::json& reply) {
  set_control_text(state, kObsText, format_obs_tab_text(reply));
  follow_tab_forms(state, kObsTab, "/api/obs", reply);
}

void apply_stream_reply(ControlWindowState& state, const nlohmann::json& reply) {
  set_control_text(state, kStreamText, format_stream_tab_text(reply));
  mark_warning(state, kStreamText, !stream_warning(reply).empty());
}

void apply_hall_reply(ControlWindowState& state, const nlohmann::json& reply) {
  set_control_text(state, kHallText, format_hall_view(reply));
  const nlohmann::json* theme = json_member(reply, "theme");
  state.theme_background_url = theme ? json_string_field(*theme, "background_image_url") : std::string();
  follow_tab_forms(state, kHallTab, "/api/hall", reply);
}

void apply_translate_reply(ControlWindowState& state, const nlohmann::json& reply) {
  set_control_text(state, kTranslateText, format_translate_view(reply));
  follow_tab_forms(state, kTranslateTab, "/api/translate", reply);
}

void apply_ccli_reply(ControlWindowState& state, const nlohmann::json& reply) {
  set_control_text(state, kCcliText, format_ccli_view(reply));
  follow_tab_forms(state, kCcliTab, "/api/ccli", reply);
}

void refresh_current_tab(ControlWindowState& state) {
  // A reply that fails writes its error into the status label; other controls keep their texts.
  const auto with_reply = [&state](std::string_view path, auto apply) {
    auto reply = get(state, path);
    if (!reply) return set_refresh_status(state, reply.error());
    apply(*reply);
  };
  const auto view_into = [&state, &with_reply](std::string_view path, std::int32_t id, auto format) {
    with_reply(path, [&](const nlohmann::json& reply) { set_control_text(state, id, format(reply)); });
  };
  switch (state.current_tab) {
    case kServiceTab:
      return with_reply("/api/state", [&state](const nlohmann::json& snapshot) {
        apply_state_reply(state, snapshot);
        if (auto library = get(state, "/api/library")) {
          set_refresh_status(state, format_song_count(json_u64(*library, "song_count")));
        }
        refresh_song_list(state);
      });
    case kLibraryTab:
      return refresh_library_tab(state);
    case kBibleTab:
      return with_reply("/api/library", [&state](const nlohmann::json& reply) {
        set_control_text(state, kBibleListText, format_bible_list(reply));
        follow_tab_forms(state, kBibleTab, "/api/library", reply);
      });
    case kMixerTab:
      return with_reply("/api/mixer/gain", [&state](const nlohmann::json& reply) { apply_mixer_reply(state, reply); });
    case kStreamTab: {
      if (auto hardware = get(state, "/api/hardware")) follow_tab_forms(state, kStreamTab, "/api/hardware", *hardware);
      with_reply("/api/stream/status", [&state](const nlohmann::json& reply) { apply_stream_reply(state, reply); });
      if (auto program = get(state, "/api/program")) {
        set_control_text(state, kProgramText, format_program_view(*program));
      }
      return;
    }
    case kNdiTab:
      return with_reply("/api/ndi", [&state](const nlohmann::json& reply) { apply_ndi_reply(state, reply); });
    case kObsTab:
      return with_reply("/api/obs", [&state](const nlohmann::json& reply) { apply_obs_reply(state, reply); });
    case kRecordTab:
      return view_into("/api/record", kRecordText, format_record_view);
    case kTranslateTab:
      return with_reply("/api/translate", [&state](const nlohmann::json& reply) { apply_translate_reply(state, reply); });
    case kCcliTab:
      return with_reply("/api/ccli", [&state](const nlohmann::json& reply) { apply_ccli_reply(state, reply); });
    case kHallTab:
      return with_reply("/api/hall", [&state](const nlohmann::json& reply) { apply_hall_reply(state, reply); });
    case kBackupTab:
      if (trimmed_control_text(state, kBackupFileEdit).empty()) {
        set_control_text(state, kBackupFileEdit, (state.download_folder / "voved-backup.zinxbak").string());
      }
      return;
    default:
      return;
  }
}

}  // namespace zx::window
