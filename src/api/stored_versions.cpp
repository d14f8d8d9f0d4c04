/*
 * Gives the fields of a setting versions when the setting is read, and refuses a save that names a
 * version which no longer holds. The tables tie the path a setting is read at to its fields and to
 * the paths it is saved at. with_versions puts the versions into a JSON reply, and a form sends
 * back those it read in the query's `version`. run_versioned_save then reads the setting anew and
 * compares: a stale save is answered 409 with the values held now, otherwise the save runs and its
 * reply can carry new versions. One mutex per setting covers the comparison and the write
 * together.
 */
#include "api/stored_versions.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <mutex>

#include "api/request_reading.h"
#include "core/ascii.h"
#include "core/json/reader.h"
#include "core/json/record.h"
#include "core/json/writer.h"

namespace zx::api {
namespace {

using http::ApiResponse;

// The bibles shown, in the order a passage shows them: the main one first, then the others chosen.
nlohmann::json shown_bible_ids(const nlohmann::json& read) {
  nlohmann::json ids = nlohmann::json::array();
  const auto found = read.find("bibles");
  if (found == read.end() || !found->is_array()) return ids;
  // Two passes, so the order is the passage's and not the list's: with bibles 1 and 2 selected and
  // 2 primary, the ids are [2, 1]. Choosing another main bible therefore changes the version
  // though the same bibles are shown.
  for (const bool primary : {true, false}) {
    for (const auto& bible : *found) {
      if (!bible.is_object() || !bible.value("selected", false) || bible.value("primary", false) != primary) continue;
      if (const auto id = bible.find("id"); id != bible.end()) ids.push_back(*id);
    }
  }
  return ids;
}

// The names the church has given the mixer's channels, by channel number as text.
nlohmann::json channel_names(const nlohmann::json& read) {
  nlohmann::json names = nlohmann::json::object();
  const auto found = read.find("channels");
  if (found == read.end() || !found->is_array()) return names;
  for (const auto& channel : *found) {
    if (!channel.is_object()) continue;
    const auto number = channel.find("n");
    if (number == channel.end() || !number->is_number_integer()) continue;
    const auto label = channel.find("label");
    // A channel without a text label counts as an empty name, so it still has an entry, and a
    // version, that a form can name.
    names[std::to_string(number->get<std::int64_t>())] =
        label != channel.end() && label->is_string() ? *label : nlohmann::json("");
  }
  return names;
}

// A field is its key in a version, its name in a refusal, then, where needed, the member it is
// read from if that is not the key, a function that works the value out, and whether it is keyed
// (one version per entry).
constexpr VersionedField kThemeFields[] = {
    {"background", "bakgrund"},      {"text", "textfärg"},
    {"accent", "accent"},            {"font", "typsnitt"},
    {"background_image_url", "bakgrundsbild"}, {"background_dim", "dämpning"},
    {"margin_x", "marginal sida"},   {"margin_y", "marginal topp"},
    {"text_shadow", "skugga"},       {"lines_per_slide", "rader per slide"},
    {"wrap_chars", "radbrytning"},
};
constexpr VersionedSave kThemeSaves[] = {{"/api/theme", true}};

constexpr VersionedField kCcliFields[] = {
    {"license", "licensnummer"}, {"church", "kyrka"}, {"report_url", "rapport-URL"}};
constexpr VersionedSave kCcliSaves[] = {{"/api/ccli/settings", true}};

constexpr VersionedField kHardwareFields[] = {
    {"decklink_input", "DeckLink-ingång"}, {"sdi_output", "SDI-utgång"}, {"x32_audio", "X32-ljudenhet"},
    {"x32", "mixerns adress"},             {"ndi", "NDI-läge"}};
constexpr VersionedSave kHardwareSaves[] = {{"/api/hardware", true}};

constexpr VersionedField kStreamFields[] = {
    {"video", "bildkälla"},      {"audio", "ljudkälla"},  {"cameras", "kameror"},
    {"width", "bredd"},          {"height", "höjd"},      {"fps", "bilder/s"},
    {"audio_delay_ms", "ljudfördröjning"}, {"encoder", "kodare"}, {"multicast", "multicast-adress"}};
constexpr VersionedSave kStreamSaves[] = {{"/api/stream/config", true}};

constexpr VersionedField kNdiFields[] = {
    {"send_name", "NDI-namn"}, {"hdr", "HDR"}, {"layout", "layout"}, {"extra_ips", "extra IP"}, {"wan", "WAN"}};
constexpr VersionedSave kNdiSaves[] = {{"/api/ndi", true}};

// The two keys are followed through the members api_key_set and whisper_key_set, so a refusal
// shows those members' values and not the keys.
constexpr VersionedField kTranslateFields[] = {
    {"endpoint", "översättnings-API"},
    {"public_base", "LAN-adress för QR"},
    {"whisper_endpoint", "Whisper-adress"},
    {"api_key", "API-nyckel", "api_key_set"},
    {"whisper_key", "Whisper-nyckel", "whisper_key_set"}};
constexpr VersionedSave kTranslateSaves[] = {{"/api/translate/settings", true}};

constexpr VersionedField kMixerFields[] = {
    {"host", "mixerns adress"},
    {"count", "antal kanaler"},
    {"names", "namnet på kanal", {}, channel_names, true}};
// A gain is saved under the same mutex as the settings, but its reply is not the mixer as read
// (false), so no versions are added to it.
constexpr VersionedSave kMixerSaves[] = {{"/api/mixer/settings", true}, {"/api/mixer/gain", false}};

constexpr VersionedField kBibleFields[] = {
    {"ids", "biblar som visas", {}, shown_bible_ids},
    {"layout", "visning", "bible_layout"},
    {"verse_numbers", "versnummer", "bible_verse_numbers"}};
constexpr VersionedSave kBibleSaves[] = {{"/api/bible/select", true}};


constexpr VersionedField kObsFields[] = {{"url", "adress till textremsan", "lower_third_url"}};
constexpr VersionedSave kObsSaves[] = {{"/api/obs/configure", true}};

// The second text names the member of the reply that holds the fields ("theme" in the hall's
// reply); empty means the reply itself. A setting's place here is also the place of its mutex in
// gates().
constexpr VersionedSetting kSettings[] = {
    {"/api/hall", "theme", kThemeFields, kThemeSaves},
    {"/api/ccli", "", kCcliFields, kCcliSaves},
    {"/api/hardware", "", kHardwareFields, kHardwareSaves},
    {"/api/stream/status", "", kStreamFields, kStreamSaves},
    {"/api/ndi", "", kNdiFields, kNdiSaves},
    {"/api/translate", "", kTranslateFields, kTranslateSaves},
    {"/api/mixer", "", kMixerFields, kMixerSaves},
    {"/api/library", "", kBibleFields, kBibleSaves},
    {"/api/obs", "", kObsFields, kObsSaves},
};

// The refusal of a stale save, keys written in byte order.
struct StaleSaveReply {
  std::vector<std::string> changed;  // the keys named, each once, in the order named
  std::string error;
  // A key in `changed` is absent here when its value has no short text (shown_value gives none).
  std::map<std::string, std::string> now;  // key -> the value held now, as a conflict names it
  std::map<std::string, std::string> version;
};

auto json_record(json::Tag<StaleSaveReply>) {
  using R = StaleSaveReply;
  return json::sorted_record<R>(json::required("changed", &R::changed), json::required("error", &R::error),
                                json::required("now", &R::now), json::required("version", &R::version));
}

// One gate per setting: a save's check and write run under it.
std::array<std::mutex, std::size(kSettings)>& gates() {
  // Sized by kSettings and indexed the same way, so a setting added to the table gets its mutex
  // with it.
  static std::array<std::mutex, std::size(kSettings)> all;
  return all;
}

// The result points into `read`, which must outlive it; null when the object is missing or is no
// object.
const nlohmann::json* fields_object(const VersionedSetting& setting, const nlohmann::json& read) {
  if (!read.is_object()) return nullptr;
  if (setting.object.empty()) return &read;
  const auto found = read.find(std::string(setting.object));
  return found != read.end() && found->is_object() ? &*found : nullptr;
}

// A value as a conflict names it: a text, a number, ja/nej, a list joined by commas; an empty
// one as "(tomt)"; a source or a camera list (objects) by its name alone.
std::optional<std::string> shown_value(const nlohmann::json& value) {
  if (value.is_null()) return std::string("(tomt)");
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    return text.empty() ? std::string("(tomt)") : text;
  }
  if (value.is_boolean()) return std::string(value.get<bool>() ? "ja" : "nej");
  if (value.is_number()) return json::write_json(value);
  if (value.is_array()) {
    std::string text;
    for (const auto& element : value) {
      // One object or list inside makes the whole list unshowable, so no half list is given. A
      // plain list such as ["a", "", true] becomes "a, (tomt), ja".
      if (element.is_object() || element.is_array()) return std::nullopt;
      auto shown = shown_value(element);
      if (!text.empty()) text += ", ";
      text += shown.value_or("");
    }
    return text.empty() ? std::string("(tomt)") : text;
  }
  return std::nullopt;
}

// The restores' count a version was made at (its first four digits).
std::uint64_t restores_of_version(std::string_view version) {
  // Expects hex digits, which named_versions has checked. Setting bit 0x20 makes A-F lower case
  // and leaves 0-9 as they are: "001F" gives 31.
  std::uint64_t count = 0;
  for (const char c : version.substr(0, 4)) {
    const char lower = static_cast<char>(c | 0x20);
    count = count * 16 + static_cast<std::uint64_t>(lower >= 'a' ? lower - 'a' + 10 : c - '0');
  }
  return count;
}

// A plain key must match whole. A keyed one needs a dot and an entry after it: "names.3" gives the
// field `names` and the entry "3", while "names" or "names." matches nothing. `entry` is written
// only for a keyed field.
const VersionedField* field_of_key(const VersionedSetting& setting, std::string_view key, std::string* entry) {
  for (const auto& field : setting.fields) {
    if (!field.keyed && key == field.key) return &field;
    if (field.keyed && key.size() > field.key.size() + 1 && key.starts_with(field.key) && key[field.key.size()] == '.') {
      *entry = std::string(key.substr(field.key.size() + 1));
      return &field;
    }
  }
  return nullptr;
}

// A body's end, where a member can be added: the position of its closing brace, and whether the
// object holds a member already.
std::optional<std::pair<std::size_t, bool>> object_end(const std::string& body) {
  const auto open = body.find_first_not_of(" \t\r\n");
  const auto close = body.find_last_not_of(" \t\r\n");
  if (open == std::string::npos || body[open] != '{' || body[close] != '}') return std::nullopt;
  // The two braces are different characters, so `close` is past `open` here and close - 1 cannot
  // wrap. In "{ }" the last character before the end is the opening brace itself: no member, so no
  // comma is needed.
  const auto last = body.find_last_not_of(" \t\r\n", close - 1);
  return std::pair{close, last != open};
}

}  // namespace

