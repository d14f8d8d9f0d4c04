/*
 * Pins the exact JSON text of the song records and the exact error messages of their readers.
 * Stored songs are written, compared with literals and read back; hand-written payloads then cover
 * absent, null, unknown and wrongly typed values. The editor record, draft, search hit and letter
 * count get smaller tests. Library rows hold the stored form, so a literal changed here can mean
 * that rows already written read differently.
 */
#include "songs/song_json.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/json/record.h"
#include "core/json/writer.h"
#include "songs/song_records.h"

namespace zx::songs {
namespace {


// Fills every field and gives an author's kind, a verse's language and a songbook's entry once
// with a value and once without. The first verse carries a quote, a tab, a backslash and a control
// character to exercise escaping; the second has no lines.
StoredSong full_record() {
  StoredSong r;
  r.id = 3;
  r.zintra_id = 77;
  r.song.titles = {"Morgon", "Andra"};
  r.song.authors = {{"Lind", "words"}, {"Berg", std::nullopt}};
  r.song.copyright = "Fri";
  r.song.ccli = "123";
  r.song.lang = "sv";
  r.song.verse_order = {"v1", "c", "v1"};
  r.song.verses = {{"v1", std::nullopt, {"Rad \"ett\"", "Tab\there\\", "\x01"}}, {"c", "en", {}}};
  r.comments = "Kom";
  r.songbooks = {{"Psalmer", "12"}, {"Lovsång", std::nullopt}};
  r.topics = {"Tro"};
  return r;
}

constexpr std::string_view kFullJson =
    R"({"id":3,"zintra_id":77,"song":{"titles":["Morgon","Andra"],)"
    R"("authors":[{"name":"Lind","kind":"words"},{"name":"Berg","kind":null}],)"
    R"("copyright":"Fri","ccli":"123","lang":"sv","verse_order":["v1","c","v1"],)"
    R"("verses":[{"id":"v1","lang":null,"lines":["Rad \"ett\"","Tab\there\\","\u0001"]},)"
    R"({"id":"c","lang":"en","lines":[]}]},"comments":"Kom",)"
    R"("songbooks":[{"name":"Psalmer","entry":"12"},{"name":"Lovsång","entry":null}],"topics":["Tro"]})";

// A default StoredSong: id 0, optionals null, lists empty but present. The text is 172 characters
// long, which the last case of RefusalsCarryTheReadersMessage relies on.
constexpr std::string_view kEmptyJson =
    R"({"id":0,"zintra_id":null,"song":{"titles":[],"authors":[],"copyright":null,"ccli":null,)"
    R"("lang":null,"verse_order":[],"verses":[]},"comments":null,"songbooks":[],"topics":[]})";

TEST(StoredSongJson, WritesEveryKeyInDeclaredOrder) {
  EXPECT_EQ(stored_song_to_json(full_record()), kFullJson);
  EXPECT_EQ(stored_song_to_json(StoredSong{}), kEmptyJson);
}

TEST(StoredSongJson, ReadsWhatItWrites) {
  for (const auto& record : {full_record(), StoredSong{}}) {
    auto back = read_stored_song(stored_song_to_json(record));
    ASSERT_TRUE(back) << display_text(back.error());
    EXPECT_EQ(*back, record);
  }
}

// A minimal payload with the song's object replaced.
std::string with_song(std::string_view song) {
  // The text before `song` is 32 characters long, so an error at character n of the song is
  // reported at column 32 + n.
  return std::string(R"({"id":1,"zintra_id":null,"song":)") + std::string(song) +
         R"(,"comments":null,"songbooks":[],"topics":[]})";
}

TEST(StoredSongJson, ReadingRules) {
  const auto base = [](std::string_view extra) {
    return with_song(std::string(R"({"titles":["T"],"authors":[],"verse_order":[],"verses":[])") +
                     std::string(extra) + "}");
  };
  // Absent and null optional values are none; any text is a value; unknown keys are skipped.
  auto no_key = read_stored_song(base(""));
  auto null_key = read_stored_song(base(R"(,"copyright":null)"));
  auto empty_ccli = read_stored_song(base(R"(,"ccli":"")"));
  auto extra = read_stored_song(base(R"(,"extra":[1,2,[3]])"));
  ASSERT_TRUE(no_key && null_key && empty_ccli && extra);
  EXPECT_EQ(no_key->song.copyright, std::nullopt);
  EXPECT_EQ(*null_key, *no_key);
  EXPECT_EQ(empty_ccli->song.ccli, std::optional<std::string>(""));
  EXPECT_EQ(*extra, *no_key);
  auto without_comments = read_stored_song(
      R"({"id":1,"song":{"titles":[],"authors":[],"verse_order":[],"verses":[]},"songbooks":[],"topics":[]})");
  ASSERT_TRUE(without_comments);
  EXPECT_EQ(without_comments->comments, std::nullopt);
  EXPECT_EQ(without_comments->zintra_id, std::nullopt);

  // The array form holds every value in declared order.
  auto array_form = read_stored_song(R"([7,null,[["T"],[["Lind",null]],null,"1",null,[],[["v1",null,["a"]]]],null,[],[]])");
  ASSERT_TRUE(array_form) << display_text(array_form.error());
  EXPECT_EQ(array_form->id, 7);
  EXPECT_EQ(array_form->song.authors, (std::vector<Author>{{"Lind", std::nullopt}}));
  EXPECT_EQ(array_form->song.ccli, std::optional<std::string>("1"));
  EXPECT_EQ(array_form->song.verses.at(0).lines, std::vector<std::string>{"a"});
}

