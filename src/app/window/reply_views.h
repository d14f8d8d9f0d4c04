#pragma once
// The control window's texts: each view turns one JSON reply of the program's API into the plain
// Swedish text of a read-only control or the lines of a list box. Views never fail: a missing
// field, or one of another JSON type, gives its default.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace zx::window {

struct ListLine {
  std::string text;
  std::int64_t value = 0;
  // A line about the list, not one of its items (it cannot be chosen): "visar 5 000 av 20 000 …".
  bool note = false;
  friend bool operator==(const ListLine&, const ListLine&) = default;
};

// A whole number with a space between groups of three digits: "20 000".
std::string grouped_number(std::uint64_t number);
// What a list cut to its first `shown` of `total` items says of itself, empty when it is whole:
// "visar 5 000 av 20 000 — sök för att hitta fler".
std::string cut_list_note(std::uint64_t shown, std::uint64_t total);
// The note of a search reply whose "hits" hold the first of its "total".
std::string cut_hits_note(const nlohmann::json& reply);

// Field readings of a reply's top-level object.
// The member under the key, or null (also when the value is not an object).
const nlohmann::json* json_member(const nlohmann::json& value, std::string_view key);
std::string json_string_field(const nlohmann::json& value, std::string_view key);
std::string json_field_text(const nlohmann::json& value, std::string_view key);
// The same, a number written with the Swedish decimal comma and two decimals at most ("29,97",
// "0,53" of 0.53087264, "0,5", "-0,04"); an integral one without ("12").
std::string decimal_field_text(const nlohmann::json& value, std::string_view key);
// The text of a number (integers in decimal, others as the JSON writer writes them) or a string.
std::string json_value_text(const nlohmann::json& value);
bool json_flag(const nlohmann::json& value, std::string_view key, bool fallback = false);
// An integer that fits a signed 64-bit value.
std::optional<std::int64_t> json_i64(const nlohmann::json& value, std::string_view key);
// An integer from 0 to the largest unsigned 64-bit value.
std::optional<std::uint64_t> json_u64(const nlohmann::json& value, std::string_view key);

// Trimmed decimal signed 32-bit integer with an optional sign; none for anything else.
std::optional<std::int32_t> parse_int_text(std::string_view text);

std::string format_song_count(std::optional<std::uint64_t> count);
std::string format_library_header(std::optional<std::uint64_t> count, std::string_view path);
std::string format_bible_list(const nlohmann::json& reply);
std::string format_mixer_view(const nlohmann::json& reply);
// `before` and a sentence on the gain sent and not yet confirmed by the desk ("pending_db"); empty
// when there is none.
// A level in dB as the window writes every one: one decimal after a comma ("7,8", "-12,5").
std::string decibel_field_text(const nlohmann::json& value, std::string_view key);
std::string mixer_pending_text(const nlohmann::json& reply, std::string_view before = {});
std::string format_stream_view(const nlohmann::json& reply);
// The stream tab's text: the warning (when there is one), kStreamHint and the key's note above
// the view.
std::string format_stream_tab_text(const nlohmann::json& reply);
// The most serious state first: "⚠ IGÅNG — " or "⚠ stoppad — " and the first line of the status's
// "error", then, while it runs, "⚠ " and its "hint" (why it runs degraded); empty when there is
// neither.
std::string stream_warning(const nlohmann::json& reply);
// The OBS reply's hint while it says that OBS's answer is awaited ("väntar på OBS …"), else
// empty: the status line then says so instead of "klart".
std::string obs_pending_text(const nlohmann::json& reply);
// Its two parts: how the broadcast fails or ended ("⚠ IGÅNG — …", "⚠ stoppad — …"), and why it
// runs degraded ("⚠ " and the hint, only while it runs); empty when there is none.
std::string stream_fault(const nlohmann::json& reply);
std::string stream_degradation(const nlohmann::json& reply);
// The OBS tab's text: kObsHint above the view.
std::string format_obs_tab_text(const nlohmann::json& reply);
std::string format_program_view(const nlohmann::json& reply);
std::string format_ndi_view(const nlohmann::json& reply);
std::string format_obs_view(const nlohmann::json& reply);
std::string format_record_view(const nlohmann::json& reply);
// The program output's and the recording's most serious state, as stream_warning gives the
// broadcast's: "⚠ inspelningen stoppad — disken är full"; empty when there is no error.
std::string program_warning(const nlohmann::json& reply);
std::string record_warning(const nlohmann::json& reply);
std::string format_translate_view(const nlohmann::json& reply);
std::string format_ccli_view(const nlohmann::json& reply);
std::string format_hall_view(const nlohmann::json& reply);
std::string format_listen_result(const nlohmann::json& reply);
// The status after a sermon line went out: "raden visas på projektorn", or, when a later line came
// before some languages were asked, "raden visades på projektorn; nästa rad kom före
// översättningen till ar" (no failure: the later line is the one shown).
std::string caption_sent_status(const nlohmann::json& reply);
std::string format_slides_result(const nlohmann::json& reply);

inline constexpr std::string_view kObsHint = "OBS-lösenord läses bara från ZINTRA_OBS_PASSWORD.";
inline constexpr std::string_view kStreamHint = "Bildmixer (1x SDI + 2x mobiler + X32)";

// The song list's lines, with the note of a cut list as its last line.
std::vector<ListLine> song_hit_lines(const nlohmann::json& reply);
ListLine song_hit_line(const nlohmann::json& hit);
// (media id, line text) per hit.
std::vector<std::pair<std::string, std::string>> media_hit_lines(const nlohmann::json& reply);
std::string verse_block(const nlohmann::json& verse);
// The song editor's lyrics: the verse blocks joined by an empty line.
std::string song_editor_text(const nlohmann::json& song);

// The service tab ("Gudstjänst") from a state snapshot.
struct StateView {
  std::string header;
  std::string live_text;
  // The "Nästa" preview: its head (the title and the slide's label, or "Slut på ordningen") and
  // the slide's lines; the text is the two, the head on a line of its own. The window cuts the
  // head to one line of the preview's width, so the slide's lines stay in view.
  std::string preview_head;
  std::string preview_lines;
  std::string preview_text;
  std::vector<ListLine> playlist;
};
// The running order marks the live slide's row: "▶ 3. Vers 1". The state carries the part of a
// long running order around the live slide; rows at its ends lead to the parts before and after
// (running_order_lines).
StateView format_state_view(const nlohmann::json& reply);
// How many rows a part of the running order read from "/api/playlist" holds.
inline constexpr std::int64_t kRunningOrderPage = 500;
// The rows of a part of the running order (entries of "/api/playlist" or of the state), the live
// slide marked. A row's value is its slide number; when slides lie before or after the part, a
// row "▲ tidigare slides (…)" first and "▼ senare slides (…)" last has as its value the first
// slide of the page to read, negated.
std::vector<ListLine> running_order_lines(const nlohmann::json& entries, std::int64_t total,
                                          std::optional<std::int64_t> live);
// The slide live in a state snapshot: its place in the order, the order's length and its title.
struct LiveItem {
  std::int64_t index = 0;
  std::int64_t total = 0;
  std::string title;
  bool operator==(const LiveItem&) const = default;
};
LiveItem live_item(const nlohmann::json& reply);
std::string format_media_line(const nlohmann::json& reply);
ListLine playlist_line(const nlohmann::json& entry);

}  // namespace zx::window