std::span<const VersionedSetting> versioned_settings() { return kSettings; }

const VersionedSetting* setting_read_at(std::string_view read_path) {
  for (const auto& setting : kSettings) {
    if (setting.read_path == read_path) return &setting;
  }
  return nullptr;
}

const VersionedSetting* setting_saved_at(std::string_view save_path) {
  for (const auto& setting : kSettings) {
    for (const auto& save : setting.saves) {
      if (save.path == save_path) return &setting;
    }
  }
  return nullptr;
}

// The same value and count must give the same text each time, since versions are compared as
// texts.
std::string value_version(const nlohmann::json& value, std::uint64_t restores) {
  // The restores' count (4 digits) and FNV-1a over the value as the API writes it (12 digits), so
  // a refusal can tell a value changed from a value a restore put back the same.
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const unsigned char c : json::write_json(value)) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  // The count's remainder fills the top 16 bits and the hash's low 48 bits the rest, so a
  // remainder of 2 gives a text that begins "0002".
  const std::uint64_t packed = (restores % kRestoreCountSpan) << 48 | (hash & 0xffffffffffffULL);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(16, '0');
  std::uint64_t rest = packed;
  // Filled from the last digit back, leading zeros kept: named_versions accepts 16 digits and
  // nothing shorter.
  for (int i = 15; i >= 0; --i, rest >>= 4) text[static_cast<std::size_t>(i)] = kDigits[rest & 0xf];
  return text;
}

