#pragma once
// The paths and JSON bodies the control window sends. Query values from the operator's texts are
// percent-encoded; bodies are compact objects with their keys in ascending byte order.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zx::window {

std::string library_search_path(std::string_view query);
// "add" puts the song last in the running order and shows nothing new (the window's "Lägg till i
// gudstjänsten", as the page's); "live" shows it.
std::string library_song_path(std::int64_t id, std::string_view mode);
std::string song_path(std::int64_t id);
std::string media_search_path(std::string_view kind, std::string_view query);
std::string media_item_path(std::string_view id);
std::string bible_passage_path(std::string_view reference, std::string_view mode);
std::string bible_import_path(std::string_view name, std::string_view language, std::string_view copyright);
std::string title_path(std::string_view name);
std::string clip_path(std::string_view start, std::string_view end);
std::string media_control_path(std::string_view action, std::optional<std::string_view> value = std::nullopt);

std::string song_body(std::string_view title, std::string_view author, std::string_view ccli, std::string_view lyrics);
// Each part that is present adds its key: mixer_gain_body({.host = "off"}) is {"host":"off"}.
struct MixerGainParts {
  std::optional<std::uint8_t> channel{};
  std::optional<float> db{};
  std::optional<std::string> host{};
  bool voice = false;
  std::optional<std::uint8_t> mixbus{};
};
std::string mixer_gain_body(const MixerGainParts& parts);
std::string camera_cut_body(std::uint8_t camera);
std::string hardware_body(std::string_view decklink_input, std::string_view sdi_output, std::string_view x32_audio);
std::string room_notice_body(std::string_view room, std::string_view text, std::string_view child);
struct ThemeFields {
  std::string background, text, accent, font, background_image_url;
  std::uint8_t background_dim = 45, margin_x = 8, margin_y = 6, text_shadow = 18, lines_per_slide = 0, wrap_chars = 0;
};
std::string theme_body(const ThemeFields& theme);
std::string text_body(std::string_view text);
std::string transpose_body(std::int32_t delta);
std::string bible_select_body(std::string_view ids);
std::string ndi_send_body(bool send, std::string_view name);
std::string ndi_receive_body(std::string_view source);
// One member whose key a settings form's row names: {"<key>":"<value as typed>"}.
std::string single_field_body(std::string_view key, std::string_view value);
std::string translate_settings_body(std::string_view endpoint, std::string_view api_key, std::string_view whisper_key,
                                    std::string_view public_base);
std::string ccli_settings_body(std::string_view license, std::string_view church, std::string_view report_url);
// Empty: {} (the server's standard address for the lower third).
std::string obs_configure_body(std::string_view url);
std::string obs_scene_body(std::string_view scene);
std::string channel_name_body(std::int32_t channel, std::string_view name);
std::string caption_translation_body(std::string_view source_lang, std::string_view text);
std::string slides_translation_body(std::string_view source, std::string_view target);
std::string listen_body(std::int32_t seconds, std::string_view source_lang);

// A theme number edit: the trimmed text as a signed 32-bit integer clamped to 0..255, else the fallback.
std::uint8_t byte_field_value(std::string_view text, std::uint8_t fallback);

}  // namespace zx::window
