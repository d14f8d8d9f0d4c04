/*
 * Turns JSON replies into the Swedish texts and list lines of the window's views. Lookups start in
 * json_member, which yields null for a missing key or a value that is no object; typed readers on
 * top of it replace a missing or wrongly typed field with an empty text, a fallback or no value,
 * so a formatter can join fields without checking each one. Number helpers add the decimal comma
 * and digit grouping, and the format functions combine these into whole views. The warning
 * functions reduce an error to one line, which the views place first. Everything works on the
 * reply passed in; the one object shared between calls is a constant empty JSON object.
 */
#include "app/window/reply_views.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "core/json/writer.h"
#include "core/platform.h"
#include "core/unicode.h"

namespace zx::window {
namespace {

std::string bool_text(const nlohmann::json& value, std::string_view key) {
  return json_flag(value, key) ? "ja" : "nej";
}

// The object is a function-local static, so the reference stays valid after the call and
// object_field can hand it out in place of a missing member.
const nlohmann::json& empty_object() {
  static const nlohmann::json empty = nlohmann::json::object();
  return empty;
}

// Lets a caller read nested fields without a null check: with "monitor" absent, each lookup inside
// it simply finds nothing. The result refers into `value`, so that must outlive it. A member that
// is present but no object is returned as it is, and json_member then finds nothing in it either.
const nlohmann::json& object_field(const nlohmann::json& value, std::string_view key) {
  const auto* found = json_member(value, key);
  return found ? *found : empty_object();
}

// One line for each string in the array. Elements of other types are skipped without leaving a
// blank line, while an empty string keeps its line: ["a", 5, "", "b"] gives "a", an empty line,
// then "b".
std::string joined_strings(const nlohmann::json& value, std::string_view key) {
  std::string out;
  const auto* array = json_member(value, key);
  if (!array || !array->is_array()) return out;
  bool first = true;
  for (const auto& element : *array) {
    if (!element.is_string()) continue;
    if (!first) out += '\n';
    out += element.get_ref<const std::string&>();
    first = false;
  }
  return out;
}

std::string rate_text(double rate) {
  std::string text = json::format_f64(rate);
  // A whole rate loses its decimal part, so "2.0" becomes "2×", while "1.5" becomes "1,5×".
  if (text.ends_with(".0")) text.resize(text.size() - 2);
  for (auto& c : text) {
    if (c == '.') c = ',';
  }
  return text + "×";
}

}  // namespace

// The pointer refers into `value` and is good only while that object lives unchanged. A key that
// holds JSON null gives a non-null pointer to the null value, so callers still have to test the
// type.
const nlohmann::json* json_member(const nlohmann::json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  const auto found = value.find(std::string(key));
  return found == value.end() ? nullptr : &*found;
}

std::string json_string_field(const nlohmann::json& value, std::string_view key) {
  const auto* found = json_member(value, key);
  return found && found->is_string() ? found->get<std::string>() : std::string();
}

std::string json_value_text(const nlohmann::json& value) {
  // Unsigned has to be tested before integer, because nlohmann's is_number_integer is also true
  // for unsigned values; a number above the int64 maximum would otherwise be read through the
  // signed type. Booleans, null, arrays and objects give an empty text.
  if (value.is_number_unsigned()) return std::to_string(value.get<std::uint64_t>());
  if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
  if (value.is_number_float()) return json::format_f64(value.get<double>());
  if (value.is_string()) return value.get<std::string>();
  return {};
}

std::string json_field_text(const nlohmann::json& value, std::string_view key) {
  const auto* found = json_member(value, key);
  return found ? json_value_text(*found) : std::string();
}

// Only floating-point members are rounded; integers and strings come back just as json_field_text
// writes them. 0.53087264 becomes 53 hundredths and "0,53", and 3.0 becomes 300 hundredths and
// "3".
std::string decimal_field_text(const nlohmann::json& value, std::string_view key) {
  std::string text = json_field_text(value, key);
  const auto* member = json_member(value, key);
  if (!member || !member->is_number_float()) return text;
  // A measured value to two decimals at most ("0,53", not "0,53087264"), no zeros after the last.
  const double hundredths = std::round(member->get<double>() * 100.0);
  // The bound keeps the cast to int64 defined. NaN, infinity and huge values skip this branch and
  // keep their full text, with only the point changed to a comma. The sign comes from the rounded
  // value, so -0.001 shows as "0" and not "-0".
  if (std::isfinite(hundredths) && std::fabs(hundredths) < 1e15) {
    const auto whole = static_cast<std::int64_t>(std::fabs(hundredths));
    text = (hundredths < 0 ? "-" : "") + std::to_string(whole / 100);
    if (const auto rest = whole % 100; rest != 0) {
      // A remainder below ten needs its leading zero and a multiple of ten drops its last one: 205
      // hundredths give "2,05", and 250 give "2,5".
      text += (rest < 10 ? ",0" : ",") + std::to_string(rest % 10 == 0 ? rest / 10 : rest);
    }
    return text;
  }
  std::replace(text.begin(), text.end(), '.', ',');
  return text;
}

// Only a real JSON boolean counts. A number such as 1 or the text "true" is treated like a missing
// member and gives `fallback`.
bool json_flag(const nlohmann::json& value, std::string_view key, bool fallback) {
  const auto* found = json_member(value, key);
  return found && found->is_boolean() ? found->get<bool>() : fallback;
}

// Reads whole numbers only: a value stored as floating point, even 3.0, gives no value, and so
// does a numeric string.
std::optional<std::int64_t> json_i64(const nlohmann::json& value, std::string_view key) {
  const auto* found = json_member(value, key);
  if (!found) return std::nullopt;
  if (found->is_number_unsigned()) {
    const auto n = found->get<std::uint64_t>();
    // An unsigned value above the int64 maximum is refused here; the cast below would otherwise
    // turn it into a negative number.
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(n);
  }
  if (found->is_number_integer()) return found->get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::uint64_t> json_u64(const nlohmann::json& value, std::string_view key) {
  const auto* found = json_member(value, key);
  if (!found) return std::nullopt;
  if (found->is_number_unsigned()) return found->get<std::uint64_t>();
  // A whole number may be stored as signed even when it is not negative, so that form is accepted
  // too. Negative numbers give no value instead of wrapping to a huge one.
  if (found->is_number_integer() && found->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(found->get<std::int64_t>());
  return std::nullopt;
}

// Accepts surrounding white space, one optional sign and then decimal digits only. An empty text,
// a lone sign, "+-5", "1 000" and "2,5" all give no value, as does anything outside the int32
// range.
std::optional<std::int32_t> parse_int_text(std::string_view text) {
  text = trim_white_space(text);
  if (text.empty()) return std::nullopt;
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // Stopping inside the loop keeps `value` from overflowing however many digits come. The limit
    // is one above the int32 maximum so that "-2147483648" gets through; the same digits without
    // the minus are refused by the range check after the loop.
    if (value > 2147483648LL) return std::nullopt;
  }
  if (negative) value = -value;
  if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(value);
}

namespace {

// The CCLI view lists the first events of the usage log.
constexpr std::size_t kCcliEventsShown = 12;

// Only exactly 1 takes the singular: "1 sång", but "0 sånger" and "12 345 sånger".
std::string songs_text(std::uint64_t count) { return grouped_number(count) + (count == 1 ? " sång" : " sånger"); }

}  // namespace

// An unknown count and a count of zero give the same text, the one that tells the operator how to
// import.
std::string format_song_count(std::optional<std::uint64_t> count) {
  if (count && *count >= 1) return songs_text(*count) + " i biblioteket";
  return "Inget sångbibliotek. Öppna Bibliotek och klicka Importera Zintra.";
}

std::string format_library_header(std::optional<std::uint64_t> count, std::string_view path) {
  std::string shown(trim_white_space(path));
  // A blank path is replaced by this fixed one, so the header has a database name to show in both
  // of its forms.
  if (shown.empty()) shown = "voved-data/library.sqlite";
  if (count && *count >= 1) return songs_text(*count) + " i biblioteket. Databas: " + shown;
  return "Inget sångbibliotek ännu (0 sånger). Databas: " + shown +
         ". Klicka Importera Zintra och välj songs.sqlite.";
}

std::string format_bible_list(const nlohmann::json& reply) {
  const auto* bibles = json_member(reply, "bibles");
  if (!bibles || !bibles->is_array() || bibles->empty()) return "Ingen bibel ännu. Importera en bibelfil nedan.\n";
  std::string out;
  for (const auto& bible : *bibles) {
    // "primary" is tested first, so a Bible that is both primary and selected is listed as
    // "huvudbibel".
    const char* role = json_flag(bible, "primary") ? "huvudbibel"
                       : json_flag(bible, "selected") ? "parallell"
                                                      : "visas inte";
    out += json_string_field(bible, "id") + "  " + json_string_field(bible, "name") + "  (" +
           json_string_field(bible, "lang") + ", " + json_field_text(bible, "verses") +
           (json_i64(bible, "verses") == 1 ? " vers, " : " verser, ") + role + ")\n";
  }
  return out;
}

// Unlike decimal_field_text this takes integers too and keeps exactly one decimal, so levels line
// up in form: -12.5 becomes -125 tenths and "-12,5", and -3 becomes "-3,0". A member that is no
// number falls back to its plain text.
std::string decibel_field_text(const nlohmann::json& value, std::string_view key) {
  const auto* found = json_member(value, key);
  if (found == nullptr || !found->is_number()) return json_field_text(value, key);
  const double tenths = std::round(found->get<double>() * 10.0);
  // Values that are not finite or are too large for the int64 casts below are shown as their plain
  // text instead.
  if (!std::isfinite(tenths) || std::fabs(tenths) > 1e15) return json_field_text(value, key);
  const auto whole = static_cast<std::int64_t>(std::fabs(tenths)) / 10;
  const auto tenth = static_cast<std::int64_t>(std::fabs(tenths)) % 10;
  // The sign is taken from the rounded tenths, since whole and tenth hold magnitudes. -0.5
  // therefore keeps its minus as "-0,5", while -0.04 rounds to zero and shows "0,0".
  return (tenths < 0 ? "-" : "") + std::to_string(whole) + "," + std::to_string(tenth);
}

// The pending line is added last through mixer_pending_text, which brings its own line break;
// without an unconfirmed gain the view ends at the routing text with no empty line after it.
std::string format_mixer_view(const nlohmann::json& r) {
  return json_string_field(r, "name") + "\nkanal " + json_field_text(r, "channel") + "  " +
         json_string_field(r, "kind") + "  " + decibel_field_text(r, "db") + " dB  (" + json_string_field(r, "address") +
         ")\nVU " + decibel_field_text(r, "vu_db") + " dB   mål " + decibel_field_text(r, "target_db") + " dB\nGate " +
         decibel_field_text(r, "gate_gr_db") + " dB   Komp " + decibel_field_text(r, "comp_gr_db") + " dB\n" +
         json_string_field(r, "host") + "  " + json_string_field(r, "model") + "  " +
         json_string_field(r, "firmware") + "  " + (json_flag(r, "connected") ? "ansluten" : "inte ansluten") + "\n" +
         json_string_field(r, "routing") + mixer_pending_text(r, "\n");
}

// A numeric "pending_db" is what marks a gain as sent but not confirmed; null, absent or any other
// type gives an empty text. `before` is written only together with the message, so a caller can
// append the result without testing it.
std::string mixer_pending_text(const nlohmann::json& r, std::string_view before) {
  const auto* pending = json_member(r, "pending_db");
  if (pending == nullptr || !pending->is_number()) return {};
  return std::string(before) + "gain " + decibel_field_text(r, "pending_db") + " dB skickad — mixern har inte bekräftat den än";
}

namespace {

// The first line of a text, and its last.
std::string first_line(std::string_view text) { return std::string(text.substr(0, text.find('\n'))); }
std::string last_line(std::string_view text) {
  // Trailing line breaks are dropped first, so "a\nb\n" gives "b" and not an empty line. A text of
  // nothing but line breaks gives an empty result.
  const auto end = text.find_last_not_of('\n');
  if (end == std::string_view::npos) return {};
  text = text.substr(0, end + 1);
  const auto start = text.rfind('\n');
  return std::string(start == std::string_view::npos ? text : text.substr(start + 1));
}

// The sound line of the stream view: while it runs, what goes out ("audio_on_air"); else the
// configured source.
std::string stream_sound_line(const nlohmann::json& r) {
  const auto* audio = json_member(r, "audio");
  const std::string kind = audio ? json_string_field(*audio, "kind") : std::string();
  const auto* on_air = json_member(r, "audio_on_air");
  // Silence is reported when the source itself is "silent", or when the stream runs and
  // "audio_on_air" is explicitly false. A missing or non-boolean "audio_on_air" proves nothing, so
  // the configured source is shown then.
  if (kind == "silent" || (json_flag(r, "running") && on_air && on_air->is_boolean() && !on_air->get<bool>())) {
    return "\nljud inget (sändningen är tyst)";
  }
  // A non-empty `kind` can only have been read from `audio`, so the pointer is not null here or in
  // the line below.
  if (kind == "device") return "\nljud " + json_string_field(*audio, "device");
  if (!kind.empty()) return "\nljud " + kind + " " + json_string_field(*audio, "device");
  return "";
}

// A camera's source as the view names it: its kind, then its one field ("decklink DeckLink Mini
// Recorder", "srt 9000").
std::string camera_source_text(const nlohmann::json& camera) {
  const auto* source = json_member(camera, "source");
  if (source == nullptr || !source->is_object()) return "";
  std::string text = json_string_field(*source, "kind");
  // Every field but "kind" is added, in ascending key order, so a source with several fields lists
  // them all. Values that are not strings are written as JSON, which is how the port 9000 appears.
  for (const auto& [key, value] : source->items()) {
    if (key != "kind") text += " " + (value.is_string() ? value.get<std::string>() : json::write_json(value));
  }
  return text;
}

// The picture line of the stream view: while it runs, the cameras whose input delivers pictures
// ("video_on_air"), so a card that is absent or a stream that does not come is never named; the
// test picture stands in for the others. Stopped: the configured source.
std::string stream_video_line(const nlohmann::json& r) {
  const auto* on_air = json_member(r, "video_on_air");
  const auto* cameras = json_member(r, "cameras");
  // A running stream whose reply has no "video_on_air" array skips this branch and is described by
  // its configured source, as a stopped one is.
  if (json_flag(r, "running") && on_air && on_air->is_array()) {
    std::string inputs;
    if (cameras && cameras->is_array()) {
      for (const auto& camera : *cameras) {
        const auto* id = json_member(camera, "id");
        // The ids are compared as JSON values, not as texts: the number 2 does not match the
        // string "2". A camera without an id is left out. Names follow the order of "cameras", not
        // that of "video_on_air".
        if (id == nullptr || std::find(on_air->begin(), on_air->end(), *id) == on_air->end()) continue;
        inputs += (inputs.empty() ? "" : ", ") + ("kamera " + json_field_text(camera, "id") + " " +
                                                  camera_source_text(camera));
      }
    }
    // No match at all, an empty on-air list or a missing camera list all end here as the test
    // picture.
    return "\nvideo " + (inputs.empty() ? std::string("testbild (ingen kameraingång ger bild)") : inputs);
  }
  if (const auto* video = json_member(r, "video")) {
    const std::string kind = json_string_field(*video, "kind");
    if (!kind.empty()) return "\nvideo " + kind + " " + json_string_field(*video, "device");
  }
  return "";
}

}  // namespace

std::string format_stream_view(const nlohmann::json& r) {
  std::string cameras;
  if (const auto* list = json_member(r, "cameras"); list && list->is_array()) {
    for (const auto& camera : *list) {
      cameras += "  kamera " + json_field_text(camera, "id") + ": " + json_string_field(camera, "label") +
                 (json_flag(camera, "on_air") ? " PÅ" : "") + "\n";
    }
  }
  // The most serious first: an error (a failed output, a stall, a failed stop) right under the
  // state it is in.
  const std::string error(trim_white_space(json_string_field(r, "error")));
  std::string out = std::string(json_flag(r, "running") ? "IGÅNG" : "stoppad") + "  aktiv kamera " +
                    json_field_text(r, "active_camera_id") + "  " + json_string_field(r, "encoder") + " " +
                    json_field_text(r, "width") + "x" + json_field_text(r, "height") + "@" +
                    json_field_text(r, "fps") + "\n" + (error.empty() ? "" : error + "\n") +
                    (json_flag(r, "stream_key_set") ? "nyckel satt" : "nyckel saknas") + "  " +
                    json_string_field(r, "stream_url") + "\nfördröjning ljud " + json_field_text(r, "audio_delay_ms") +
                    " ms\n" + cameras + "HLS " + json_string_field(r, "hls_url") + "\nfil " +
                    json_string_field(r, "file") + "\nSDI " + json_string_field(r, "sdi_output") + "\nmulticast " +
                    json_string_field(r, "multicast");
  // What goes out: the picture's inputs, then the sound.
  out += stream_video_line(r);
  out += stream_sound_line(r);
  // The log goes last and untrimmed, after the lines the operator needs first, since its length is
  // not limited here.
  const std::string log = json_string_field(r, "log");
  if (!log.empty()) out += "\n" + log;
  return out;
}

// With the error "A\nB" a running stream gives "⚠ IGÅNG — A" and a stopped one "⚠ stoppad — B". An
// empty result means there is no fault, which callers use as their test.
std::string stream_fault(const nlohmann::json& reply) {
  // The error with the state it is in ("IGÅNG — RTMP-strömmen avbröts …", "stoppad — …"). A run
  // that has ended leads with how it ended (the error's last line): what it said while it ran
  // ("… spelas in vidare") is no longer true.
  const std::string error(trim_white_space(json_string_field(reply, "error")));
  if (error.empty()) return {};
  return "⚠ " +
         std::string(json_flag(reply, "running") ? "IGÅNG — " + first_line(error) : "stoppad — " + last_line(error));
}

// Both conditions are needed: a hint left in the reply of a stopped stream gives nothing, and a
// blank hint does not produce a lone warning sign.
std::string stream_degradation(const nlohmann::json& reply) {
  const std::string hint(trim_white_space(json_string_field(reply, "hint")));
  if (!json_flag(reply, "running") || hint.empty()) return {};
  return "⚠ " + hint;
}

std::string stream_warning(const nlohmann::json& reply) {
  // An error leads; the degradation hint only while the broadcast runs.
  const std::string fault = stream_fault(reply);
  const std::string degradation = stream_degradation(reply);
  // At most one of the two texts is non-empty here, so joining them returns that one, or nothing,
  // without a stray line break.
  if (fault.empty() || degradation.empty()) return fault + degradation;
  return fault + "\n" + degradation;
}

// The warning holds just one line of an error; the full error follows again inside the view below,
// so nothing is lost by the shortening.
std::string format_stream_tab_text(const nlohmann::json& reply) {
  // Why the broadcast failed or runs degraded (no sound, no SDI output, dropped pictures) comes first.
  std::string warning = stream_warning(reply);
  if (!warning.empty()) warning += "\n";
  return warning + std::string(kStreamHint) +
         "\nYouTube-nyckel läses bara från ZINTRA_STREAM_KEY och visas inte här.\n" + format_stream_view(reply);
}

// Recognises the waiting state by the beginning of the hint's text, so this literal has to stay
// equal to the wording the reply uses. Any other hint gives an empty text.
std::string obs_pending_text(const nlohmann::json& reply) {
  auto hint = json_string_field(reply, "hint");
  return hint.starts_with("väntar på OBS") ? hint : std::string();
}

std::string format_obs_tab_text(const nlohmann::json& reply) {
  return std::string(kObsHint) + "\n" + format_obs_view(reply);
}

// The warning line leads and the untrimmed error closes the view, so an error of several lines can
// still be read in full.
std::string format_program_view(const nlohmann::json& r) {
  std::string warning = program_warning(r);
  if (!warning.empty()) warning += "\n";
  return warning + std::string("slide-MP4 ") + (json_flag(r, "recording") ? "spelar in" : "vilar") + "  scen " +
         json_string_field(r, "scene") + "\nffmpeg " + (json_flag(r, "ffmpeg") ? "finns" : "saknas") + "  " +
         json_string_field(r, "encoder") + "\n" + json_string_field(r, "hint") + "\n" + json_string_field(r, "error");
}

std::string format_ndi_view(const nlohmann::json& r) {
  // A reply without "monitor" still produces all the labels, with empty values after them.
  const auto& monitor = object_field(r, "monitor");
  return "läge " + json_string_field(r, "mode") + "  sänd " + bool_text(r, "send") + " (" +
         json_string_field(r, "send_name") + ")  ta emot " + json_string_field(r, "receive_name") + "\n" +
         json_string_field(r, "hint") + "\nHDR " + json_string_field(r, "hdr") + "  WAN " + bool_text(r, "wan") + " (" +
         json_string_field(r, "wan_quality") + ")  layout " + json_string_field(r, "layout") + "\nanslutningar " +
         json_field_text(monitor, "connections") + "  fps " + decimal_field_text(monitor, "fps_actual") + "  förlust " +
         decimal_field_text(monitor, "packet_loss_pct") + "%  jitter " + decimal_field_text(monitor, "jitter_ms") +
         " ms\n" + json_string_field(monitor, "hint");
}

std::string format_obs_view(const nlohmann::json& r) {
  return "läge " + json_string_field(r, "mode") + "  ansluten " + bool_text(r, "connected") + "  scen " +
         json_string_field(r, "scene") + "\n" + json_string_field(r, "hint") + "\ntextremsa " +
         bool_text(r, "lower_third") + "\n" + json_string_field(r, "lower_third_url");
}

// Follows the same rule as stream_fault, with "recording" as the state: the first error line while
// it records, the last line once it has stopped.
std::string program_warning(const nlohmann::json& reply) {
  const std::string error(trim_white_space(json_string_field(reply, "error")));
  if (error.empty()) return {};
  return "⚠ slide-MP4 " + std::string(json_flag(reply, "recording") ? "spelar in — " + first_line(error)
                                                                      : "stoppad — " + last_line(error));
}

// An empty result means no error. format_record_view relies on this to decide whether a warning
// line is put on top.
std::string record_warning(const nlohmann::json& reply) {
  const std::string error(trim_white_space(json_string_field(reply, "error")));
  if (error.empty()) return {};
  return "⚠ inspelningen " + std::string(json_flag(reply, "recording") ? "pågår — " + first_line(error)
                                                                        : "stoppad — " + last_line(error));
}

std::string format_record_view(const nlohmann::json& r) {
  const std::string warning = record_warning(r);
  std::string out = (warning.empty() ? "" : warning + "\n") + (json_flag(r, "recording") ? "spelar in" : "vilar") +
                    "  " + json_field_text(r, "elapsed_secs") + " s  " + json_string_field(r, "source") + "  " +
                    json_string_field(r, "device") + "\n" + json_string_field(r, "file");
  // Below: what the warning has not said yet, each line once — the rest of the error, the
  // device's own line as ffmpeg gave it, and what to do.
  const auto add_new = [&out](std::string_view line) {
    line = trim_white_space(line);
    // The search covers the whole text built so far, so lines added earlier by this lambda count
    // as well. It is a substring test: a short line that already occurs inside a longer one is
    // also left out.
    if (!line.empty() && out.find(line) == std::string::npos) out += "\n" + std::string(line);
  };
  const std::string error = json_string_field(r, "error");
  // Splits the error at its line breaks. The `<=` and the clamped `end` let the last line through
  // without a closing break: for "a\nb" the steps start at 0 and 2, then `at` becomes 4 and the
  // loop ends. An empty error passes once and adds nothing.
  for (std::size_t at = 0; at <= error.size();) {
    const std::size_t end = std::min(error.find('\n', at), error.size());
    add_new(std::string_view(error).substr(at, end - at));
    at = end + 1;
  }
  // The prefix is added before the comparison, so a log equal to an error line is still shown once
  // more, marked as ffmpeg's. A log of several lines is compared and added as one block.
  if (const std::string log(trim_white_space(json_string_field(r, "log"))); !log.empty()) add_new("ffmpeg: " + log);
  add_new(json_string_field(r, "hint"));
  return out;
}

std::string format_translate_view(const nlohmann::json& r) {
  std::string out = "översättnings-API " + json_string_field(r, "endpoint") + "\nAPI-nyckel " +
                    (json_flag(r, "api_key_set") ? "satt" : "saknas") + "  Whisper " +
                    (json_flag(r, "whisper_key_set") ? "satt" : "saknas") + "\nbas " +
                    json_string_field(r, "public_base") + "\n";
  // The cost lines appear whenever "cost" is present, even as null; fields that cannot be read
  // then leave their places empty.
  if (const auto* cost = json_member(r, "cost")) {
    out += "kostnad " + decimal_field_text(*cost, "sek_per_min") + " kr/min  25 min " +
           decimal_field_text(*cost, "sermon_25_min_sek") + " kr\n";
  }
  if (const auto* pairs = json_member(r, "pairs"); pairs && pairs->is_array()) {
    for (const auto& pair : *pairs) {
      out += json_string_field(pair, "from") + " → " + json_string_field(pair, "to") + "  " +
             json_string_field(pair, "listen_url") + "\n";
    }
  }
  return out;
}

std::string format_ccli_view(const nlohmann::json& r) {
  std::string out = "licens " + json_string_field(r, "license") + "  " + json_string_field(r, "church") +
                    "\nsånger " + json_field_text(r, "songs") + "  saknar CCLI-nummer " +
                    json_field_text(r, "missing_ccli") + "\n" + json_string_field(r, "report_url");
  if (const auto* events = json_member(r, "events"); events && events->is_array()) {
    std::size_t shown = 0;
    for (const auto& event : *events) {
      // The cap is tested before counting, so `shown` ends as the number of lines really written,
      // which the note below compares with the full size.
      if (shown == kCcliEventsShown) break;
      ++shown;
      out += "\n" + json_string_field(event, "title") + "  " + json_string_field(event, "ccli");
    }
    // Written only when something was left out: 40 events give "visar 12 av 40", while exactly 12
    // give no note.
    if (events->size() > shown) {
      out +=
          "\nvisar " + grouped_number(shown) + " av " + grouped_number(events->size()) + " — Spara CSV ger hela listan";
    }
  }
  return out;
}

std::string format_hall_view(const nlohmann::json& r) {
  return "transponering " + json_field_text(r, "transpose") + " halvtoner\nmeddelande " +
         json_string_field(r, "alert") + "\nprojektor " + json_string_field(r, "projector") + "\nstage " +
         json_string_field(r, "stage");
}

std::string format_listen_result(const nlohmann::json& r) {
  std::string out = json_string_field(r, "source_lang") + ": " + json_string_field(r, "source") + "\n";
  // Languages still on their way show on the projector and the phones as they arrive; languages
  // a later line went before were not asked (the later line is the one shown): no failure.
  const auto codes_of = [&](std::string_view key) {
    // A set makes the lookups below simple and collapses repeated codes. A missing list or one of
    // another type gives an empty set, so no language is held back.
    std::set<std::string> codes;
    if (const auto* list = json_member(r, key); list && list->is_array()) {
      for (const auto& code : *list) {
        if (code.is_string()) codes.insert(code.get<std::string>());
      }
    }
    return codes;
  };
  const auto pending = codes_of("pending");
  const auto superseded = codes_of("superseded");
  if (const auto* translations = json_member(r, "translations"); translations && translations->is_object()) {
    // nlohmann's objects iterate in ascending key order.
    for (const auto& [lang, text] : translations->items()) {
      // Tested before "superseded", so a code found in both lists is shown as on its way. Only
      // languages that are keys of "translations" get a line; a code that stands in "pending"
      // alone is not listed.
      if (pending.contains(lang)) {
        out += lang + ": (på väg)\n";
        continue;
      }
      if (superseded.contains(lang)) {
        out += lang + ": (nästa rad kom före översättningen)\n";
        continue;
      }
      // A translation that is not a string leaves the language code with nothing after it, so the
      // language still shows in the list.
      out += lang + ": " + (text.is_string() ? text.get<std::string>() : std::string()) + "\n";
    }
  }
  return out + "Projektorn visar raden under sången.";
}

// Codes are kept in the order of the reply, for example "en, de". An empty, missing or unusable
// "superseded" list means that no language was passed over, and gives the plain status.
std::string caption_sent_status(const nlohmann::json& r) {
  std::string codes;
  if (const auto* list = json_member(r, "superseded"); list && list->is_array()) {
    for (const auto& code : *list) {
      if (code.is_string()) codes += (codes.empty() ? "" : ", ") + code.get<std::string>();
    }
  }
  if (codes.empty()) return "raden visas på projektorn";
  return "raden visades på projektorn; nästa rad kom före översättningen till " + codes;
}

std::string format_slides_result(const nlohmann::json& r) {
  return "Översatte " + json_field_text(r, "slides") + " slides " + json_string_field(r, "source") + " → " +
         json_string_field(r, "target") + ".\nTexten ligger under originalet på projektorn.";
}

// The dash is written only when there are authors. A hit whose id is missing or no integer gets
// the value 0.
ListLine song_hit_line(const nlohmann::json& hit) {
  const std::string title = json_string_field(hit, "title");
  const std::string authors = json_string_field(hit, "authors");
  return {authors.empty() ? title : title + " — " + authors, json_i64(hit, "id").value_or(0)};
}

std::string grouped_number(std::uint64_t number) {
  std::string digits = std::to_string(number);
  // Works from the right, so an inserted space does not move the places still to be handled:
  // "1234567" becomes "1234 567" at position 4, then "1 234 567" at position 1. Up to three digits
  // stay as they are.
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, " ");
  return digits;
}

std::string cut_list_note(std::uint64_t shown, std::uint64_t total) {
  // A total equal to or below what is shown means the list is complete, and the empty text tells
  // callers to add no note.
  if (total <= shown) return {};
  return "visar " + grouped_number(shown) + " av " + grouped_number(total) + " — sök för att hitta fler";
}

std::string cut_hits_note(const nlohmann::json& reply) {
  const auto* hits = json_member(reply, "hits");
  const auto total = json_u64(reply, "total");
  // Without a hit array or a usable non-negative total there is no way to tell whether the list
  // was cut, so nothing is claimed.
  if (!hits || !hits->is_array() || !total) return {};
  return cut_list_note(hits->size(), *total);
}

std::vector<ListLine> song_hit_lines(const nlohmann::json& reply) {
  std::vector<ListLine> lines;
  if (const auto* hits = json_member(reply, "hits"); hits && hits->is_array()) {
    // One extra place is reserved for the note that may follow the hits.
    lines.reserve(hits->size() + 1);
    for (const auto& hit : *hits) lines.push_back(song_hit_line(hit));
  }
  // The note carries the value 0, which a hit without an id has too, so the third field set to
  // true is what tells it from a song.
  if (std::string note = cut_hits_note(reply); !note.empty()) lines.push_back({std::move(note), 0, true});
  return lines;
}

// Pairs each hit's id with its display text, such as "Title (video)". The order of the reply is
// kept, and a hit without an id stays in the list with an empty first part.
std::vector<std::pair<std::string, std::string>> media_hit_lines(const nlohmann::json& reply) {
  std::vector<std::pair<std::string, std::string>> lines;
  if (const auto* hits = json_member(reply, "hits"); hits && hits->is_array()) {
    for (const auto& hit : *hits) {
      lines.emplace_back(json_string_field(hit, "id"),
                         json_string_field(hit, "title") + " (" + json_string_field(hit, "kind") + ")");
    }
  }
  return lines;
}

std::string verse_block(const nlohmann::json& verse) {
  return json_string_field(verse, "label") + "\n" + json_string_field(verse, "text");
}

// Verses are separated by one blank line, with none before the first or after the last. Two verses
// give label, text, blank line, label, text.
std::string song_editor_text(const nlohmann::json& song) {
  const auto* verses = json_member(song, "verses");
  if (!verses || !verses->is_array() || verses->empty()) return {};
  std::string out;
  bool first = true;
  for (const auto& verse : *verses) {
    if (!first) out += "\n\n";
    out += verse_block(verse);
    first = false;
  }
  return out;
}

// The value is the entry's own index from the reply, not its place in the array, and is 0 when
// that index is missing. running_order_lines builds on this value.
ListLine playlist_line(const nlohmann::json& entry) {
  return {json_field_text(entry, "index") + ". " + json_string_field(entry, "title"),
          json_i64(entry, "index").value_or(0)};
}

StateView format_state_view(const nlohmann::json& r) {
  StateView view;
  view.header = json_string_field(r, "service_title") + "  " + json_field_text(r, "index") + "/" +
                json_field_text(r, "total") + "  " + (json_flag(r, "blank") ? "BLANK" : "LIVE") + "  " +
                json_string_field(r, "title");
  view.live_text = joined_strings(r, "lines");
  const std::string copyright = json_string_field(r, "copyright");
  const std::string ccli = json_string_field(r, "ccli");
  if (!copyright.empty() || !ccli.empty()) {
    if (!view.live_text.empty()) view.live_text += "\n\n";
    view.live_text += copyright;
    if (!ccli.empty()) {
      if (!copyright.empty()) view.live_text += "\n";
      view.live_text += "CCLI " + ccli;
    }
  }
  std::string head = json_string_field(r, "preview_title");
  const std::string label = json_string_field(r, "preview_label");
  if (!label.empty()) head = head.empty() ? label : head + " · " + label;
  const std::string lines = joined_strings(r, "preview_lines");
  // The end-of-order text is used only when title, label and lines are all empty, so a slide
  // without a title still shows its lines and not this message.
  if (head.empty() && lines.empty()) head = "Slut på ordningen";
  view.preview_head = head;
  view.preview_lines = lines;
  // When either part is empty, joining them returns the other one without a line break at its
  // edge.
  view.preview_text = head.empty() || lines.empty() ? head + lines : head + "\n" + lines;
  if (const auto* playlist = json_member(r, "playlist"); playlist && playlist->is_array()) {
    // A missing "index" is passed on as no value, so no line is marked as live. A missing total
    // becomes 0, which leaves out the line for later slides.
    view.playlist = running_order_lines(*playlist, json_i64(r, "total").value_or(0), json_i64(r, "index"));
  }
  return view;
}

// Expects `entries` as a window of the order with ascending indexes. If kRunningOrderPage were 50,
// entries 51–100 of 120 would get "tidigare slides (1–50)" with value -1 in front and "senare
// slides (101–120 av 120)" with value -101 at the end. The negative value separates these two
// lines from slides, and its magnitude is the first index of the range they name.
std::vector<ListLine> running_order_lines(const nlohmann::json& entries, std::int64_t total,
                                          std::optional<std::int64_t> live) {
  std::vector<ListLine> lines;
  if (!entries.is_array()) return lines;
  lines.reserve(entries.size() + 2);
  for (const auto& entry : entries) {
    lines.push_back(playlist_line(entry));
    // Only the text changes; the value stays the slide's index, which the range computation below
    // reads.
    if (live && lines.back().value == *live) lines.back().text.insert(0, "▶ ");
  }
  // front() and back() below are undefined on an empty vector, so an empty order has to return
  // here.
  if (lines.empty()) return lines;
  // Both ends are copied before the earlier-slides line is inserted; read afterwards, the front
  // would be that line with its negative value.
  const std::int64_t first = lines.front().value;
  const std::int64_t last = lines.back().value;
  if (first > 1) {
    const std::int64_t from = std::max<std::int64_t>(1, first - kRunningOrderPage);
    lines.insert(lines.begin(),
                 ListLine{"▲ tidigare slides (" + std::to_string(from) + "–" + std::to_string(first - 1) + ")", -from});
  }
  // The check for `last > 0` leaves out the case where the last entry had no index and got the
  // value 0, for which no following range can be named.
  if (last > 0 && last < total) {
    const std::int64_t to = std::min(total, last + kRunningOrderPage);
    lines.push_back(ListLine{"▼ senare slides (" + std::to_string(last + 1) + "–" + std::to_string(to) + " av " +
                                 std::to_string(total) + ")",
                             -(last + 1)});
  }
  return lines;
}

LiveItem live_item(const nlohmann::json& reply) {
  return {json_i64(reply, "index").value_or(0), json_i64(reply, "total").value_or(0),
          json_string_field(reply, "title")};
}

// An empty result means there is no media line to show: the screen is blank, or the slide's media
// is neither video nor audio.
std::string format_media_line(const nlohmann::json& r) {
  if (json_flag(r, "blank")) return {};
  const auto* kind = json_member(r, "media_kind");
  if (!kind || !kind->is_string()) return {};
  // get_ref throws on a value of another type, so the string check above must come first. The
  // reference points into the reply and copies nothing.
  const std::string& kind_text = kind->get_ref<const std::string&>();
  if (kind_text != "video" && kind_text != "audio") return {};
  const auto& playback = object_field(r, "playback");
  // The fallbacks describe ordinary playback: without a "playback" object the line reads as
  // playing at rate 1, not looping, with subtitles on.
  const bool playing = json_flag(playback, "playing", true);
  double rate = 1;
  if (const auto* value = json_member(playback, "rate"); value && value->is_number()) rate = value->get<double>();
  const bool looping = json_flag(playback, "looping", false);
  const bool subtitles = json_flag(playback, "subtitles", true);
  std::string line = std::string("Film: ") + (playing ? "spelar" : "pausad") + " · " + rate_text(rate);
  if (looping) line += " · loop";
  // Audio gets no word about subtitles. For video the flag matters only when a subtitle address is
  // present; a paused, looping film at 1.5 with subtitles off reads "Film: pausad · 1,5× · loop ·
  // undertext av".
  if (kind_text == "video") {
    const auto* url = json_member(r, "subtitle_url");
    if (url && url->is_string()) {
      line += subtitles ? " · undertext på" : " · undertext av";
    } else {
      line += " · ingen undertext";
    }
  }
  return line;
}

}  // namespace zx::window