// A field with its own function is given the whole reply, not the setting's inner object. A
// missing member is null and not an error, so it has a version too and its later appearance counts
// as a change.
nlohmann::json field_value(const VersionedSetting& setting, const VersionedField& field, const nlohmann::json& read) {
  if (field.value) return read.is_object() ? field.value(read) : nlohmann::json();
  const auto* object = fields_object(setting, read);
  if (!object) return nullptr;
  const auto found = object->find(std::string(field.member.empty() ? field.key : field.member));
  return found == object->end() ? nlohmann::json() : *found;
}

std::map<std::string, std::string> setting_versions(const VersionedSetting& setting, const nlohmann::json& read,
                                                    std::uint64_t restores) {
  std::map<std::string, std::string> versions;
  for (const auto& field : setting.fields) {
    const auto value = field_value(setting, field, read);
    if (!field.keyed) {
      versions[std::string(field.key)] = value_version(value, restores);
      continue;
    }
    // Each entry has its own version, such as "names.3": a form that names only channel 4 is not
    // refused because channel 3 was renamed. A keyed value that is no object adds nothing.
    if (!value.is_object()) continue;
    for (const auto& [entry, entry_value] : value.items()) {
      versions[std::string(field.key) + "." + entry] = value_version(entry_value, restores);
    }
  }
  return versions;
}

