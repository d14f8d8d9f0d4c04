/*
 * Pins what draft_to_song makes of the texts in an editor draft, and what song_to_editor_record
 * gives back for showing. The tests begin with the two text helpers, clean_editor_text and
 * is_verse_label, go on to refused drafts and the separate parts of a draft, and end with a round
 * trip through a library file. Many drafts start from titled_draft, so that one field varies at a
 * time; draft_ok and draft_error turn the two outcomes of draft_to_song into plain values to
 * compare. The tests share no state and need no order.
 */
#include "songs/editor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "core/testing/temp_data_dir.h"
#include "songs/library.h"
#include "songs/song_json.h"

namespace zx::songs {
namespace {

using ::testing::ElementsAre;

// A draft with a valid title, since a blank one is refused before anything else is looked at and
// would hide the case under test.
SongDraft titled_draft(std::string lyrics) {
  SongDraft draft;
  draft.title = "Sång";
  draft.lyrics = std::move(lyrics);
  return draft;
}

// On a refusal this records a failure and returns an empty song, so the caller's comparison still
// runs instead of reading a result that holds no value.
StoredSong draft_ok(const SongDraft& draft, const std::optional<StoredSong>& existing = std::nullopt) {
  auto song = draft_to_song(draft, existing);
  EXPECT_TRUE(song.has_value()) << (song ? "" : display_text(song.error()));
  return song ? *song : StoredSong{};
}

// The message of a refused draft. An accepted one gives "(no error)", which equals no expected
// message, so the caller's comparison fails and says why.
std::string draft_error(const SongDraft& draft) {
  auto song = draft_to_song(draft, std::nullopt);
  if (song) return "(no error)";
  EXPECT_EQ(song.error().kind, SongError::Kind::Message);
  return display_text(song.error());
}

// Counts pieces, not bytes: "å" repeated 160 times is 320 bytes in UTF-8, which is what the limits
// in characters are tested with.
std::string repeated(std::string_view piece, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += piece;
  return out;
}

// The order matters to the result. Five blanks and 160 x with limit 160 are cut to five blanks and
// 155 x, then trimmed to 155 x; trimming first would leave 160. Controls go before the cut, so two
// of them before "abc" with limit 3 cost no letter.
TEST(CleanEditorText, DropsControlsCutsThenTrims) {
  const struct {
    std::string_view name;
    // Owns its bytes, because some rows are built from temporary strings and one holds a NUL in
    // the middle, where a plain literal would end.
    std::string text;
    std::size_t limit;
    std::string cleaned;
  } cases[] = {
      {"plain", "Härlig är jorden", 160, "Härlig är jorden"},
      {"line feed joins the words", "Härlig\när", 160, "Härligär"},
      {"CR LF, NUL, DEL and C1 go", std::string("a\r\nb") + '\0' + "c\x7f" "d\u0085e\u009f", 160, "abcde"},
      {"tab stays inside", "a\tb", 160, "a\tb"},
      {"controls do not count", "\x01\x02" "abc", 3, "abc"},
      {"blanks count before the trim", "     " + repeated("x", 160), 160, repeated("x", 155)},
      {"cut counts characters, not bytes", repeated("å", 170), 160, repeated("å", 160)},
      {"unicode blanks trimmed", "\u00a0\u2003ord\u3000\t", 160, "ord"},
      {"only controls", "\n\r\x1b", 160, ""},
      {"limit zero", "abc", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    EXPECT_EQ(clean_editor_text(c.text, c.limit), c.cleaned);
  }
}

// A label is one letter out of a fixed set in either case, with at most two digits right after it.
// Blanks around it are ignored, the no-break space too, but one inside ("v 1") is not. "x1" fails
// on its letter, "v123" on its third digit and "v¹" because a superscript is no digit here.
TEST(IsVerseLabel, LetterThenAtMostTwoDigits) {
  const struct {
    std::string_view text;
    bool label;
  } cases[] = {
      {"v", true},     {"V1", true},   {"  c  ", true}, {"b12", true},  {"e", true},    {"I", true},
      {"o9", true},    {"P", true},    {"t00", true},   {"v123", false}, {"x1", false}, {"v 1", false},
      {"vers", false}, {"", false},    {"   ", false}, {"1", false},   {"Ö", false},   {"v¹", false},
      {"c\u00a0", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(is_verse_label(c.text), c.label);
  }
}

// Each draft has to be refused with exactly the message beside it, so the cases also fix which
// check speaks when several could.
TEST(DraftToSong, RefusesWithTheEditorsMessages) {
  SongDraft blank_title;
  blank_title.title = "   ";
  blank_title.lyrics = "a";
  // Copied from blank_title to keep its lyrics, so that the title stays the only fault.
  SongDraft control_title = blank_title;
  control_title.title = "\n\r\x01";
  SongDraft title_and_ccli = blank_title;
  title_and_ccli.ccli = "12-3";

  std::vector<std::pair<std::string, SongDraft>> cases = {
      {"sången behöver en titel", blank_title},
      {"sången behöver en titel", control_title},
      {"sången behöver en titel", title_and_ccli},  // the title is checked first
  };
  // Refused as typed, not repaired: a hyphen, 13 digits where 12 are allowed, full-width digits, a
  // blank between digits and a sign.
  for (std::string bad_ccli : {"12-34", "1234567890123", "１２３", "12 34", "+1"}) {
    SongDraft draft = titled_draft("a");
    draft.ccli = bad_ccli;
    cases.emplace_back("CCLI-nummer ska vara siffror, högst 12", draft);
  }
  SongDraft too_many = titled_draft("a");
  // The limit counts the entries of the list, blank ones included: 41 entries are too many
  // although only one has text. That one text also rules out the message about a missing verse.
  too_many.verses.assign(41, VerseDraft{"v", ""});
  too_many.verses[7].text = "bara en";
  cases.emplace_back("för många verser (max 40)", too_many);
  // 41 blocks with an empty line after each, so the same limit holds for verses split out of the
  // lyrics.
  SongDraft too_many_blocks = titled_draft(repeated("rad\n\n", 41));
  cases.emplace_back("för många verser (max 40)", too_many_blocks);
  // Both sources of verses are blank here. With text in the lyrics the blank list would be passed
  // over and the draft accepted, see BlankListFallsBackToLyrics.
  SongDraft no_verses = titled_draft(" \n\n \r\n");
  no_verses.verses = {{"v1", "  "}, {"c", "\n"}};
  cases.emplace_back("sången behöver minst en vers", no_verses);
  SongDraft only_controls = titled_draft("");
  // Not blank as typed, but nothing is left once the controls are dropped.
  only_controls.verses = {{"v1", "\x01\n\x02"}};
  cases.emplace_back("sången behöver minst en vers", only_controls);

  for (const auto& [message, draft] : cases) {
    SCOPED_TRACE(draft.title + " / " + draft.ccli);
    EXPECT_EQ(draft_error(draft), message);
  }
}

// Blanks around the number are trimmed, and a blank field means no number rather than an empty
// one. The number stays text, so "007" keeps its zeros, and 12 digits are the longest accepted.
TEST(DraftToSong, CcliNumber) {
  const struct {
    std::string_view text;
    std::optional<std::string> ccli;
  } cases[] = {
      {" 12345 ", "12345"}, {"", std::nullopt}, {"  \t", std::nullopt}, {"123456789012", "123456789012"},
      {"007", "007"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    SongDraft draft = titled_draft("a");
    draft.ccli = c.text;
    EXPECT_EQ(draft_ok(draft).song.ccli, c.ccli);
  }
}

// The title goes through the same cut and trim as in CleanEditorText: five blanks and 160 T leave
// 155. The author field becomes one author without a role, comma and all, and its line feed
// vanishes without leaving a blank.
TEST(DraftToSong, TitleAndAuthorAreCleaned) {
  SongDraft draft = titled_draft("a");
  draft.title = "     " + repeated("T", 160);
  draft.author = "  Anna Lind, Per\nBerg  ";
  const StoredSong song = draft_ok(draft);
  EXPECT_THAT(song.song.titles, ElementsAre(repeated("T", 155)));
  EXPECT_THAT(song.song.authors, ElementsAre(Author{"Anna Lind, PerBerg", std::nullopt}));

  // A blank field gives an empty list, not one author with an empty name.
  draft.author = " \n ";
  EXPECT_TRUE(draft_ok(draft).song.authors.empty());
}

// Two line feeds in a row end a block. The first line of a block is its label only if it is one by
// is_verse_label and more lines follow; otherwise it is text and the block is named "v" and a
// number. That number counts unlabelled blocks alone, so "a", a block labelled C and "b" become
// v1, c and v2. Equal ids are neither merged nor renumbered: "V1", "C" and an unlabelled block
// give v1, c, v1.
TEST(DraftToSong, VersesFromLyrics) {
  const struct {
    std::string_view name;
    std::string lyrics;
    std::vector<Verse> verses;
    // One id for each verse in the order of the verses, repeated where two verses share an id.
    std::vector<std::string> order;
  } cases[] = {
      {"labelled and unlabelled blocks", "V1\na\n\nC\nb\n\nc",
       {{"v1", std::nullopt, {"a"}}, {"c", std::nullopt, {"b"}}, {"v1", std::nullopt, {"c"}}},
       {"v1", "c", "v1"}},
      {"no label word", "Refräng\nx\n\ny",
       {{"v1", std::nullopt, {"Refräng", "x"}}, {"v2", std::nullopt, {"y"}}}, {"v1", "v2"}},
      {"CR LF like LF", "V1\r\na\r\n\r\nx\r\ny",
       {{"v1", std::nullopt, {"a"}}, {"v1", std::nullopt, {"x", "y"}}}, {"v1", "v1"}},
      {"a line of blanks separates nothing", "a\n   \nb",
       {{"v1", std::nullopt, {"a", "b"}}}, {"v1"}},
      {"three line feeds separate like two", "a\n\n\nb",
       {{"v1", std::nullopt, {"a"}}, {"v2", std::nullopt, {"b"}}}, {"v1", "v2"}},
      {"a one-line label is text", "c",
       {{"v1", std::nullopt, {"c"}}}, {"v1"}},
      {"label lowered, lines trimmed", "  B2  \n  brygga  \n\n\n\n",
       {{"b2", std::nullopt, {"brygga"}}}, {"b2"}},
      {"counter counts unlabelled blocks only", "a\n\nC\nx\n\nb",
       {{"v1", std::nullopt, {"a"}}, {"c", std::nullopt, {"x"}}, {"v2", std::nullopt, {"b"}}},
       {"v1", "c", "v2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    const StoredSong song = draft_ok(titled_draft(c.lyrics));
    EXPECT_EQ(song.song.verses, c.verses);
    EXPECT_EQ(song.song.verse_order, c.order);
  }
}

// A filled list wins over the lyrics, and its texts are taken as text: "c" alone is a line, and an
// empty line inside an entry splits nothing. A label that is none is replaced by "v" and the
// verse's place among those kept. "Vers 1" is the third kept, so v3; two blank entries are then
// dropped, so "Refräng" is v4. Lyrics number differently, counting unlabelled blocks only.
TEST(DraftToSong, VersesFromTheList) {
  SongDraft draft = titled_draft("lyrics are not read");
  draft.verses = {
      {" C ", "a\r\nb"},
      {"c", "c"},
      {"Vers 1", "d"},
      {"x", ""},           // dropped, does not count
      {"v12", "\n \n"},    // nothing left: dropped
      {"Refräng", "e\n\nf"},
  };
  const StoredSong song = draft_ok(draft);
  EXPECT_EQ(song.song.verses, (std::vector<Verse>{{"c", std::nullopt, {"a", "b"}},
                                                  {"c", std::nullopt, {"c"}},
                                                  {"v3", std::nullopt, {"d"}},
                                                  {"v4", std::nullopt, {"e", "f"}}}));
  EXPECT_THAT(song.song.verse_order, ElementsAre("c", "c", "v3", "v4"));
}

// Forty entries are the most accepted, one fewer than the refused list above. The 39 blank ones
// are dropped before numbering, so the last entry becomes v1 and not v40 when its label is no
// label.
TEST(DraftToSong, ListOfFortyWithOneText) {
  for (const std::string label : {"b", "Vers"}) {
    SCOPED_TRACE(label);
    SongDraft draft = titled_draft("");
    draft.verses.assign(40, VerseDraft{"v9", " "});
    draft.verses[39] = VerseDraft{label, "ensam"};
    const StoredSong song = draft_ok(draft);
    // An assertion that stops the test, since the next line reads the first verse.
    ASSERT_EQ(song.song.verses.size(), 1u);
    EXPECT_EQ(song.song.verses[0].id, label == "b" ? "b" : "v1");
  }
}

// A list whose entries are all blank counts as no list, so the lyrics are read, with their label
// rule.
TEST(DraftToSong, BlankListFallsBackToLyrics) {
  SongDraft draft = titled_draft("C\nrefräng");
  draft.verses = {{"v1", " "}, {"v2", ""}};
  EXPECT_EQ(draft_ok(draft).song.verses, (std::vector<Verse>{{"c", std::nullopt, {"refräng"}}}));
}

// At most 30 lines are kept in a verse and 400 characters in a line; what goes beyond is cut off
// without an error.
TEST(DraftToSong, LineLimits) {
  std::string many;
  // Each round adds a text line, an empty line and one holding only a control, 105 lines in all.
  // Ending at "rad 30" shows that only lines with text count; otherwise the cut would fall near
  // "rad 10".
  for (int i = 1; i <= 35; ++i) many += "rad " + std::to_string(i) + "\n\n\x01\n";
  SongDraft draft = titled_draft("");
  draft.verses = {{"v1", many}, {"v2", repeated("ö", 450)}};
  const StoredSong song = draft_ok(draft);
  ASSERT_EQ(song.song.verses.size(), 2u);
  ASSERT_EQ(song.song.verses[0].lines.size(), 30u);
  EXPECT_EQ(song.song.verses[0].lines.back(), "rad 30");
  EXPECT_THAT(song.song.verses[1].lines, ElementsAre(repeated("ö", 400)));
}

TEST(DraftToSong, ChangingASongKeepsWhatTheEditorDoesNotShow) {
  StoredSong existing;
  existing.id = 42;
  existing.zintra_id = 7;
  existing.song.titles = {"Gammal", "Andra titeln"};
  existing.song.authors = {{"A", "words"}, {"B", "music"}};
  existing.song.copyright = "Fri";
  existing.song.ccli = "111";
  existing.song.lang = "sv";
  existing.song.verse_order = {"c", "v1"};
  existing.song.verses = {{"v1", "en", {"old"}}, {"c", std::nullopt, {"old c"}}};
  existing.comments = "kommentar";
  existing.songbooks = {{"Psalmer", "12"}};
  existing.topics = {"Morgon"};

  // The CCLI field is left empty on purpose: the stored "111" must be cleared, not kept.
  SongDraft draft;
  draft.title = "Ny";
  draft.author = "A, B";
  draft.verses = {{"v1", "ny rad"}};
  const StoredSong song = draft_ok(draft, existing);

  StoredSong expected;
  expected.id = 42;
  expected.zintra_id = 7;
  expected.song.titles = {"Ny"};
  expected.song.authors = {{"A, B", std::nullopt}};
  expected.song.copyright = "Fri";
  expected.song.lang = "sv";
  expected.song.verse_order = {"v1"};
  expected.song.verses = {{"v1", std::nullopt, {"ny rad"}}};
  expected.comments = "kommentar";
  expected.songbooks = {{"Psalmer", "12"}};
  expected.topics = {"Morgon"};
  // Compares the whole record, so a field lost or kept by mistake shows up without a check of its
  // own.
  EXPECT_EQ(song, expected);

  // The same draft as a new song: nothing of the earlier one may appear, and id 0 marks a song not
  // yet stored.
  const StoredSong fresh = draft_ok(draft);
  EXPECT_EQ(fresh.id, 0);
  EXPECT_EQ(fresh.zintra_id, std::nullopt);
  EXPECT_EQ(fresh.song.copyright, std::nullopt);
  EXPECT_EQ(fresh.song.lang, std::nullopt);
  EXPECT_EQ(fresh.comments, std::nullopt);
  EXPECT_TRUE(fresh.songbooks.empty());
  EXPECT_TRUE(fresh.topics.empty());
}

// Shows the stored values as they are. The first title is shown even when empty, an empty author
// name keeps its place between the commas, "V1" is not lowered, and a verse without lines gives an
// empty text. Roles and verse languages are left out.
TEST(SongToEditorRecord, ShowsTheSong) {
  StoredSong stored;
  stored.id = 5;
  stored.song.titles = {"", "Andra"};
  stored.song.authors = {{"Anna", "words"}, {"", std::nullopt}, {"Per", std::nullopt}};
  stored.song.ccli = "99";
  stored.song.verses = {{"V1", "en", {"a", "b"}}, {"c", std::nullopt, {}}};
  EXPECT_EQ(song_to_editor_record(stored),
            (SongEditorRecord{5, "", "Anna, , Per", "99", {{"V1", "a\nb"}, {"c", ""}}}));

  // "Untitled" stands in only when the song has no title at all.
  const StoredSong bare;
  EXPECT_EQ(song_to_editor_record(bare), (SongEditorRecord{0, "Untitled", "", "", {}}));
}

// Follows one song from the posted JSON into the library, out to the editor and back, so that the
// parts are also tested against each other.
TEST(SongEditor, NewAndChangedSongsGoThroughTheLibrary) {
  const zx::testing::TempDataDir dir;
  auto library = open_song_library(dir / "library.sqlite");
  ASSERT_TRUE(library.has_value()) << display_text(library.error());

  // A new song, as the editor posts it.
  auto draft = read_song_draft(R"({"title":"Härlig är jorden","author":"B. S. Ingemann","ccli":" 4711 ",)"
                               R"("lyrics":"V1\nHärlig är jorden\nhärlig är Guds himmel\n\nC\nSkön är själarnas\r\nvandring"})");
  ASSERT_TRUE(draft.has_value());
  auto made = draft_to_song(*draft, std::nullopt);
  ASSERT_TRUE(made.has_value());
  // A copy, because insert_song changes the song it is given: it writes the new row id into it.
  StoredSong song = *made;
  auto id = insert_song(*library, song);
  ASSERT_TRUE(id.has_value()) << display_text(id.error());

  auto stored = get_song(*library, *id);
  // Two things to check: the read succeeded, and it found a row.
  ASSERT_TRUE(stored.has_value() && stored->has_value());
  const SongEditorRecord shown = song_to_editor_record(**stored);
  EXPECT_EQ(shown, (SongEditorRecord{*id, "Härlig är jorden", "B. S. Ingemann", "4711",
                                     {{"v1", "Härlig är jorden\nhärlig är Guds himmel"},
                                      {"c", "Skön är själarnas\nvandring"}}}));

  // The editor sends back what it showed, with one verse changed; the row keeps its id.
  SongDraft changed{shown.title, shown.author, shown.ccli, shown.verses, ""};
  // The lyrics of this draft are empty, so the verses can only come from the list.
  changed.verses[1].text = "Skön är själarnas vandring";
  // The stored song supplies the id, without which update_song refuses.
  auto updated = draft_to_song(changed, *stored);
  ASSERT_TRUE(updated.has_value());
  ASSERT_TRUE(update_song(*library, *updated).has_value());
  auto reread = get_song(*library, *id);
  ASSERT_TRUE(reread.has_value() && reread->has_value());
  EXPECT_EQ(**reread, *updated);
  EXPECT_EQ(song_to_editor_record(**reread).verses[1].text, "Skön är själarnas vandring");
  // Still one song: the change replaced the row instead of adding another. A failed count becomes
  // -1 and fails too.
  EXPECT_EQ(count_songs(*library).value_or(-1), 1);

  // A refused draft stores nothing.
  SongDraft refused = changed;
  refused.ccli = "CCLI 4711";
  EXPECT_FALSE(draft_to_song(refused, *reread).has_value());
  auto unchanged = get_song(*library, *id);
  ASSERT_TRUE(unchanged.has_value() && unchanged->has_value());
  EXPECT_EQ(**unchanged, *updated);
}

}  // namespace
}  // namespace zx::songs
