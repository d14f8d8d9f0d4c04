/*
 * Pins down which bodies the request readers accept, the exact refusal text with its line and
 * column, and the values that land in the records. One table pairs a reader and a body with the
 * expected text, a second test compares accepted bodies with whole records or single fields, and a
 * third checks the JSON written for a list of room notices. That third test also feeds a written
 * notice back through its reader, so the two can't drift apart on that shape unnoticed.
 */
#include "api/records.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/json/writer.h"

namespace zx::api {
namespace {

// Folds a result into one text, so accepted and refused bodies fit the same table column. An
// accepted body gives just "ok", whatever its values; ReadTheirFields compares those.
template <class T>
std::string outcome(const Result<T, ReadError>& r) {
  return r ? std::string("ok") : r.error().message;
}

// Columns count from 1 and mark where reading stopped: in `{"camera": 256}` the 6 is column 14,
// and `{}` misses its field at the closing brace, column 2. A repeated `delta` is refused at the
// closing quote of the second key, column 20, before the wrongly typed value after it is looked
// at. An array can be too short, as `[1]` at its bracket, or too long, as `[1,2,3]` at the 3,
// column 6.
TEST(RequestRecords, RefusalsOfEachRecord) {
  const struct {
    // The lambdas capture nothing and so convert to this plain function pointer, which lets
    // readers with different record types share one table.
    std::string (*read)(std::string_view);
    std::string_view body;
    std::string_view outcome;
  } cases[] = {
      {[](std::string_view b) { return outcome(read_cut_request(b)); }, "",
       "EOF while parsing a value at line 1 column 0"},
      {[](std::string_view b) { return outcome(read_cut_request(b)); }, "{}",
       "missing field `camera` at line 1 column 2"},
      {[](std::string_view b) { return outcome(read_cut_request(b)); }, "{\"camera\": 256}",
       "invalid value: integer `256`, expected u8 at line 1 column 14"},
      {[](std::string_view b) { return outcome(read_cut_request(b)); }, "{\"camera\": -1}",
       "invalid value: integer `-1`, expected u8 at line 1 column 13"},
      {[](std::string_view b) { return outcome(read_cut_request(b)); }, "{\"camera\": 1.0}",
       "invalid type: floating point `1.0`, expected u8 at line 1 column 14"},
      {[](std::string_view b) { return outcome(read_cut_request(b)); }, "5",
       "invalid type: integer `5`, expected struct CutIn at line 1 column 1"},
      {[](std::string_view b) { return outcome(read_cut_request(b)); }, "[2]", "ok"},
      {[](std::string_view b) { return outcome(read_transpose_request(b)); }, "", "ok"},
      {[](std::string_view b) { return outcome(read_transpose_request(b)); }, "[1]",
       "invalid length 1, expected struct TransposeIn with 2 elements at line 1 column 3"},
      {[](std::string_view b) { return outcome(read_transpose_request(b)); }, "[1,2,3]",
       "trailing characters at line 1 column 6"},
      {[](std::string_view b) { return outcome(read_transpose_request(b)); }, "{\"delta\": 2.5}",
       "invalid type: floating point `2.5`, expected i32 at line 1 column 13"},
      {[](std::string_view b) { return outcome(read_transpose_request(b)); }, "{\"delta\": 1, \"delta\": \"x\"}",
       "duplicate field `delta` at line 1 column 20"},
      {[](std::string_view b) { return outcome(read_transpose_request(b)); }, "{\"semitones\": null}", "ok"},
      {[](std::string_view b) { return outcome(read_program_update_request(b)); }, "", "ok"},
      {[](std::string_view b) { return outcome(read_program_update_request(b)); }, "{\"follow\": \"ja\"}",
       "invalid type: string \"ja\", expected a boolean at line 1 column 15"},
      {[](std::string_view b) { return outcome(read_program_update_request(b)); }, "[null,null,null,null]",
       "invalid length 4, expected struct ProgramUpdateIn with 5 elements at line 1 column 21"},
      {[](std::string_view b) { return outcome(read_alert_request(b)); }, "", "ok"},
      {[](std::string_view b) { return outcome(read_alert_request(b)); }, "{\"msg\": {\"a\": [1]}}", "ok"},
      {[](std::string_view b) { return outcome(read_alert_request(b)); }, "{\"msg\": [1,}",
       "expected value at line 1 column 12"},
      {[](std::string_view b) { return outcome(read_obs_update_request(b)); }, "", "ok"},
      {[](std::string_view b) { return outcome(read_obs_update_request(b)); }, "{\"scene\": 3}",
       "invalid type: integer `3`, expected a string at line 1 column 11"},
      {[](std::string_view b) { return outcome(read_obs_configure_request(b)); }, "", "ok"},
      {[](std::string_view b) { return outcome(read_obs_configure_request(b)); }, "{\"url\": \"x\", \"ndi\": 1}",
       "ok"},
      {[](std::string_view b) { return outcome(read_mixer_gain_request(b)); }, "",
       "EOF while parsing a value at line 1 column 0"},
      {[](std::string_view b) { return outcome(read_mixer_gain_request(b)); }, "{}", "ok"},
      {[](std::string_view b) { return outcome(read_mixer_gain_request(b)); }, "{\"mixbus\": 300}",
       "invalid value: integer `300`, expected u8 at line 1 column 14"},
      {[](std::string_view b) { return outcome(read_mixer_gain_request(b)); }, "{\"db\": \"5\"}",
       "invalid type: string \"5\", expected f32 at line 1 column 10"},
      {[](std::string_view b) { return outcome(read_mixer_settings_request(b)); }, "",
       "EOF while parsing a value at line 1 column 0"},
      {[](std::string_view b) { return outcome(read_mixer_settings_request(b)); }, "{\"names\": {\"1\": 5}}",
       "invalid type: integer `5`, expected a string at line 1 column 17"},
      {[](std::string_view b) { return outcome(read_mixer_settings_request(b)); }, "{\"names\": [\"a\"]}",
       "invalid type: sequence, expected a map at line 1 column 10"},
      {[](std::string_view b) { return outcome(read_room_notice_request(b)); }, "",
       "EOF while parsing a value at line 1 column 0"},
      {[](std::string_view b) { return outcome(read_room_notice_request(b)); }, "{}",
       "missing field `room` at line 1 column 2"},
      {[](std::string_view b) { return outcome(read_room_notice_request(b)); }, "{\"room\": \"fika\"}",
       "missing field `text` at line 1 column 16"},
      {[](std::string_view b) { return outcome(read_room_notice_request(b)); }, "[\"fika\"]",
       "invalid length 1, expected struct RoomNotice with 3 elements at line 1 column 8"},
      {[](std::string_view b) { return outcome(read_room_notice_request(b)); }, "{\"room\": \"hall\", \"text\": null}",
       "invalid type: null, expected a string at line 1 column 29"},
      {[](std::string_view b) { return outcome(read_room_notice_request(b)); }, "[\"fika\", \"kaffe\", null, 1]",
       "trailing characters at line 1 column 25"},
  };
  for (const auto& c : cases) {
    // A failing row always reports the same EXPECT line, so the trace adds the body that was being
    // read.
    SCOPED_TRACE(c.body);
    EXPECT_EQ(c.read(c.body), c.outcome);
  }
}

TEST(RequestRecords, ReadTheirFields) {
  // The keys come in the opposite order to the members, yet each value reaches its own: -3 is
  // `delta`, 20 is `semitones`.
  EXPECT_EQ(read_transpose_request("{\"semitones\": 20, \"delta\": -3}").value(), (TransposeIn{-3, 20}));
  EXPECT_EQ(read_transpose_request("").value(), TransposeIn{});
  EXPECT_EQ(read_program_update_request(
                R"({"lower_third": true, "scene": "Predikan", "follow": false, "rtmp": "rtmp://x/y", "action": "start"})")
                .value(),
            (ProgramUpdateIn{"start", "rtmp://x/y", false, "Predikan", true}));
  // Whitespace before and after the object doesn't count as trailing characters.
  EXPECT_EQ(read_cut_request(" {\"camera\": 3} \n").value(), CutIn{3});
  // `msg` is no field of this record, so its value is skipped and the result equals a record with
  // nothing set. The refusals table shows that a skipped value must still be well-formed JSON.
  EXPECT_EQ(read_alert_request("{\"msg\": \"hej\"}").value(), AlertIn{});
  EXPECT_EQ(read_alert_request("{\"text\": \"Bil med reg ABC123\"}").value(), AlertIn{"Bil med reg ABC123"});
  // The array form has no keys, so position alone decides which member a value fills.
  EXPECT_EQ(read_obs_update_request("[true, \"Sång\"]").value(), (ObsUpdateIn{true, "Sång"}));
  EXPECT_EQ(read_obs_configure_request("{\"ndi_name\": \"ZX\", \"url\": \"http://a\"}").value(),
            (ObsConfigureIn{"http://a", "ZX"}));
  const auto gain = read_mixer_gain_request("{\"channel\": 3, \"db\": -12.5, \"host\": \"OFF\"}").value();
  EXPECT_EQ(gain.channel, 3);
  // -12.5 has an exact binary form, so comparing floats for equality works here.
  EXPECT_EQ(gain.db, -12.5f);
  EXPECT_EQ(gain.host, "OFF");
  // A whole number is accepted for a float field, while the reverse is refused: `1.0` for the u8
  // `camera` is an invalid type.
  EXPECT_EQ(read_mixer_gain_request("{\"db\": 5}").value().db, 5.0f);
  // Inside the `names` map a repeated key is allowed and the last value wins, "Präst" over "Tal".
  // A repeated field of a record is refused instead.
  const auto settings = read_mixer_settings_request("{\"count\": 16, \"names\": {\"1\": \"Tal\", \"1\": \"Präst\"}}");
  // Ends the test on a refusal, because the lines below dereference the result.
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->count, 16);
  EXPECT_EQ(settings->names, (std::map<std::string, std::string>{{"1", "Präst"}}));
  // The last member may be left out of the array: two values leave `child` unset, while one value
  // is refused as too short.
  EXPECT_EQ(read_room_notice_request("[\"fika\", \"Kaffe\"]").value(), (RoomNotice{"fika", "Kaffe", std::nullopt}));
  EXPECT_EQ(read_room_notice_request("[\"lekrum\", \"Hämta\", \"12\"]").value(), (RoomNotice{"lekrum", "Hämta", "12"}));
  EXPECT_EQ(read_room_notice_request("{\"child\": null, \"text\": \"t\", \"room\": \"hall\"}").value(),
            (RoomNotice{"hall", "t", std::nullopt}));
}

// Whole texts are compared, so key order, spacing and escapes all count. An unset `child` is still
// written, as null, and the notices keep the order of the vector: "lekrum" stays before "hall".
TEST(RoomNoticeList, WritesKeysInByteOrderWithNullChild) {
  const struct {
    std::vector<RoomNotice> notices;
    std::string written;
  } cases[] = {
      {{}, R"({"notices":[]})"},
      {{{"fika", "Kaffe är klart", std::nullopt}},
       R"({"notices":[{"child":null,"room":"fika","text":"Kaffe är klart"}]})"},
      {{{"lekrum", "", "7"}, {"hall", "\"a\"\n", ""}},
       R"({"notices":[{"child":"7","room":"lekrum","text":""},{"child":"","room":"hall","text":"\"a\"\n"}]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(write_room_notices_json(c.notices), c.written);
  // What the list writes, the request reads back.
  const auto list = nlohmann::json::parse(write_room_notices_json(std::vector<RoomNotice>{{"lekrum", "Hämta", "7"}}));
  // The reader takes a single notice, not the list, so the first element is taken out and written
  // on its own.
  const auto back = read_room_notice_request(zx::json::write_json(list["notices"][0]));
  EXPECT_EQ(back.value(), (RoomNotice{"lekrum", "Hämta", "7"}));
}

}  // namespace
}  // namespace zx::api