// Only a successful JSON reply whose text is in `body` is touched; others go through unchanged, as
// does one that already has a `version`.
ApiResponse with_versions(const VersionedSetting& setting, ApiResponse reply, std::uint64_t restores) {
  if (reply.status != 200 || reply.content_type != http::kJsonContentType || reply.source || reply.shared_body) {
    return reply;
  }
  const auto end = object_end(reply.body);
  if (!end) return reply;
  const auto read = json::parse_value(reply.body);
  if (!read || !read->is_object() || read->contains("version")) return reply;
  const std::string member = std::string(end->second ? "," : "") +
                             "\"version\":" + json::write_record(setting_versions(setting, *read, restores));
  // Spliced in as text, so the rest of the reply keeps its bytes and its order: {"count":16}
  // becomes {"count":16,"version":{...}}.
  reply.body.insert(end->first, member);
  return reply;
}

// Reads "host-<16 digits>~names.3-<16 digits>". One malformed piece spoils the whole text
// (nullopt), while empty pieces are skipped, so "~" gives an empty list.
std::optional<std::vector<NamedVersion>> named_versions(std::string_view text) {
  std::vector<NamedVersion> named;
  while (!text.empty()) {
    const auto end = text.find('~');
    const auto piece = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (piece.empty()) continue;
    // The last dash parts key from version, so a key may hold dashes itself; a dash in first place
    // would mean an empty key.
    const auto dash = piece.rfind('-');
    if (dash == std::string_view::npos || dash == 0) return std::nullopt;
    const auto version = piece.substr(dash + 1);
    if (version.size() != 16) return std::nullopt;
    for (const char c : version) {
      if (!is_ascii_hex_digit(c)) return std::nullopt;
    }
    // Lower case, as value_version writes it, since the versions are compared letter by letter.
    named.push_back({std::string(piece.substr(0, dash)), ascii_lower(version)});
  }
  return named;
}

