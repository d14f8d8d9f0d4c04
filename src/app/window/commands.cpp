#include "app/window/commands.h"

#include <map>
#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/window/control_requests.h"
#include "app/window/tab_refresh.h"
#include "core/json/writer.h"
#include "core/thread.h"
#include "core/unicode.h"
#include "core/utf8.h"

namespace zx::window {

using namespace std::string_literals;

void post_result_ready(QWidget* window);

namespace {

using Outcome = Result<nlohmann::json, std::string>;

Outcome post(const ControlWindowState& state, std::string_view path, std::string_view body = "{}") {
  return control_json(state.api, "POST", path, body);
}

// Pattern 1: the reply is the state snapshot.
void state_reply(ControlWindowState& state, const Outcome& outcome) {
  if (show_api_result(state, outcome)) apply_state_reply(state, *outcome);
}

// Pattern 2: the reply formatted into one text control.
template <class Format>
void view_reply(ControlWindowState& state, const Outcome& outcome, std::int32_t id, Format format) {
  if (show_api_result(state, outcome)) set_control_text(state, id, format(*outcome));
}

// Pattern 3: a fixed text on success, the error otherwise.
void own_message(ControlWindowState& state, const Outcome& outcome, std::string_view success) {
  set_status(state, outcome ? std::string(success) : outcome.error());
}

void show_stream_result(ControlWindowState& state, const Outcome& outcome) {
  view_reply(state, outcome, 110, format_stream_tab_text);
}
void show_program_result(ControlWindowState& state, const Outcome& outcome) {
  view_reply(state, outcome, 120, format_program_view);
}
void show_ndi_result(ControlWindowState& state, const Outcome& outcome) {
  view_reply(state, outcome, 130, format_ndi_view);
}
void show_obs_result(ControlWindowState& state, const Outcome& outcome) {
  view_reply(state, outcome, 150, format_obs_tab_text);
}
void show_record_result(ControlWindowState& state, const Outcome& outcome) {
  view_reply(state, outcome, 160, format_record_view);
}

// The file step: an existing file named by the edit, else the dialog; then its bytes.
std::optional<std::string> file_step(ControlWindowState& state, std::int32_t edit, const std::string& title,
                                     const std::string& filter) {
  if (!choose_file(state, edit, title, filter)) return std::nullopt;
  return read_file_from_control(state, edit);
}

// Uploads of the library and bible tabs: file step, then the name check, then the upload.
std::optional<std::pair<std::string, std::string>> named_file_step(ControlWindowState& state, std::int32_t edit,
                                                                   const std::string& title, const std::string& filter,
                                                                   std::string_view name_missing) {
  if (!choose_file(state, edit, title, filter)) return std::nullopt;
  auto name = upload_name(trimmed_control_text(state, edit));
  if (!name) {
    set_status(state, name_missing);
    return std::nullopt;
  }
  auto bytes = read_file_from_control(state, edit);
  if (!bytes) return std::nullopt;
  return std::pair{std::move(*name), std::move(*bytes)};
}

std::optional<std::uint8_t> byte_number(const ControlWindowState& state, std::int32_t id) {
  const auto value = parse_int_text(get_control_text(state, id));
  if (!value || *value < 0 || *value > 255) return std::nullopt;
  return static_cast<std::uint8_t>(*value);
}

void mixer_command(ControlWindowState& state, const MixerGainParts& parts, std::optional<std::string> edit_after = {}) {
  const auto outcome = post(state, "/api/mixer/gain", mixer_gain_body(parts));
  if (!show_api_result(state, outcome)) return;
  if (edit_after) set_control_text(state, 90, *edit_after);
  apply_mixer_reply(state, *outcome);
}

void bible_passage(ControlWindowState& state, std::string_view mode) {
  const std::string reference = get_control_text(state, 70);
  if (trim_white_space(reference).empty()) return set_status(state, "skriv ett bibelställe, till exempel Joh 3:16");
  state_reply(state, post(state, bible_passage_path(reference, mode)));
}

void transpose_chords(ControlWindowState& state, std::int32_t step) {
  view_reply(state, post(state, "/api/transpose", transpose_body(step)), 200, format_hall_view);
}

// The background result slot: one pair (text for 170, text for the status label), and the window
// it is posted to, behind one mutex.
struct ResultSlot {
  std::mutex mutex;
  std::optional<std::pair<std::string, std::string>> result;
  QWidget* window = nullptr;
};
ResultSlot& result_slot() {
  static ResultSlot slot;
  return slot;
}

template <class Format>
void start_background(ControlWindowState& state, std::string_view waiting, std::string path, std::string body,
                      Format format, std::string success, std::string thread_name) {
  set_status(state, waiting);
  state.request_running = true;
  auto started = spawn_named(std::move(thread_name), [api = state.api, path = std::move(path),
                                                      body = std::move(body), format,
                                                      success = std::move(success)] {
    auto outcome = control_json(api, "POST", path, body);
    auto pair = outcome ? std::pair{format(*outcome), success} : std::pair{outcome.error(), outcome.error()};
    auto& slot = result_slot();
    std::lock_guard lock(slot.mutex);
    slot.result = std::move(pair);
    if (slot.window) post_result_ready(slot.window);
  });
  if (!started) {
    state.request_running = false;
    set_status(state, display_text(started.error()));
  }
}

}  // namespace

std::optional<std::string> upload_name(std::string_view path) {
  const auto slash = path.find_last_of('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (last.empty() || last == "." || last == ".." || !is_valid_utf8(last)) return std::nullopt;
  return std::string(last);
}

void register_result_window(QWidget* window) {
  auto& slot = result_slot();
  std::lock_guard lock(slot.mutex);
  slot.window = window;
}

void start_translate_slides(ControlWindowState& state, std::string body) {
  start_background(state, "översätter slides …", "/api/translate/slides", std::move(body), format_slides_result,
                   "slides visas på projektorn", "översätt slides");
}

void start_translate_listen(ControlWindowState& state, std::string body) {
  start_background(state, "lyssnar 6 sekunder …", "/api/translate/listen", std::move(body), format_listen_result,
                   "talet visas på projektorn", "lyssna");
}

void show_background_result(ControlWindowState& state) {
  state.request_running = false;
  std::optional<std::pair<std::string, std::string>> result;
  {
    auto& slot = result_slot();
    std::lock_guard lock(slot.mutex);
    result.swap(slot.result);
  }
  if (!result) return;
  set_control_text(state, 170, result->first);
  set_control_text(state, 2, result->second);
}

void send_media_command(ControlWindowState& state, std::string_view action, std::optional<std::string_view> value) {
  state_reply(state, post(state, media_control_path(action, value)));
}

void goto_selected_row(ControlWindowState& state) {
  const auto value = selected_item_value(state, 16);
  if (!value) return set_status(state, "välj en rad");
  state_reply(state, post(state, "/api/goto?n=" + std::to_string(*value)));
}

void save_channel_name(ControlWindowState& state) {
  const std::string channel = trimmed_control_text(state, 93);
  const std::string name = trimmed_control_text(state, 95);
  auto mixer = control_json(state.api, "GET", "/api/mixer");
  if (!mixer) return set_status(state, "kunde inte läsa mixern");
  const std::uint64_t count = json_u64(*mixer, "count").value_or(16);
  nlohmann::json names = nlohmann::json::object();
  if (const auto* channels = json_member(*mixer, "channels"); channels && channels->is_array()) {
    for (const auto& entry : *channels) {
      const auto number = json_u64(entry, "n");
      const auto* entry_name = json_member(entry, "name");
      if (!number || !entry_name || !entry_name->is_string()) continue;
      const auto trimmed_name = trim_white_space(entry_name->get_ref<const std::string&>());
      if (!trimmed_name.empty()) names[std::to_string(*number)] = std::string(trimmed_name);
    }
  }
  if (!name.empty()) names[channel] = name;
  own_message(state, post(state, "/api/mixer/settings", json::write_json(nlohmann::json{{"count", count}, {"names", names}})),
              "kanalnamnet sparat");
}

void on_command(ControlWindowState& state, std::int32_t id) {
  if (id - 3 < 0 || id - 3 > 310) return;
  switch (id) {
    // Every tab and "Gudstjänst".
    case 3: return refresh_current_tab(state);
    case 10: return state_reply(state, post(state, "/api/prev"));
    case 11: return state_reply(state, post(state, "/api/next"));
    case 12: return state_reply(state, post(state, "/api/blank"));
    case 13: return state_reply(state, post(state, "/api/live"));
    case 14: return state_reply(state, post(state, "/api/remove"));
    case 18: return open_page_in_browser(state, "/projector");
    case 19: return open_page_in_browser(state, "/stage");
    case 20: return open_page_in_browser(state, "/tv");
    case 21: return open_page_in_browser(state, "/camera");
    case 23: return state_reply(state, post(state, title_path(get_control_text(state, 22))));
    case 26: return state_reply(state, post(state, clip_path(get_control_text(state, 24), get_control_text(state, 25))));
    case 28: return save_download(state, "/api/package", "gudstjanst.zinxz");
    case 29: {
      auto bytes = file_step(state, 27, "Öppna gudstjänstpaket", "Paket\0*.zinxz;*.zip\0Alla filer\0*.*\0"s);
      if (!bytes) return;
      return state_reply(state, control_upload(state.api, "/api/package", "paket.zinxz", *bytes));
    }
    case 30: return goto_selected_row(state);
    case 300: return send_media_command(state, "seek", "-10");
    case 301: return send_media_command(state, "toggle");
    case 302: return send_media_command(state, "stop");
    case 303: return send_media_command(state, "seek", "10");
    case 304: return send_media_command(state, "loop");
    case 305: return send_media_command(state, "rate", "0.5");
    case 306: return send_media_command(state, "rate", "1");
    case 307: return send_media_command(state, "rate", "1.5");
    case 308: return send_media_command(state, "rate", "2");
    case 311: {
      auto bytes = file_step(state, 310, "Välj undertext", "Undertext\0*.srt;*.vtt\0Alla filer\0*.*\0"s);
      if (!bytes) return;
      const auto name = upload_name(trimmed_control_text(state, 310)).value_or("undertext.srt");
      return state_reply(state, control_upload(state.api, "/api/media/subtitle", name, *bytes));
    }
    case 312: return send_media_command(state, "subtitles");
    case 313: return state_reply(state, post(state, "/api/media/subtitle/remove"));

    // "Bibliotek".
    case 41: {
      const auto outcome = control_json(state.api, "GET", library_search_path(get_control_text(state, 40)));
      if (!show_api_result(state, outcome)) return;
      fill_list_box(state, 42, song_hit_lines(*outcome));
      const auto* hits = json_member(*outcome, "hits");
      const std::size_t count = hits && hits->is_array() ? hits->size() : 0;
      return set_status(state, std::to_string(count) + " sånger");
    }
    case 43: {
      const auto song = selected_item_value(state, 42);
      if (!song) return set_status(state, "välj en sång");
      return state_reply(state, post(state, library_song_path(*song)));
    }
    case 44: {
      const auto song = selected_item_value(state, 42);
      if (!song) return set_status(state, "välj en sång");
      const auto outcome = control_json(state.api, "GET", song_path(*song));
      if (!show_api_result(state, outcome)) return;
      state.editing_song_id = *song;
      set_control_text(state, 45, json_string_field(*outcome, "title"));
      set_control_text(state, 46, json_string_field(*outcome, "author"));
      set_control_text(state, 47, json_string_field(*outcome, "ccli"));
      return set_control_text(state, 48, song_editor_text(*outcome));
    }
    case 49: {
      const std::string body = song_body(get_control_text(state, 45), get_control_text(state, 46),
                                         get_control_text(state, 47), get_control_text(state, 48));
      const auto outcome = state.editing_song_id < 1 ? post(state, "/api/songs", body)
                                                     : control_json(state.api, "PUT", song_path(state.editing_song_id), body);
      if (!show_api_result(state, outcome)) return;
      if (const auto saved = json_i64(*outcome, "id")) state.editing_song_id = *saved;
      return set_status(state, "sången sparad");
    }
    case 50:
      state.editing_song_id = 0;
      for (const std::int32_t edit : {45, 46, 47, 48}) set_control_text(state, edit, "");
      return set_status(state, "ny sång");
    case 53: {
      const auto outcome =
          control_json(state.api, "GET", media_search_path(get_control_text(state, 51), get_control_text(state, 52)));
      if (!show_api_result(state, outcome)) return;
      std::vector<ListLine> lines;
      state.media_ids.clear();
      for (auto& [media_id, text] : media_hit_lines(*outcome)) {
        state.media_ids.push_back(std::move(media_id));
        lines.push_back({std::move(text), 0});
      }
      return fill_list_box(state, 54, lines);
    }
    case 55: {
      const auto row = selected_row(state, 54);
      if (!row || static_cast<std::size_t>(*row) >= state.media_ids.size()) return set_status(state, "välj media");
      return state_reply(state, post(state, media_item_path(state.media_ids[static_cast<std::size_t>(*row)])));
    }
    case 57: {
      auto file = named_file_step(state, 56, "Lägg in fil", "Alla filer\0*.*\0"s, "ange en filsökväg");
      if (!file) return;
      return own_message(state, control_upload(state.api, "/api/library/file", file->first, file->second),
                         "filen ligger i biblioteket");
    }
    case 59: {
      auto file = named_file_step(state, 58, "Importera Zintra",
                                  "Zintra\0*.sqlite;*.zip\0Alla filer\0*.*\0"s,
                                  "ange sökväg till Zintra-backup eller songs.sqlite");
      if (!file) return;
      const auto outcome = control_upload(state.api, "/api/library/zintra", file->first, file->second);
      if (!outcome) return set_status(state, outcome.error());
      set_control_text(state, 74, format_bible_list(*outcome));
      return refresh_library_tab(state);
    }

    // "Bibel".
    case 71: return bible_passage(state, "add");
    case 225: return bible_passage(state, "live");
    case 73:
      return view_reply(state, post(state, "/api/bible/select", bible_select_body(get_control_text(state, 72))), 74,
                        format_bible_list);
    case 81: {
      auto file = named_file_step(state, 75, "Importera bibel",
                                  "Bibel\0*.json;*.xml;*.sqlite;*.db\0Alla filer\0*.*\0"s,
                                  "ange sökväg till bibel-filen");
      if (!file) return;
      const std::string path =
          bible_import_path(get_control_text(state, 76), get_control_text(state, 78), get_control_text(state, 79));
      const auto outcome = control_upload(state.api, path, file->first, file->second);
      if (!outcome) return set_status(state, outcome.error());
      set_control_text(state, 74, format_bible_list(*outcome));
      const auto* imported = json_member(*outcome, "imported");
      const auto* name = imported ? json_member(*imported, "name") : nullptr;
      return set_status(state, (name && name->is_string() ? name->get<std::string>() : "bibeln") + " är importerad");
    }
    case 226: return state_reply(state, post(state, "/api/bible/step?dir=prev"));
    case 227: return state_reply(state, post(state, "/api/bible/step?dir=next"));
    case 228: return state_reply(state, post(state, "/api/bible/step?dir=chapter"));
    case 234: return open_page_in_browser(state, "/control");

    // "Mixer".
    case 91: {
      const std::string host = trimmed_control_text(state, 90);
      if (host.empty()) return set_status(state, "skriv mixerns IP eller demo");
      return mixer_command(state, {.host = host});
    }
    case 92: return mixer_command(state, {.host = "off"}, "");
    case 184: return mixer_command(state, {.host = "demo"}, "demo");
    case 94: {
      const auto channel = byte_number(state, 93);
      if (!channel) return set_status(state, "kanal ska vara ett tal");
      return mixer_command(state, {.channel = channel});
    }
    case 96: return save_channel_name(state);
    case 98: {
      const auto position = slider_position(state, 97);
      return mixer_command(state, {.db = static_cast<float>(position.value_or(0)) / 10.0f});
    }
    case 100: return mixer_command(state, {.voice = true, .mixbus = byte_number(state, 99)});

    // "Sändning".
    case 111: return show_stream_result(state, post(state, "/api/stream/start"));
    case 112: return show_stream_result(state, post(state, "/api/stream/stop"));
    case 113: return show_stream_result(state, post(state, "/api/stream/cut", camera_cut_body(1)));
    case 114: return show_stream_result(state, post(state, "/api/stream/cut", camera_cut_body(2)));
    case 115: return show_stream_result(state, post(state, "/api/stream/cut", camera_cut_body(3)));
    case 119:
      return own_message(state,
                         post(state, "/api/rooms/notices",
                              room_notice_body(get_control_text(state, 116), get_control_text(state, 117),
                                               get_control_text(state, 118))),
                         "rumsmeddelandet skickat");
    case 121: return show_program_result(state, post(state, "/api/program", R"({"action":"start"})"));
    case 122: return show_program_result(state, post(state, "/api/program", R"({"action":"stop"})"));
    case 183: {
      const auto outcome = post(state, "/api/hardware",
                                hardware_body(get_control_text(state, 180), get_control_text(state, 181),
                                              get_control_text(state, 182)));
      if (!outcome) return set_status(state, outcome.error());
      set_status(state, "DeckLink, X32-ljud och NDI är kopplade");
      return show_stream_result(state, control_json(state.api, "GET", "/api/stream/status"));
    }

    // "NDI".
    case 132: return show_ndi_result(state, post(state, "/api/ndi", ndi_send_body(true, get_control_text(state, 131))));
    case 133: return show_ndi_result(state, post(state, "/api/ndi", ndi_send_body(false, "")));
    case 135: return show_ndi_result(state, post(state, "/api/ndi", ndi_receive_body(get_control_text(state, 134))));
    case 136: return show_ndi_result(state, post(state, "/api/ndi", R"({"disconnect":true})"));
    case 138: return show_ndi_result(state, post(state, "/api/ndi", single_field_body("hdr", get_control_text(state, 137))));
    case 140:
      return show_ndi_result(state, post(state, "/api/ndi", single_field_body("layout", get_control_text(state, 139))));
    case 141: return show_ndi_result(state, post(state, "/api/ndi", R"({"wan":true})"));
    case 142: return show_ndi_result(state, post(state, "/api/ndi", R"({"wan":false})"));
    case 144:
      return show_ndi_result(state,
                             post(state, "/api/ndi", single_field_body("extra_ips", get_control_text(state, 143))));

    // "OBS".
    case 152: {
      const std::string url = trimmed_control_text(state, 151);
      return show_obs_result(state, post(state, "/api/obs/configure", url.empty() ? "{}" : single_field_body("url", url)));
    }
    case 154:
      return show_obs_result(state, post(state, "/api/obs", single_field_body("scene", trimmed_control_text(state, 153))));
    case 155: return show_obs_result(state, post(state, "/api/obs", R"({"follow":true})"));
    case 156: return show_obs_result(state, post(state, "/api/obs", R"({"follow":false})"));
    case 235: return open_page_in_browser(state, "/obs/zintrax.lua");

    // "Inspelning".
    case 161: return show_record_result(state, post(state, "/api/record/start"));
    case 162: return show_record_result(state, post(state, "/api/record/stop"));

    // "Översättning".
    case 175: {
      const auto outcome = post(state, "/api/translate/settings",
                                translate_settings_body(get_control_text(state, 171), get_control_text(state, 172),
                                                        get_control_text(state, 173), get_control_text(state, 174)));
      if (!show_api_result(state, outcome)) return;
      set_control_text(state, 170, format_translate_view(*outcome));
      set_control_text(state, 172, "");
      return set_control_text(state, 173, "");
    }
    case 178: {
      const auto outcome =
          post(state, "/api/translate/caption",
               json::write_json(nlohmann::json{{"source_lang", trimmed_control_text(state, 176)},
                                               {"text", get_control_text(state, 177)}}));
      if (!outcome) return set_status(state, outcome.error());
      set_control_text(state, 170, format_listen_result(*outcome));
      set_control_text(state, 177, "");
      return set_status(state, "raden visas på projektorn");
    }
    case 180:
      return start_translate_slides(state, json::write_json(nlohmann::json{
                                               {"source", trimmed_control_text(state, 176)},
                                               {"target", trimmed_control_text(state, 179)}}));
    case 181:
      return start_translate_listen(state, json::write_json(nlohmann::json{
                                               {"seconds", 6}, {"source_lang", trimmed_control_text(state, 176)}}));

    // "CCLI".
    case 194: {
      const std::string body = ccli_settings_body(get_control_text(state, 191), get_control_text(state, 192),
                                                  get_control_text(state, 193));
      if (body == "{}") return set_status(state, "fyll i licens, kyrka eller rapport-URL");
      return view_reply(state, post(state, "/api/ccli/settings", body), 190, format_ccli_view);
    }
    case 195: return save_download(state, "/api/ccli/report.csv", "ccli-rapport.csv");
    case 196: {
      const auto outcome = post(state, "/api/ccli/submit");
      if (!outcome) return set_status(state, outcome.error());
      const auto* message = json_member(*outcome, "message");
      return set_status(state, message && message->is_string() ? message->get<std::string>() : std::string("skickad"));
    }
    case 197:
      // A failure to start the browser is not reported here.
      (void)state.open_target(std::string(kCcliReportingUrl));
      return;

    // "Sal".
    case 211: {
      ThemeFields theme;
      theme.background = trimmed_control_text(state, 201);
      theme.text = trimmed_control_text(state, 202);
      theme.accent = trimmed_control_text(state, 203);
      theme.font = trimmed_control_text(state, 204);
      theme.background_image_url = state.theme_background_url;
      theme.background_dim = byte_field_value(get_control_text(state, 205), 45);
      theme.margin_x = byte_field_value(get_control_text(state, 206), 8);
      theme.margin_y = byte_field_value(get_control_text(state, 207), 6);
      theme.text_shadow = byte_field_value(get_control_text(state, 208), 18);
      theme.lines_per_slide = byte_field_value(get_control_text(state, 209), 0);
      theme.wrap_chars = byte_field_value(get_control_text(state, 210), 0);
      const auto outcome = post(state, "/api/theme", theme_body(theme));
      if (!show_api_result(state, outcome)) return;
      state.theme_ready = false;
      return apply_hall_reply(state, *outcome);
    }
    case 213:
      return view_reply(state, post(state, "/api/alert", text_body(trimmed_control_text(state, 212))), 200,
                        format_hall_view);
    case 214: return transpose_chords(state, 1);
    case 215: return transpose_chords(state, -1);

    // "Backup".
    case 222: {
      const auto target = backup_target_path(state);
      auto download = control_download(state.api, "/api/backup");
      if (!download) return set_status(state, download.error());
      if (auto failed = write_download(target, download->bytes)) return set_status(state, *failed);
      return set_status(state, "sparade " + target.string());
    }
    case 223: {
      auto bytes = file_step(state, 221, "Återställ backup", "Backup\0*.zinxbak\0Alla filer\0*.*\0"s);
      if (!bytes) return;
      return own_message(state, control_upload(state.api, "/api/backup", "backup.zinxbak", *bytes),
                         "backupen återställd");
    }
    default:
      return;
  }
}

}  // namespace zx::window
