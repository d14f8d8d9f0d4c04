/*
 * Builds the control window's request paths and JSON bodies as strings; it sends nothing and keeps
 * no state, so the functions can be called in any order. A path function joins a fixed route with
 * its arguments, and a body function tidies its arguments where that is wanted, puts them in a
 * small struct and hands it to json::write_record. The keys come from the json_record overload
 * whose tag names that struct. Text members are mostly views into the arguments or a named local,
 * so a struct is written out before its function returns and is not kept.
 */
#include "app/window/control_requests.h"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "app/window/control_client.h"
#include "app/window/reply_views.h"
#include "core/ascii.h"
#include "core/json/record.h"
#include "core/unicode.h"

namespace zx::window {
namespace {

// Makes an owned copy, for results that are stored or moved on. Where a view into the caller's
// text lives long enough, the functions below use trim_white_space directly.
std::string request_trimmed(std::string_view text) { return std::string(trim_white_space(text)); }

// The bodies the window sends, written only: keys written in byte order, texts borrowed from the
// caller's. A member the operator may leave empty is left out (defaulted_omitted) or sent as null
// (optional), as each route reads it.
struct SongBody {
  std::string_view author, ccli, lyrics, title;
};
auto json_record(json::Tag<SongBody>) {
  using B = SongBody;
  // A required member is written even when it is empty, so four empty texts still give all four
  // keys, each with "". A new member has to be placed by its key, not at the end.
  return json::sorted_record<B>(json::required("author", &B::author), json::required("ccli", &B::ccli),
                                json::required("lyrics", &B::lyrics), json::required("title", &B::title));
}

// The decibels as the 32-bit number they are, in its shortest form (0.7f is 0.7), read back as
// the same float.
struct MixerGainBody {
  std::optional<std::string_view> action;
  // Absence and zero are different here: an optional without a value drops its key, while channel
  // 0 goes out as "channel":0. That is why these are optionals and not numbers with a default.
  std::optional<std::uint8_t> channel;
  std::optional<float> db;
  std::optional<std::string_view> host;
  std::optional<std::uint8_t> mixbus;
};
auto json_record(json::Tag<MixerGainBody>) {
  using B = MixerGainBody;
  return json::sorted_record<B>(json::optional_omitted("action", &B::action),
                                json::optional_omitted("channel", &B::channel), json::optional_omitted("db", &B::db),
                                json::optional_omitted("host", &B::host), json::optional_omitted("mixbus", &B::mixbus));
}

struct CameraCutBody {
  std::uint8_t camera = 0;
};
auto json_record(json::Tag<CameraCutBody>) {
  return json::sorted_record<CameraCutBody>(json::required("camera", &CameraCutBody::camera));
}

struct HardwareBody {
  std::string_view decklink_input, sdi_output, x32_audio;
};
auto json_record(json::Tag<HardwareBody>) {
  using B = HardwareBody;
  // An empty device name is still sent, as "", because all three keys are required. The key is not
  // dropped as it would be with defaulted_omitted.
  return json::sorted_record<B>(json::required("decklink_input", &B::decklink_input),
                                json::required("sdi_output", &B::sdi_output),
                                json::required("x32_audio", &B::x32_audio));
}

struct RoomNoticeBody {
  std::string_view child, room, text;
};
auto json_record(json::Tag<RoomNoticeBody>) {
  using B = RoomNoticeBody;
  // An empty child drops its key, while room and text are written even when empty: three empty
  // arguments give {"room":"","text":""}.
  return json::sorted_record<B>(json::defaulted_omitted("child", &B::child), json::required("room", &B::room),
                                json::required("text", &B::text));
}

struct TextBody {
  std::string_view text;
};
auto json_record(json::Tag<TextBody>) { return json::sorted_record<TextBody>(json::required("text", &TextBody::text)); }

struct TransposeBody {
  std::int32_t delta = 0;
};
auto json_record(json::Tag<TransposeBody>) {
  return json::sorted_record<TransposeBody>(json::required("delta", &TransposeBody::delta));
}

struct BibleSelectBody {
  // These strings are owned, unlike the views in the other bodies, because the pieces are trimmed
  // copies made inside the loop of bible_select_body and have to outlast each turn of it.
  std::vector<std::string> ids;
};
auto json_record(json::Tag<BibleSelectBody>) {
  return json::sorted_record<BibleSelectBody>(json::required("ids", &BibleSelectBody::ids));
}

struct NdiSendBody {
  bool send = false;
  std::string_view send_name;
};
auto json_record(json::Tag<NdiSendBody>) {
  using B = NdiSendBody;
  // The flag is written for false as well as true; just the name can be missing. Switching off
  // with an empty name gives {"send":false}.
  return json::sorted_record<B>(json::required("send", &B::send), json::defaulted_omitted("send_name", &B::send_name));
}

struct NdiReceiveBody {
  std::string_view receive;
};
auto json_record(json::Tag<NdiReceiveBody>) {
  return json::sorted_record<NdiReceiveBody>(json::required("receive", &NdiReceiveBody::receive));
}

struct TranslateSettingsBody {
  std::string_view api_key, endpoint, public_base, whisper_key;
};
auto json_record(json::Tag<TranslateSettingsBody>) {
  using B = TranslateSettingsBody;
  // An empty setting drops its key, so four empty fields give {}. CcliSettingsBody treats the same
  // case differently and writes null.
  return json::sorted_record<B>(
      json::defaulted_omitted("api_key", &B::api_key), json::defaulted_omitted("endpoint", &B::endpoint),
      json::defaulted_omitted("public_base", &B::public_base), json::defaulted_omitted("whisper_key", &B::whisper_key));
}

struct CcliSettingsBody {
  std::optional<std::string_view> church, license, report_url;
};
auto json_record(json::Tag<CcliSettingsBody>) {
  using B = CcliSettingsBody;
  // This is optional and not optional_omitted: the key stays and a missing value becomes null.
  // Swapping the two would turn a cleared field into one that is not mentioned at all.
  return json::sorted_record<B>(json::optional("church", &B::church), json::optional("license", &B::license),
                                json::optional("report_url", &B::report_url));
}

struct ObsConfigureBody {
  std::string_view url;
};
auto json_record(json::Tag<ObsConfigureBody>) {
  return json::sorted_record<ObsConfigureBody>(json::defaulted_omitted("url", &ObsConfigureBody::url));
}

struct ObsSceneBody {
  std::string_view scene;
};
auto json_record(json::Tag<ObsSceneBody>) {
  return json::sorted_record<ObsSceneBody>(json::required("scene", &ObsSceneBody::scene));
}

struct ChannelNameBody {
  std::int32_t channel = 0;
  std::string_view name;
};
auto json_record(json::Tag<ChannelNameBody>) {
  using B = ChannelNameBody;
  return json::sorted_record<B>(json::required("channel", &B::channel), json::required("name", &B::name));
}

struct CaptionTranslationBody {
  std::string_view source_lang, text;
};
auto json_record(json::Tag<CaptionTranslationBody>) {
  using B = CaptionTranslationBody;
  return json::sorted_record<B>(json::required("source_lang", &B::source_lang), json::required("text", &B::text));
}

struct SlidesTranslationBody {
  std::string_view source, target;
};
auto json_record(json::Tag<SlidesTranslationBody>) {
  using B = SlidesTranslationBody;
  return json::sorted_record<B>(json::required("source", &B::source), json::required("target", &B::target));
}

struct ListenBody {
  std::int32_t seconds = 0;
  std::string_view source_lang;
};
auto json_record(json::Tag<ListenBody>) {
  using B = ListenBody;
  return json::sorted_record<B>(json::required("seconds", &B::seconds), json::required("source_lang", &B::source_lang));
}

// An emptied field: no value, written as null.
std::optional<std::string_view> filled_or_null(std::string_view text) {
  // Trimming comes before the empty test, so a field holding just spaces counts as emptied too.
  // The result is a view into text, which therefore has to outlive the body built from it.
  const auto filled = trim_white_space(text);
  if (filled.empty()) return std::nullopt;
  return filled;
}

}  // namespace

// ThemeFields is declared in the header and written as it is, with no private struct in between,
// so a member added there also needs its key here to be sent. Every key is required: a theme goes
// out whole, with its zeros and empty texts.
auto json_record(json::Tag<ThemeFields>) {
  using T = ThemeFields;
  return json::sorted_record<T>(
      json::required("accent", &T::accent), json::required("background", &T::background),
      json::required("background_dim", &T::background_dim),
      json::required("background_image_url", &T::background_image_url), json::required("font", &T::font),
      json::required("lines_per_slide", &T::lines_per_slide), json::required("margin_x", &T::margin_x),
      json::required("margin_y", &T::margin_y), json::required("text", &T::text),
      json::required("text_shadow", &T::text_shadow), json::required("wrap_chars", &T::wrap_chars));
}

// An empty query keeps its key and gives "q=" followed by the fixed limit.
std::string library_search_path(std::string_view query) {
  return "/api/library/search?q=" + percent_encode(query) + "&limit=5000";
}
std::string library_song_path(std::int64_t id, std::string_view mode) {
  return "/api/library/song?id=" + std::to_string(id) + "&mode=" + std::string(mode);
}
std::string song_path(std::int64_t id) { return "/api/songs/" + std::to_string(id); }
std::string media_search_path(std::string_view kind, std::string_view query) {
  return "/api/library/media?kind=" + percent_encode(kind) + "&q=" + percent_encode(query);
}
std::string media_item_path(std::string_view id) { return "/api/library/media?id=" + percent_encode(id); }
// The reference is encoded as typed, without trimming, so " Joh 3:16" starts with %20. The mode is
// joined on as it stands and is expected to be a plain word such as live.
std::string bible_passage_path(std::string_view reference, std::string_view mode) {
  return "/api/bible?ref=" + percent_encode(reference) + "&mode=" + std::string(mode);
}
std::string bible_import_path(std::string_view name, std::string_view language, std::string_view copyright) {
  std::string query;
  for (const auto& [key, value] : {std::pair{"name", name}, std::pair{"lang", language}, std::pair{"copyright", copyright}}) {
    const std::string text = request_trimmed(value);
    if (text.empty()) continue;
    // The separator depends on what has been written so far, not on the field's position. With a
    // blank name, the language still gets the "?" that opens the query.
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
  // A missing value leaves the parameter out, whereas a value that is present but empty gives
  // "&value=".
  if (value) path += "&value=" + percent_encode(*value);
  return path;
}

std::string song_body(std::string_view title, std::string_view author, std::string_view ccli, std::string_view lyrics) {
  // The arguments come title first but the struct is in key order. Since all four are string
  // views, the compiler would not notice a swap; the named initialisers keep each text with its
  // key.
  return json::write_record(SongBody{.author = author, .ccli = ccli, .lyrics = lyrics, .title = title});
}

std::string mixer_gain_body(const MixerGainParts& parts) {
  return json::write_record(
      MixerGainBody{.action = parts.voice ? std::optional<std::string_view>("voice") : std::nullopt,
                    .channel = parts.channel,
                    .db = parts.db,
                    .host = parts.host,
                    .mixbus = parts.mixbus});
}

std::string camera_cut_body(std::uint8_t camera) { return json::write_record(CameraCutBody{camera}); }

std::string hardware_body(std::string_view decklink_input, std::string_view sdi_output, std::string_view x32_audio) {
  return json::write_record(HardwareBody{.decklink_input = trim_white_space(decklink_input),
                                         .sdi_output = trim_white_space(sdi_output),
                                         .x32_audio = trim_white_space(x32_audio)});
}

std::string room_notice_body(std::string_view room, std::string_view text, std::string_view child) {
  // The lowered room needs a named local because the struct holds just a view of it. Lowering
  // touches ASCII letters alone: "  FoAJE " becomes "foaje" but "Ö" stays "Ö". The notice text
  // itself is neither trimmed nor lowered.
  const std::string lower_room = ascii_lower(trim_white_space(room));
  return json::write_record(RoomNoticeBody{.child = trim_white_space(child), .room = lower_room, .text = text});
}

std::string theme_body(const ThemeFields& theme) { return json::write_record(theme); }

std::string text_body(std::string_view text) { return json::write_record(TextBody{text}); }

std::string transpose_body(std::int32_t delta) { return json::write_record(TransposeBody{delta}); }

// Splits a comma-separated list, trims each piece and drops the empty ones. Order and duplicates
// are kept. An empty or blank list gives {"ids":[]}, not a missing key.
std::string bible_select_body(std::string_view ids) {
  BibleSelectBody body;
  std::size_t start = 0;
  // For " sv , ,en,, " the commas stand at 4, 6, 9 and 10, so the pieces are " sv ", " ", "en", ""
  // and " ", and the ids are sv and en. After a final comma start may equal the size; substr
  // accepts that and returns an empty piece.
  while (start <= ids.size()) {
    const auto comma = ids.find(',', start);
    std::string piece =
        request_trimmed(ids.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (!piece.empty()) body.ids.push_back(std::move(piece));
    // The last piece has no comma after it, so the loop must end here. Going on would compute the
    // next start from npos, which wraps to 0 and would read the list again from the beginning.
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return json::write_record(body);
}

std::string ndi_send_body(bool send, std::string_view name) {
  return json::write_record(NdiSendBody{.send = send, .send_name = trim_white_space(name)});
}

std::string ndi_receive_body(std::string_view source) {
  return json::write_record(NdiReceiveBody{trim_white_space(source)});
}

std::string single_field_body(std::string_view key, std::string_view value) {
  // The key is known only at run time, so a one-entry map takes the place of a struct with a fixed
  // record. The value keeps its outer spaces: " hdr10 " is sent with them.
  return json::write_record(std::map<std::string, std::string_view>{{std::string(key), value}});
}

std::string translate_settings_body(std::string_view endpoint, std::string_view api_key, std::string_view whisper_key,
                                    std::string_view public_base) {
  return json::write_record(TranslateSettingsBody{.api_key = trim_white_space(api_key),
                                                  .endpoint = trim_white_space(endpoint),
                                                  .public_base = trim_white_space(public_base),
                                                  .whisper_key = trim_white_space(whisper_key)});
}

std::string ccli_settings_body(std::string_view license, std::string_view church, std::string_view report_url) {
  // Every field the form shows is sent: an emptied one as null, so what is cleared is cleared on
  // purpose and never by leaving a key out.
  return json::write_record(CcliSettingsBody{
      .church = filled_or_null(church), .license = filled_or_null(license), .report_url = filled_or_null(report_url)});
}

// The url is passed on untrimmed, so the key is dropped for a truly empty text, not for one made
// of spaces.
std::string obs_configure_body(std::string_view url) { return json::write_record(ObsConfigureBody{url}); }

std::string obs_scene_body(std::string_view scene) { return json::write_record(ObsSceneBody{scene}); }

std::string channel_name_body(std::int32_t channel, std::string_view name) {
  return json::write_record(ChannelNameBody{.channel = channel, .name = name});
}

std::string caption_translation_body(std::string_view source_lang, std::string_view text) {
  return json::write_record(CaptionTranslationBody{.source_lang = source_lang, .text = text});
}

std::string slides_translation_body(std::string_view source, std::string_view target) {
  return json::write_record(SlidesTranslationBody{.source = source, .target = target});
}

std::string listen_body(std::int32_t seconds, std::string_view source_lang) {
  return json::write_record(ListenBody{.seconds = seconds, .source_lang = source_lang});
}

std::uint8_t byte_field_value(std::string_view text, std::uint8_t fallback) {
  const auto value = parse_int_text(text);
  if (!value) return fallback;
  // The clamp has to come before the narrowing cast. 300 becomes 255 and -4 becomes 0; a bare cast
  // would wrap them to 44 and 252. The fallback is for text that does not parse, not for numbers
  // out of range.
  return static_cast<std::uint8_t>(std::clamp(*value, 0, 255));
}

}  // namespace zx::window
