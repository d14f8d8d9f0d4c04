// Every field of every form the server reads names itself and the value it refused. The fields
// and what each takes come from the records' own readers: a field added to a record is sent its
// wrong values here without touching this file, and a JSON row added to the route table fails
// until its reader is named below.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "api/records.h"
#include "api/records_hardware.h"
#include "api/records_translate.h"
#include "api/route_table.h"
#include "api/test_fixture.h"
#include "presenter/theme.h"
#include "songs/ccli.h"
#include "songs/song_json.h"
#include "translation/translate_settings.h"
#include "video/records_stream.h"

namespace zx::api {
namespace {

// The reader's refusal of a body, or "" when it takes it.
using Refusal = std::function<std::string(std::string_view)>;

template <class R>
Refusal refusal_of(R (*read)(std::string_view)) {
  return [read](std::string_view body) {
    auto read_body = read(body);
    return read_body ? std::string() : read_body.error().message;
  };
}

// The reader of each JSON row's body, by path.
const std::map<std::string, Refusal>& readers() {
  static const std::map<std::string, Refusal> by_path = {
      {"/api/songs", refusal_of(&songs::read_song_draft)},
      {"/api/songs/{id}", refusal_of(&songs::read_song_draft)},
      {"/api/theme", refusal_of(&presenter::read_slide_theme_request)},
      {"/api/alert", refusal_of(&read_alert_request)},
      {"/api/transpose", refusal_of(&read_transpose_request)},
      {"/api/ndi", refusal_of(&video::read_ndi_update_request)},
      {"/api/program", refusal_of(&read_program_update_request)},
      {"/api/hardware", refusal_of(&read_hardware_request)},
      {"/api/stream/config", refusal_of(&video::read_stream_config_request)},
      {"/api/stream/cut", refusal_of(&read_cut_request)},
      {"/api/rooms/notices", refusal_of(&read_room_notice_request)},
      {"/api/obs", refusal_of(&read_obs_update_request)},
      {"/api/obs/configure", refusal_of(&read_obs_configure_request)},
      {"/api/mixer/gain", refusal_of(&read_mixer_gain_request)},
      {"/api/mixer/settings", refusal_of(&read_mixer_settings_request)},
      {"/api/ccli/settings", refusal_of(&songs::read_ccli_settings)},
      {"/api/translate/settings", refusal_of(&translation::read_translate_settings_request)},
      {"/api/translate/caption", refusal_of(&read_caption_request)},
      {"/api/translate/slides", refusal_of(&read_slides_request)},
      {"/api/translate/listen", refusal_of(&read_listen_request)},
  };
  return by_path;
}

// The candidate keys of a form: the keys the program's records declare. The reader says which of
// them are its own (it skips a key it does not know), and how many fields it has: a field whose
// key is missing here fails the count below.
const std::vector<std::string>& candidate_keys() {
  static constexpr std::string_view kKeys =
      "accent action api_key api_key_set audio audio_delay_ms author authors background background_dim "
      "background_image_url backup camera cameras ccli channel chars_per_min child church comments "
      "configured copyright cost count date db decklink_input delta disconnect discovery_server encoder "
      "endpoint entry events extra_ips follow font fps from groups hdr height hint hls host hour_sek id "
      "kind label label_native lang layout letter license lines lines_per_slide listen_url lower_third "
      "lyrics margin_x margin_y mixbus multicast name names ndi ndi_name notices pairs pending program "
      "public_base rates receive report_url room rtl rtmp scene sdi_delay_ms sdi_output seconds "
      "sek_per_min semitones send send_audio send_name sermon_25_min_sek service song songbooks source "
      "source_lang target targets text text_shadow times title titles to topics "
      "translate_sek_per_million_chars translate_sek_per_min translated translations unix url verse_order "
      "verses video wan wan_quality whisper_endpoint whisper_key whisper_key_set whisper_sek_per_min width "
      "wrap_chars x32 x32_audio zintra_id ";
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> out;
    for (std::size_t at = 0; at < kKeys.size();) {
      const auto space = kKeys.find(' ', at);
      out.emplace_back(kKeys.substr(at, space - at));
      at = space + 1;
    }
    return out;
  }();
  return keys;
}

// What the reader expects of `key` ("u8", "a string", ...), from its refusal of a value of
// another type there, or "" when the form has no such field.
std::string expected_of(const Refusal& refusal, const std::string& key) {
  const std::pair<const char*, const char*> probes[] = {
      {"true", "invalid type: boolean `true`, expected "},
      {"0", "invalid type: integer `0`, expected "},
      {"\"s\"", "invalid type: string \"s\", expected "},
  };
  for (const auto& [probe, refused] : probes) {
    const std::string message = refusal("{\"" + key + "\":" + probe + "}");
    if (!message.starts_with(refused)) continue;
    const std::size_t begin = std::string_view(refused).size();
    const auto at = message.find(" at line ", begin);
    return message.substr(begin, at == std::string::npos ? std::string::npos : at - begin);
  }
  return {};
}

// How many fields the reader's record has, from its refusal of an empty array form; 0 when that
// form is taken (every field has a default).
std::size_t field_count(const Refusal& refusal) {
  const std::string message = refusal("[]");
  const auto with = message.find(" with ");
  if (!message.starts_with("invalid length") || with == std::string::npos) return 0;
  return std::stoul(message.substr(with + 6));
}

struct Wrong {
  std::string json;   // as sent
  std::string named;  // what the refusal must show of it
};

// Wrong values for a field that expects `word`: another type, a number beyond its range, a number
// beyond any (1e309), and a long text that is named by its start.
std::vector<Wrong> wrong_values(const std::string& word) {
  const std::string long_text(300, 'x');
  std::vector<Wrong> out = {{"\"" + long_text + "\"", std::string(40, 'x')}};
  if (word == "a string" || word == "a sequence" || word == "a map" || word.starts_with("struct ")) {
    out.push_back({"17", "17"});
    out.push_back({"true", "true"});
    out.push_back({"1e309", "1e309"});
    if (word == "a string") out.erase(out.begin());
  } else if (word == "a boolean") {
    out.push_back({"\"kanske\"", "kanske"});
    out.push_back({"1e309", "1e309"});
  } else if (word.size() <= 3 && (word[0] == 'u' || word[0] == 'i' || word[0] == 'f')) {
    out.push_back({"\"7x\"", "7x"});
    out.push_back({"1e309", "1e309"});
    out.push_back({"-1e309", "-1e309"});
    if (word[0] == 'u') out.push_back({"-5", "-5"});
  } else {  // one of the names of a choice
    out.push_back({"17", "17"});
    out.push_back({"\"ingen-sådan\"", "ingen-sådan"});
  }
  return out;
}

// Texts a route's own rule gives instead, as its form is written: they name the field by its
// label and the range, not the value.
bool is_the_rows_own_text(const std::string& path, const std::string& key, const std::string& text) {
  return path == "/api/mixer/gain" && key == "channel" && text == "{\"error\":\"kanalen ska vara 1–32\"}";
}

bool reads_in_english(const std::string& text) {
  for (const char* word : {" at line ", "expected", "invalid", "missing field", "unknown", "duplicate", "EOF",
                           "struct ", "escape", "floating point", "integer"}) {
    if (text.find(word) != std::string::npos) return true;
  }
  return false;
}

TEST(FieldRefusals, EveryFieldOfEveryFormNamesItselfAndTheValue) {
  testing::LiveFixture fixture;
  const auto port = fixture.start();
  int fields = 0;
  for (const auto& route : route_table()) {
    if (route.body != BodyKind::Json) continue;
    const std::string row(route.path);
    const auto reader = readers().find(row);
    ASSERT_NE(reader, readers().end()) << row << ": name its reader in readers() above";
    const std::string path = route.match == Match::Exact ? row : "/api/songs/12";
    const char* method = static_cast<int>(route.methods) & static_cast<int>(Methods::Post) ? "POST" : "PUT";
    // A refusal the route gives whatever the body (what it needs of the running program): such a
    // reply is no answer about a field.
    const auto empty = testing::ask(port, method, path, {{"Content-Type", "application/json"}}, "{}");
    std::size_t found = 0;
    for (const auto& key : candidate_keys()) {
      const std::string word = expected_of(reader->second, key);
      if (word.empty()) continue;
      ++found;
      ++fields;
      for (const auto& wrong : wrong_values(word)) {
        const std::string body = "{\"" + key + "\":" + wrong.json + "}";
        if (reader->second(body).empty()) continue;  // a value the field takes after all
        SCOPED_TRACE(std::string(method) + " " + path + " " + body.substr(0, 80));
        const auto reply = testing::ask(port, method, path, {{"Content-Type", "application/json"}}, body);
        if (reply.status >= 400 && reply.body == empty.body) continue;
        // A number the route's own rule moves into its range is kept and said so, and a value a
        // route takes in that way leaves the refusal to a field the body lacks.
        if (reply.status == 200 && reply.body.find("\"adjusted\":[\"") != std::string::npos &&
            reply.body.find(wrong.named) != std::string::npos) {
          continue;
        }
        if (reply.status == 400 && wrong.named == "-5" && reply.body.find("» saknas") != std::string::npos) continue;
        EXPECT_EQ(reply.status, 400) << reply.body;
        EXPECT_FALSE(reads_in_english(reply.body)) << reply.body;
        if (is_the_rows_own_text(row, key, reply.body)) continue;
        EXPECT_NE(reply.body.find("«" + key + "»"), std::string::npos) << "the field is not named: " << reply.body;
        EXPECT_NE(reply.body.find(wrong.named), std::string::npos) << "the value is not named: " << reply.body;
        EXPECT_LT(reply.body.size(), 400U) << "a long value is named by its start: " << reply.body;
      }
    }
    if (const auto count = field_count(reader->second); count != 0) {
      EXPECT_EQ(found, count) << row << ": a field's key is not among candidate_keys()";
    }
  }
  EXPECT_GT(fields, 30);
}

}  // namespace
}  // namespace zx::api