std::optional<ApiResponse> stale_save_refusal(const VersionedSetting& setting, const std::vector<NamedVersion>& named,
                                              const nlohmann::json& read, std::uint64_t restores) {
  const auto versions_now = setting_versions(setting, read, restores);
  std::string text;
  StaleSaveReply body;
  // A restore since the form opened moves every version; the refusal then says so, and names
  // only the fields whose values differ from those the form opened with.
  bool restored_since = false;
  for (const auto& [key, version] : named) {
    std::string entry;
    const auto* field = field_of_key(setting, key, &entry);
    if (!field) return http::error_response(400, "versionen nämner «" + key + "», som den här inställningen inte har");
    auto value = field_value(setting, *field, read);
    // An entry that is gone is null. It has no version in versions_now, so one is made from null
    // below; a name the form read then counts as changed and is shown as "(tomt)".
    if (field->keyed) value = value.is_object() && value.contains(entry) ? value[entry] : nlohmann::json();
    const auto found = versions_now.find(key);
    const std::string current = found != versions_now.end() ? found->second : value_version(value, restores);
    if (current == version) continue;
    // A form opened at "0001..." when the count is now 2 has a restore behind it. This comes
    // before the comparison of values, which would skip a field the restore put back the same. A
    // higher count than the present one sets nothing, and the values alone decide.
    if (restores_of_version(version) < restores % kRestoreCountSpan) restored_since = true;
    // The same value, at another count of restores: not changed.
    if (std::string_view(current).substr(4) == std::string_view(version).substr(4)) continue;
    // The query may name a key twice; it is reported once.
    if (std::find(body.changed.begin(), body.changed.end(), key) != body.changed.end()) continue;
    body.changed.push_back(key);
    const auto shown = shown_value(value);
    if (shown) body.now[key] = *shown;
    if (!text.empty()) text += ", ";
    // Gives "antal kanaler 16" for a plain field and "namnet på kanal 3: Kör" for a keyed one; a
    // value that cannot be shown leaves the name alone.
    text += std::string(field->name) + (field->keyed ? " " + entry + ":" : std::string()) + (shown ? " " + *shown : "");
  }
  // A restore refuses the save even when no named value differs; the error then says that the
  // values are the same.
  if (body.changed.empty() && !restored_since) return std::nullopt;
  if (restored_since) {
    body.error = std::string(kRestoredSinceOpened) +
                 (text.empty() ? std::string(", med samma värden som formuläret visar") : ": " + text);
  } else {
    body.error = std::string(kChangedSinceOpened) + ": " + text;
  }
  // All the setting's versions go along, not only the changed ones, so a form can name them in its
  // next save without another read.
  body.version = std::move(versions_now);
  return ApiResponse{409, http::kJsonContentType, json::write_record(body), std::nullopt, std::nullopt};
}

ApiResponse run_versioned_save(const VersionedSetting& setting, RouteCall& call, ApiResponse (*read)(RouteCall& call),
                               const std::function<ApiResponse()>& save) {
  // `setting` must be the table's own element, as setting_saved_at returns it; a copy would give a
  // meaningless index.
  const auto index = static_cast<std::size_t>(&setting - kSettings);
  // Held until the reply is made, so of two saves from forms opened alike the second is compared
  // with what the first wrote. The mutex is not recursive: `save` must not come back here for the
  // same setting.
  std::lock_guard gate(gates()[index]);
  // A save runs while no restore does (the dispatcher's save pass), so the count holds throughout.
  const auto restores = call.context.gate->restores();
  // A save that names no version, or an empty one, is not compared and simply runs.
  if (const auto text = query_param(call.query, "version"); text && !text->empty()) {
    const auto named = named_versions(*text);
    if (!named) {
      return http::error_response(400, "«version» ska vara de versioner formuläret läste, fält-version med ~ emellan");
    }
    // The setting is read as a GET of its own path, so the versions are made from the same reply a
    // form would have read.
    RouteCall reading{call.presenter, call.context, "GET",     setting.read_path,
                      std::string_view(), call.x_filename, call.host, call.ui_dir};
    const auto now = read(reading);
    if (now.status != 200) return http::error_response(500, "kunde inte läsa det som är sparat, så inget sparades");
    const auto value = json::parse_value(now.body);
    if (!value) return http::error_response(500, "kunde inte läsa det som är sparat, så inget sparades");
    // Returns before save(), so a refused save writes nothing.
    if (auto refused = stale_save_refusal(setting, *named, *value, restores)) return std::move(*refused);
  }
  auto reply = save();
  for (const auto& one : setting.saves) {
    // The reply gets versions made after the write, so the form can save again without being
    // refused for its own change. An error reply passes through with_versions as it is.
    if (one.path == call.path && one.reply_is_read) return with_versions(setting, std::move(reply), restores);
  }
  return reply;
}

}  // namespace zx::api