TEST(StoredSongJson, RefusalsCarryTheReadersMessage) {
  // In the first case the song object is 38 characters long and its missing key is noticed at the
  // closing brace, 32 + 38 = 70. The repeated key ends at the song's character 21, so 32 + 21 =
  // 53. The last case adds a space and an x to 172 characters, giving 174.
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {with_song(R"({"titles":[],"authors":[],"verses":[]})"), "missing field `verse_order` at line 1 column 70"},
      {with_song(R"({"titles":[],"titles":[],"authors":[],"verse_order":[],"verses":[]})"),
       "duplicate field `titles` at line 1 column 53"},
      {with_song(R"({"titles":[1],"authors":[],"verse_order":[],"verses":[]})"),
       "invalid type: integer `1`, expected a string at line 1 column 44"},
      {with_song(R"("Morgon")"), "invalid type: string \"Morgon\", expected struct Song at line 1 column 40"},
      {with_song(R"([["T"],[],null,null,null,[]])"),
       "invalid length 6, expected struct Song with 7 elements at line 1 column 60"},
      {with_song(R"([["T"],[],null,null,null,[],[],1])"), "trailing characters at line 1 column 64"},
      {R"([1,null])", "invalid length 2, expected struct StoredSong with 6 elements at line 1 column 8"},
      {R"({"id":"1"})", "invalid type: string \"1\", expected i64 at line 1 column 9"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {std::string(kEmptyJson) + " x", "trailing characters at line 1 column 174"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto read = read_stored_song(c.text);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, SongError::Kind::Json);
    EXPECT_EQ(display_text(read.error()), "json: " + c.message);
  }
  // Whitespace after the value is allowed; an unknown key may hold anything, however deep.
  EXPECT_TRUE(read_stored_song(std::string(kEmptyJson) + " \t\r\n"));
  std::string deep(kEmptyJson);
  // Position 1 is just after the opening brace, and keys of kEmptyJson follow, hence the comma at
  // the end of the insertion.
  deep.insert(1, R"("x":)" + std::string(5000, '[') + std::string(5000, ']') + ",");
  EXPECT_TRUE(read_stored_song(deep));
}

TEST(SongEditorRecordJson, CompactInKeyOrder) {
  EXPECT_EQ(song_editor_record_to_json({7, "Morgon", "", "", {{"v1", "Rad ett\nRad två"}, {"c", ""}}}),
            R"({"id":7,"title":"Morgon","author":"","ccli":"","verses":[{"label":"v1","text":"Rad ett\nRad två"},{"label":"c","text":""}]})");
}

// Only title is required. A left-out author, ccli, verses or lyrics takes its default, but null is
// not the same as absent: an author of null is refused.
TEST(SongDraftJson, DefaultsAndRefusals) {
  auto only_title = read_song_draft(R"({"title":"Morgon"})");
  ASSERT_TRUE(only_title);
  EXPECT_EQ(*only_title, (SongDraft{"Morgon", "", "", {}, ""}));
  auto full = read_song_draft(R"({"title":"T","author":"A","ccli":"1","verses":[{"label":"v1","text":"x"}],"lyrics":"y"})");
  ASSERT_TRUE(full);
  EXPECT_EQ(*full, (SongDraft{"T", "A", "1", {{"v1", "x"}}, "y"}));

  // Columns count from the start of the text here: the verse without text closes at character 37,
  // and the array's sixth element, one more than the five fields, stands at 19.
  const struct {
    std::string_view text;
    std::string message;
  } refused[] = {
      {"{}", "missing field `title` at line 1 column 2"},
      {R"({"title":"T","verses":[{"label":"v1"}]})", "missing field `text` at line 1 column 37"},
      {R"({"title":"T","author":null})", "invalid type: null, expected a string at line 1 column 26"},
      {R"(["T","A","",[],"",1])", "trailing characters at line 1 column 19"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(std::string(c.text));
    auto read = read_song_draft(c.text);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, c.message);
  }
}

// An absent ccli drops its key while an empty one is written as ""; zintra_id keeps its key with
// null. Keys are sorted, so authors comes first although SongHit is filled from its id on.
TEST(SongHitRecord, CcliLeftOutZintraIdNull) {
  EXPECT_EQ(json::write_record(SongHit{4, "Morgon", "Lind, Berg", std::nullopt, std::nullopt}),
            R"({"authors":"Lind, Berg","id":4,"title":"Morgon","zintra_id":null})");
  EXPECT_EQ(json::write_record(SongHit{4, "Morgon", "", 12, ""}),
            R"({"authors":"","ccli":"","id":4,"title":"Morgon","zintra_id":12})");
}

TEST(LetterCountForm, LetterAsText) {
  EXPECT_EQ(json::write_record(letter_count_form({U'Å', 3})), R"({"count":3,"letter":"Å"})");
  EXPECT_EQ(json::write_record(letter_count_form({U'#', 1})), R"({"count":1,"letter":"#"})");
}

}  // namespace
}  // namespace zx::songs
