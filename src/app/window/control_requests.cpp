#include "app/window/control_requests.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "app/window/control_client.h"
#include "app/window/reply_views.h"
#include "core/ascii.h"
#include "core/json/writer.h"
#include "core/unicode.h"

namespace zx::window {
namespace {

std::string trimmed(std::string_view text) { return std::string(trim_white_space(text)); }

void put_if_filled(nlohmann::json& object, const char* key, std::string_view text) {
  const std::string value = trimmed(text);
  if (!value.empty()) object[key] = value;
}

}  // namespace

std::string library_search_path(std::string_view query) {
  return "/api/library/search?q=" + percent_encode(query) + "&limit=5000";
}
std::string library_song_path(std::int64_t id) { return "/api/library/song?id=" + std::to_string(id); }
std::string song_path(std::int64_t id) { return "/api/songs/" + std::to_string(id); }
std::string media_search_path(std::string_view kind, std::string_view query) {
  return "/api/library/media?kind=" + percent_encode(kind) + "&q=" + percent_encode(query);
}
std::string media_item_path(std::string_view id) { return "/api/library/media?id=" + percent_encode(id); }
std::string bible_passage_path(std::string_view reference, std::string_view mode) {
  return "/api/bible?ref=" + percent_encode(reference) + "&mode=" + std::string(mode);
}
std::string bible_import_path(std::string_view name, std::string_view language, std::string_view copyright) {
  std::string query;
  for (const auto& [key, value] : {std::pair{"name", name}, std::pair{"lang", language}, std::pair{"copyright", copyright}}) {
    const std::string text = trimmed(value);
    if (text.empty()) continue;
    query += query.empty() ? "?" : "&";
    query += std::string(key) + "=" + percent_encode(text);
  }
  return "/api/bible/import" + query;
}
std::string title_path(std::string_view name) { return "/api/title?name=" + percent_encode(name); }
std::string clip_path(std::string_view start, std::string_view end) {
  return "/api/clip?start=" + percent_encode(start) + "&end=" + percent_encode(end);
}
std::string media_control_path(std::string_view action, std::optional<std::string_view> value) {
  std::string path = "/api/media/control?action=" + percent_encode(action);
  if (value) path += "&value=" + percent_encode(*value);
  return path;
}

std::string song_body(std::string_view title, std::string_view author, std::string_view ccli, std::string_view lyrics) {
  return json::write_json(nlohmann::json{{"author", author}, {"ccli", ccli}, {"lyrics", lyrics}, {"title", title}});
}

std::string mixer_gain_body(const MixerGainParts& parts) {
  nlohmann::json body = nlohmann::json::object();
  if (parts.voice) body["action"] = "voice";
  if (parts.channel) body["channel"] = *parts.channel;
  // The float is widened to the double of exactly the same value (0.7f is 0.699999988079071).
  if (parts.db) body["db"] = static_cast<double>(*parts.db);
  if (parts.host) body["host"] = *parts.host;
  if (parts.mixbus) body["mixbus"] = *parts.mixbus;
  return json::write_json(body);
}

std::string camera_cut_body(std::uint8_t camera) { return json::write_json(nlohmann::json{{"camera", camera}}); }

std::string hardware_body(std::string_view decklink_input, std::string_view sdi_output, std::string_view x32_audio) {
  return json::write_json(nlohmann::json{{"decklink_input", trimmed(decklink_input)},
                                         {"sdi_output", trimmed(sdi_output)},
                                         {"x32_audio", trimmed(x32_audio)}});
}

std::string room_notice_body(std::string_view room, std::string_view text, std::string_view child) {
  nlohmann::json body{{"room", ascii_lower(trim_white_space(room))}, {"text", text}};
  put_if_filled(body, "child", child);
  return json::write_json(body);
}

std::string theme_body(const ThemeFields& t) {
  return json::write_json(nlohmann::json{{"accent", t.accent},
                                         {"background", t.background},
                                         {"background_dim", t.background_dim},
                                         {"background_image_url", t.background_image_url},
                                         {"font", t.font},
                                         {"lines_per_slide", t.lines_per_slide},
                                         {"margin_x", t.margin_x},
                                         {"margin_y", t.margin_y},
                                         {"text", t.text},
                                         {"text_shadow", t.text_shadow},
                                         {"wrap_chars", t.wrap_chars}});
}

std::string text_body(std::string_view text) { return json::write_json(nlohmann::json{{"text", text}}); }

std::string transpose_body(std::int32_t delta) { return json::write_json(nlohmann::json{{"delta", delta}}); }

std::string bible_select_body(std::string_view ids) {
  nlohmann::json list = nlohmann::json::array();
  std::size_t start = 0;
  while (start <= ids.size()) {
    const auto comma = ids.find(',', start);
    const std::string piece = trimmed(ids.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (!piece.empty()) list.push_back(piece);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return json::write_json(nlohmann::json{{"ids", list}});
}

std::string json_object_body(const std::vector<std::pair<std::string, nlohmann::json>>& pairs) {
  nlohmann::json body = nlohmann::json::object();
  for (const auto& [key, value] : pairs) body[key] = value;
  return json::write_json(body);
}

std::string ndi_send_body(bool send, std::string_view name) {
  std::vector<std::pair<std::string, nlohmann::json>> pairs{{"send", send}};
  if (const std::string trimmed_name = trimmed(name); !trimmed_name.empty()) pairs.emplace_back("send_name", trimmed_name);
  return json_object_body(pairs);
}

std::string ndi_receive_body(std::string_view source) { return json_object_body({{"receive", trimmed(source)}}); }

std::string single_field_body(std::string_view key, std::string_view value) {
  return json_object_body({{std::string(key), std::string(value)}});
}

std::string translate_settings_body(std::string_view endpoint, std::string_view api_key, std::string_view whisper_key,
                                    std::string_view public_base) {
  nlohmann::json body = nlohmann::json::object();
  put_if_filled(body, "endpoint", endpoint);
  put_if_filled(body, "api_key", api_key);
  put_if_filled(body, "whisper_key", whisper_key);
  put_if_filled(body, "public_base", public_base);
  return json::write_json(body);
}

std::string ccli_settings_body(std::string_view license, std::string_view church, std::string_view report_url) {
  // Every field the form shows is sent: an emptied one as null, so what is cleared is cleared on
  // purpose and never by leaving a key out.
  nlohmann::json body = nlohmann::json::object();
  for (const auto& [key, text] : {std::pair{"license", license}, {"church", church}, {"report_url", report_url}}) {
    const auto trimmed = trim_white_space(text);
    body[key] = trimmed.empty() ? nlohmann::json(nullptr) : nlohmann::json(std::string(trimmed));
  }
  return json::write_json(body);
}

std::string obs_configure_body(std::string_view url) { return url.empty() ? "{}" : single_field_body("url", url); }

std::string obs_scene_body(std::string_view scene) { return single_field_body("scene", scene); }

std::string channel_name_body(std::int32_t channel, std::string_view name) {
  return json::write_json(nlohmann::json{{"channel", channel}, {"name", name}});
}

std::string caption_translation_body(std::string_view source_lang, std::string_view text) {
  return json::write_json(nlohmann::json{{"source_lang", source_lang}, {"text", text}});
}

std::string slides_translation_body(std::string_view source, std::string_view target) {
  return json::write_json(nlohmann::json{{"source", source}, {"target", target}});
}

std::string listen_body(std::int32_t seconds, std::string_view source_lang) {
  return json::write_json(nlohmann::json{{"seconds", seconds}, {"source_lang", source_lang}});
}

std::uint8_t byte_field_value(std::string_view text, std::uint8_t fallback) {
  const auto value = parse_int_text(text);
  if (!value) return fallback;
  return static_cast<std::uint8_t>(std::clamp(*value, 0, 255));
}

}  // namespace zx::window
