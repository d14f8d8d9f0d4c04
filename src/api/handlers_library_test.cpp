/*
 * Sends requests to the library and song endpoints and checks status, reply text and the state
 * left behind. In most tests a LiveFixture is filled with songs, bibles or paths, start() gives
 * the port and ask() sends requests to it, so a request passes routing, query decoding and JSON
 * writing. Since the fixture's presenter, context and data folder are also the server's, a test
 * can set them up directly and look at them afterwards. A presenter lock taken by a test must be
 * released before the next request that needs the presenter. Expected bodies are compared as raw
 * text where member order or escaping matters, and parsed where only values do.
 */
#include "api/handlers_library.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "api/bible_fixture.h"
#include "api/bible_list.h"
#include "api/handlers_bible.h"
#include "api/library_overview.h"
#include "api/test_fixture.h"
#include "core/diagnostics.h"
#include "core/testing/chromium.h"
#include "core/testing/sqlite_file.h"
#include "core/testing/temp_data_dir.h"
#include "presenter/theme.h"
#include "services/zintra_import_report.h"

namespace zx::api {
namespace {

using testing::ask;
using testing::LiveFixture;

// Builds a song with one title and always the same author, so a search for part of that name finds
// each song made here. Leaving out ccli is not the same as passing "": an absent number leaves the
// member out of a search hit, an empty one is written as "ccli":"".
songs::StoredSong song_with(std::string title, std::vector<songs::Verse> verses, std::optional<std::string> ccli = {}) {
  songs::StoredSong stored;
  stored.song.titles = {std::move(title)};
  stored.song.authors = {songs::Author{"Lina Sandell", std::nullopt}};
  stored.song.ccli = std::move(ccli);
  stored.song.verses = std::move(verses);
  return stored;
}

// The tests address these songs by position: the library numbers them 1 to 4 in this order, so a
// song put in between shifts the ids used in the requests. Song 3 has no verses, for the refusal
// to show it, two titles begin with Ö, for the letter counts, and only song 1 has a CCLI number.
std::vector<songs::StoredSong> hymnal() {
  return {
      song_with("Blott en dag", {songs::Verse{"v1", std::nullopt, {"Blott en dag", "ett ögonblick i sänder"}},
                                 songs::Verse{"v2", std::nullopt, {"Han som bär", "min börda"}}},
                "111"),
      song_with("Ögat ser", {songs::Verse{"v1", std::nullopt, {"Ögat ser", "allt"}}}),
      song_with("Tyst sång", {}),
      song_with("Öppna mig", {songs::Verse{"v1", std::nullopt, {"Öppna", "mig"}}}),
  };
}

// The value is percent-decoded, "+" becomes a space, and surrounding white space is dropped before
// it is compared without regard to case. The accepted words are 1, true, yes and on; "x" without a
// value, an empty value and a mere beginning such as "tru" count as off.
TEST(QueryFlag, OnlyTheFourWordsAreOn) {
  const struct {
    std::string_view query;
    bool on;
  } cases[] = {
      {"x=TRUE", true}, {"x=%20yes%20", true}, {"x=+on+", true}, {"x=1", true},   {"x=2", false},
      {"x=", false},    {"x=ja", false},       {"y=1", false},   {"x", false},    {"x=tru", false},
      {"x=%C2%A0true%E2%80%83", true},  // Unicode white space around it
  };
  // SCOPED_TRACE adds the query to a failure message, since every case fails on the same line.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(query_flag(c.query, "x"), c.on);
  }
}

// With false as the third argument the fixture has no stores. The overview must still answer 200
// with each member present, as null, false, 0 or an empty list, so that the page never has to test
// for a missing key.
TEST(LibraryOverview, AProgramWithoutStoresAnswersEveryKey) {
  LiveFixture f({}, {}, false);
  const auto port = f.start();
  const auto reply = ask(port, "GET", "/api/library");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.header("Content-Type"), "application/json; charset=utf-8");
  // The version members are taken out before comparing, so the expected text does not depend on
  // them.
  EXPECT_EQ(testing::without_versions(reply.body),
            R"({"bible":null,"bible_id":null,"bible_layout":"kolumner","bible_layouts":[)"
            R"({"key":"vers-per-rad","label":"Vers per rad"},{"key":"lopande-text","label":"Löpande text"},)"
            R"({"key":"kolumner","label":"Parallella kolumner"}],"bible_verse_numbers":true,"bibles":[],)"
            R"("can_backup":false,"can_import_bible":false,"can_import_zintra":false,"can_restore":false,)"
            R"("ccli":false,"library_path":"","media_counts":{"audio":0,"custom":0,"image":0,"presentation":0,)"
            R"("video":0},"song":false,"song_count":0,"translate":false})");
}

// After an import the counts join the overview in byte order; "left_out" only when something was
// left out.
TEST(LibraryOverview, AfterAnImportTheCountsJoinInByteOrder) {
  // No server is started here: the function that writes the overview after an import is called
  // directly with a report.
  LiveFixture f({}, {}, false);
  services::ZintraImportReport report;
  // One empty name and one with quotes and a non-ASCII letter: the empty one must stay in the
  // list, the quotes must be escaped and the ü left as it is.
  report.left_out = {"", "Media/\"film\" ü.mp4"};
  // The expected text is cut in two at the place where "left_out" sorts, after "imported" and
  // before "library_path", so the same halves serve both with and without that member.
  const std::string before =
      R"({"audio_imported":0,"bible":null,"bible_id":null,"bible_layout":"kolumner","bible_layouts":[)"
      R"({"key":"vers-per-rad","label":"Vers per rad"},{"key":"lopande-text","label":"Löpande text"},)"
      R"({"key":"kolumner","label":"Parallella kolumner"}],"bible_verse_numbers":true,"bibles":[],)"
      R"("bibles_imported":0,"bibles_skipped":0,"can_backup":false,"can_import_bible":false,)"
      R"("can_import_zintra":false,"can_restore":false,"ccli":false,"custom_imported":0,"failed":0,)"
      R"("images_imported":0,"imported":0,)";
  const std::string after =
      R"("library_path":"","media_counts":{"audio":0,"custom":0,"image":0,"presentation":0,"video":0},)"
      R"("media_imported":0,"presentations_imported":0,"services_imported":0,"skipped_existing":0,)"
      R"("skipped_temporary":0,"skipped_themes":0,"song":false,"song_count":0,)"
      R"("summary":"Importerade 0 sånger från Zintra-backupen.","translate":false,"video_imported":0})";
  EXPECT_EQ(library_overview_after_import_json(f.presenter, f.context, report),
            before + R"("left_out":["","Media/\"film\" ü.mp4"],)" + after);
  // With nothing left out the member disappears altogether; an empty list in its place would fail
  // the comparison.
  report.left_out.clear();
  EXPECT_EQ(library_overview_after_import_json(f.presenter, f.context, report), before + after);
}

TEST(LibraryOverview, ShowsTheLibraryTheBiblesAndTheStores) {
  LiveFixture f(hymnal(), "1234567");
  auto hebrew = testing::make_bible("he", "Tanakh", "he", testing::chapter_verses("gen", 1, 3));
  hebrew.copyright = "Bibelsällskapet";
  hebrew.show_copyright = false;
  auto region = testing::make_bible("he-il", "Region", "he-IL", testing::chapter_verses("gen", 1, 2));
  region.copyright = "   ";
  auto capitals = testing::make_bible("caps", "Versaler", "HE", testing::chapter_verses("gen", 1, 1));
  capitals.copyright = "Förlaget";
  capitals.source_format = "zefania";
  auto fourth = testing::make_bible("fyra", "Fyra", std::nullopt, testing::chapter_verses("gen", 1, 1));
  // Each module is moved into the context, so the local variables must not be read after this
  // loop; the expectations below use literals instead.
  for (auto* module : {&hebrew, &region, &capitals, &fourth}) upsert_loaded_bible(f.context, std::move(*module));
  // One file lies directly in the media folder and one in a subfolder; the counts of one video and
  // one image show that subfolders are searched too.
  std::filesystem::create_directories(f.dir.path() / "media" / "sub");
  std::ofstream(f.dir.path() / "media" / "film.mp4") << "x";
  std::ofstream(f.dir.path() / "media" / "sub" / "bild.png") << "x";
  const auto port = f.start();

  // No saved selection: the first three are chosen, the first is primary.
  auto reply = ask(port, "GET", "/api/library");
  auto value = nlohmann::json::parse(reply.body);
  EXPECT_EQ(value["song"], true);
  EXPECT_EQ(value["song_count"], 4);
  EXPECT_EQ(value["bible"], "Tanakh");
  EXPECT_EQ(value["bible_id"], "he");
  EXPECT_EQ(value["can_backup"], true);
  EXPECT_EQ(value["can_restore"], true);
  EXPECT_EQ(value["can_import_bible"], true);
  EXPECT_EQ(value["can_import_zintra"], true);
  EXPECT_EQ(value["ccli"], true);
  EXPECT_EQ(value["library_path"], (f.data / "library.sqlite").string());
  EXPECT_EQ(value["media_counts"], nlohmann::json::parse(R"({"audio":0,"custom":0,"image":1,"presentation":0,"video":1})"));
  EXPECT_EQ(value["bibles"].size(), 4u);
  // dump() writes the members of a parsed object sorted by key, so this checks values and the set
  // of members but not the order in the reply. The order is checked on the raw body in
  // BibleEntriesInByteOrder.
  EXPECT_EQ(value["bibles"][0].dump(),
            R"({"abbreviation":null,"certified":false,"copyright":"Bibelsällskapet","format":null,"id":"he","lang":"he",)"
            R"("name":"Tanakh","permissions":null,"primary":true,"rtl":true,"selected":true,"verses":3,)"
            R"("visa_upphovsratt":false})");
  // Entry 0 is checked in full above. Of the rest, 1 and 2 are selected without being primary, and
  // 3 is not selected because the default takes just the first three.
  const struct {
    std::size_t index;
    bool rtl, selected, primary, shown;
  } entries[] = {{1, false, true, false, false}, {2, false, true, false, true}, {3, false, false, false, false}};
  for (const auto& e : entries) {
    SCOPED_TRACE(e.index);
    const auto& entry = value["bibles"][e.index];
    EXPECT_EQ(entry["rtl"], e.rtl);
    EXPECT_EQ(entry["selected"], e.selected);
    EXPECT_EQ(entry["primary"], e.primary);
    EXPECT_EQ(entry["visa_upphovsratt"], e.shown);
  }
  EXPECT_EQ(value["bibles"][2]["format"], "zefania");

  // A selection: its known ids in their order; "bible" names the first of them.
  f.context.bible_selection.replace({"caps", "x", "he"});
  // "x" is not loaded and is skipped, leaving caps and then he. The list itself stays in loading
  // order, so the primary bible is now at index 2, while index 0 is selected but no longer primary
  // and index 1 has dropped out.
  value = nlohmann::json::parse(ask(port, "GET", "/api/library").body);
  EXPECT_EQ(value["bible"], "Versaler");
  EXPECT_EQ(value["bibles"][0]["selected"], true);
  EXPECT_EQ(value["bibles"][0]["primary"], false);
  EXPECT_EQ(value["bibles"][1]["selected"], false);
  EXPECT_EQ(value["bibles"][2]["primary"], true);
  // A selection that matches nothing falls back to the first three loaded.
  f.context.bible_selection.replace({"x"});
  // The one saved id is unknown, so nothing is left of the selection and "he", the first loaded,
  // is primary again.
  value = nlohmann::json::parse(ask(port, "GET", "/api/library").body);
  EXPECT_EQ(value["bible_id"], "he");
}

// The overview's bible entries byte for byte: members in byte order, absent texts as null,
// non-ASCII text as it is.
TEST(LibraryOverview, BibleEntriesInByteOrder) {
  LiveFixture f({}, {}, false);
  auto full = testing::make_bible("sfb", "Svenska Folkbibeln ☧", "sv", testing::chapter_verses("gen", 1, 3));
  full.abbreviation = "SFB";
  full.copyright = "Stiftelsen Svenska Folkbibeln";
  full.source_format = "zefania";
  full.permissions = "Får visas i gudstjänst \"fritt\"";
  full.certified = true;
  // The name is in Hebrew letters but no language is given, and "rtl" is expected to be false: the
  // direction comes from the language, not from the letters of the name.
  auto bare = testing::make_bible("he", "תנ״ך", std::nullopt, {});
  for (auto* module : {&full, &bare}) upsert_loaded_bible(f.context, std::move(*module));
  // Choosing the second bible makes the first one neither primary nor selected, so both values of
  // each flag appear in the compared text.
  f.context.bible_selection.replace({"he"});
  const auto port = f.start();
  const auto body = ask(port, "GET", "/api/library").body;
  // The bible list is cut out of the raw body, because parsing would lose the member order under
  // test. "can_backup" is the next member in byte order, so the cut ends just before the comma
  // that precedes it.
  const auto from = body.find(R"("bibles":)");
  const auto to = body.find(R"(,"can_backup":)");
  // The positions must be asserted before they are used: with npos as the start, substr would
  // throw instead of showing the body.
  ASSERT_NE(from, std::string::npos) << body;
  ASSERT_NE(to, std::string::npos) << body;
  EXPECT_EQ(body.substr(from, to - from),
            R"("bibles":[{"abbreviation":"SFB","certified":true,"copyright":"Stiftelsen Svenska Folkbibeln",)"
            R"("format":"zefania","id":"sfb","lang":"sv","name":"Svenska Folkbibeln ☧",)"
            R"("permissions":"Får visas i gudstjänst \"fritt\"","primary":false,"rtl":false,"selected":false,)"
            R"("verses":3,"visa_upphovsratt":true},{"abbreviation":null,"certified":false,"copyright":null,)"
            R"("format":null,"id":"he","lang":null,"name":"תנ״ך","permissions":null,"primary":true,"rtl":false,)"
            R"("selected":true,"verses":0,"visa_upphovsratt":false}])");
}

TEST(LibraryOverview, OnlyASongLibraryFileSwitchesBackupAndZintraImport) {
  LiveFixture f({}, {}, false);
  // Only the first path, the song library, is set, and this test never creates the file: naming it
  // is enough for backup and Zintra import, while restore and bible import stay off. The paths are
  // replaced before the server starts.
  f.context.paths.replace(StoragePaths{f.dir.path() / "sanger.sqlite", std::nullopt, std::nullopt, std::nullopt});
  const auto port = f.start();
  const auto value = nlohmann::json::parse(ask(port, "GET", "/api/library").body);
  EXPECT_EQ(value["can_backup"], true);
  EXPECT_EQ(value["can_import_zintra"], true);
  EXPECT_EQ(value["can_restore"], false);
  EXPECT_EQ(value["can_import_bible"], false);
  EXPECT_EQ(value["library_path"], (f.dir.path() / "sanger.sqlite").string());
}

// GoogleTest makes a new object for each test, so each starts with the same four songs, and songs
// or slides added by one test do not reach another. The order of the members matters: port is
// initialised by calling f, which must therefore be declared first.
struct LibrarySongs : ::testing::Test {
  LiveFixture f{hymnal(), "1234567"};
  std::uint16_t port = f.start();
};

// The page holds two hits, but the letters and "total" cover the whole result: 1 + 1 + 2 = 4. Hits
// follow the title and not the id, which is why song 3 comes second, and Ö sorts after T. Song 3
// has no CCLI number and so no "ccli" member, whereas a missing zintra_id is written as null.
TEST_F(LibrarySongs, ASearchPageComesWithTheLetterIndex) {
  const auto reply = ask(port, "GET", "/api/library/search?q=&limit=2");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body,
            R"({"configured":true,"hits":[{"authors":"Lina Sandell","ccli":"111","id":1,"title":"Blott en dag",)"
            R"("zintra_id":null},{"authors":"Lina Sandell","id":3,"title":"Tyst sång","zintra_id":null}],"letters":[)"
            R"({"count":1,"letter":"B"},{"count":1,"letter":"T"},{"count":2,"letter":"Ö"}],"limit":2,"offset":0,)"
            R"("total":4})");
}

TEST_F(LibrarySongs, LimitOffsetAndLetterAreReadAsTheSearchBoxSends) {
  // limit and offset are the values the reply gives back after its own reading of the query; hits
  // is the size of this page and total the number of matches before paging.
  const struct {
    std::string_view query;
    std::uint64_t limit, offset, hits, total;
  } cases[] = {
      {"", 40, 0, 4, 4},
      {"limit=0", 1, 0, 1, 4},
      {"limit=99999", 5000, 0, 4, 4},
      {"limit=abc", 40, 0, 4, 4},
      {"limit=%207%20&offset=%201", 7, 1, 3, 4},
      {"offset=-3", 40, 0, 4, 4},
      {"offset=3", 40, 3, 1, 4},
      {"limit=99999999999999999999999", 40, 0, 4, 4},
      {"letter=+%C3%B6+", 40, 0, 2, 2},
      {"letter=%C3%B6ppen", 40, 0, 2, 2},
      {"letter=", 40, 0, 4, 4},
      {"q=SAND", 40, 0, 4, 4},
      {"q=%C3%B6gat", 40, 0, 1, 1},
  };
  // Limits and offsets are trimmed first: " 7 " and " 1" give 7 and 1, leaving 4 - 1 = 3 hits. A
  // negative offset becomes 0. A limit of 99999 is cut to 5000, but one too large for the number
  // type counts as no number and gives 40. Only the first character of "letter" is used, without
  // regard to case, so "öppen" finds both titles on Ö. "SAND" matches through the author's name.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const auto reply = ask(port, "GET", "/api/library/search?" + std::string(c.query));
    ASSERT_EQ(reply.status, 200);
    const auto value = nlohmann::json::parse(reply.body);
    EXPECT_EQ(value["limit"], c.limit);
    EXPECT_EQ(value["offset"], c.offset);
    EXPECT_EQ(value["hits"].size(), c.hits);
    EXPECT_EQ(value["total"], c.total);
  }
}

TEST_F(LibrarySongs, ALongSearchTextIsRefusedBeforeTheLibraryIsAsked) {
  std::string longest;
  // The two-byte letter shows that characters are counted and not bytes: a byte limit of 200 would
  // already refuse this text. One more "a" makes 201 characters and gives 400.
  for (int i = 0; i < 200; ++i) longest += "%C3%B6";  // 200 characters, 400 bytes
  EXPECT_EQ(ask(port, "GET", "/api/library/search?q=" + longest).status, 200);
  const auto reply = ask(port, "GET", "/api/library/search?q=" + longest + "a");
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.body, R"x({"error":"söktexten är för lång (högst 200 tecken)"})x");
}

// The requested offset of 80 is not given back, since there is nothing to page through, but the
// limit goes through its usual reading, where 0 becomes 1.
TEST(LibrarySearch, WithoutALibraryTheOffsetIsZero) {
  LiveFixture f({}, {}, false);
  const auto port = f.start();
  EXPECT_EQ(ask(port, "GET", "/api/library/search?q=x&offset=80&limit=0").body,
            R"({"configured":false,"hits":[],"letters":[],"limit":1,"offset":0,"total":0})");
}

// (A line feed in a title is no longer stored: the library keeps its songs under the rule of texts
// from outside.)
TEST(LibrarySearch, AHitWritesItsZintraIdAnEmptyCcliAndEscapedText) {
  // The title begins with a quotation mark, yet the letter index is expected to file it under Ä.
  // The line feed at its end is gone in the reply, while the quotes and the backslash are kept and
  // escaped.
  auto quoted = song_with("\"Ära\" \\ nu\n", {}, "");
  quoted.zintra_id = 12;
  LiveFixture f({quoted}, "1234567");
  const auto port = f.start();
  EXPECT_EQ(ask(port, "GET", "/api/library/search").body,
            R"({"configured":true,"hits":[{"authors":"Lina Sandell","ccli":"","id":1,"title":"\"Ära\" \\ nu",)"
            R"("zintra_id":12}],"letters":[{"count":1,"letter":"Ä"}],"limit":40,"offset":0,"total":1})");
}

TEST_F(LibrarySongs, MediaSearchListsByKind) {
  const auto media = f.dir.path() / "media";
  std::filesystem::create_directories(media);
  std::ofstream(media / "Intro.mp4") << "x";
  std::ofstream(media / "bild.png") << "x";
  auto reply = ask(port, "GET", "/api/library/media?kind=");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"({"counts":{"audio":0,"custom":0,"image":1,"presentation":0,"video":1},"hits":[)"
                        R"({"filename":"bild.png","id":"bild.png","kind":"image","title":"bild"},)"
                        R"({"filename":"Intro.mp4","id":"Intro.mp4","kind":"video","title":"Intro"}],"total":2})");
  auto value = nlohmann::json::parse(ask(port, "GET", "/api/library/media?kind=video").body);
  ASSERT_EQ(value["hits"].size(), 1u);
  EXPECT_EQ(value["hits"][0]["kind"], "video");
  // The text search narrows the hits to the image, but the counts still describe the whole media
  // library, hence one video.
  value = nlohmann::json::parse(ask(port, "GET", "/api/library/media?q=BILD").body);
  ASSERT_EQ(value["hits"].size(), 1u);
  EXPECT_EQ(value["counts"]["video"], 1);
}

// The page's song search asks for 200 hits: a library that holds more says so under the list, in
// the page's own script against the real server.
TEST(LibraryPageInChromium, ACutSongListSaysSo) {
  // Without an installed browser the test is skipped and not failed, so it can run on any machine.
  auto browser = zx::testing::Chromium::start();
  if (!browser) GTEST_SKIP() << "chromium is not installed (scripts/install-deps installs it)";
  std::vector<songs::StoredSong> many;
  // Well above the 200 the page asks for, and above a thousand, so that the grouping of digits in
  // the message is checked as well.
  for (int i = 0; i < 1205; ++i)
    many.push_back(song_with("Sång " + std::to_string(i), {songs::Verse{"v1", std::nullopt, {"rad"}}}));
  LiveFixture f(std::move(many));
  const auto port = f.start();
  // The script given to the page below works asynchronously and leaves its result in window.cut.
  // Its error branch sets window.cut too, so a failed import ends the waiting and shows its
  // message in the first comparison.
  const auto page = browser->open("http://127.0.0.1:" + std::to_string(port) + "/");
  (void)browser->evaluate(page, R"(import('/assets/areas/library.js').then(async (area) => {
    const songs = area.default.groups.find((group) => group.title === 'Sånger');
    const said = await songs.actions[0].run({ q: '' }, { box: document.createElement('div') });
    const list = songs.view();
    window.cut = { said, rows: list.children.length, last: list.lastElementChild.textContent };
  }, (error) => { window.cut = { said: String(error) }; }))");
  ASSERT_TRUE(browser->wait_for(page, "window.cut !== undefined"));
  // evaluate gives the value as JSON text, hence the quotation marks inside the expected string.
  EXPECT_EQ(browser->evaluate(page, "window.cut.said"), "\"visar 200 av 1 205 — sök för att hitta fler\"");
  // 200 songs and, as the last row, the line that says the list was cut.
  EXPECT_EQ(browser->evaluate(page, "window.cut.rows"), "201");
  EXPECT_EQ(browser->evaluate(page, "window.cut.last"), "\"visar 200 av 1 205 — sök för att hitta fler\"");
}

TEST_F(LibrarySongs, ASongGoesLiveAsANewItem) {
  f.set_running_order({testing::text_slide("Välkommen", {"Hej"})});
  {
    // The block ends the lock before the request: the handler needs the presenter too, and would
    // wait for it while this thread waits for the reply.
    auto p = f.presenter.lock();
    p->blank = true;
  }
  f.context.theme.lock()->lines_per_slide = 1;
  auto reply = ask(port, "GET", "/api/library/song?id=1");
  ASSERT_EQ(reply.status, 200) << reply.body;
  {
    // Held only for this block, for the same reason: another request follows. The position counts
    // from 0, so the first new slide after the welcome slide is 1, while the state view counts
    // from 1 and says "index":2.
    auto p = f.presenter.lock();
    // Two verses of two lines, one line per slide: four slides, the first of them live.
    EXPECT_EQ(p->slides.size(), 5u);
    EXPECT_EQ(p->position, 1u);
    EXPECT_FALSE(p->blank);
    EXPECT_EQ(p->slides[1].kind, model::ServiceItemKind::Songs);
    EXPECT_EQ(p->slides[1].title, "Blott en dag");
    EXPECT_EQ(p->slides[1].ccli, "111");
  }
  // The reply is the state view, with the church's licence.
  EXPECT_NE(reply.body.find(R"("index":2)"), std::string::npos);
  EXPECT_NE(reply.body.find(R"("ccli_license":"1234567")"), std::string::npos) << reply.body;

  // Each call appends again; with no line limit a verse is one slide.
  f.context.theme.lock()->lines_per_slide = 0;
  // "%2B1" decodes to "+1", and the sign is accepted. Song 1 now gives two slides, one for each
  // verse: 5 + 2 = 7, with the first new one at position 5.
  reply = ask(port, "POST", "/api/library/song?id=%2B1");
  ASSERT_EQ(reply.status, 200);
  // No request follows, so this lock may last to the end of the test.
  auto p = f.presenter.lock();
  EXPECT_EQ(p->slides.size(), 7u);
  EXPECT_EQ(p->position, 5u);
}

// "mode=add" puts the song last in the running order and leaves the slide shown as it was.
TEST_F(LibrarySongs, ASongAddedIsNotShown) {
  // The presenter is blanked before the add, so the test would notice both a change of slide and a
  // lifted blank.
  f.set_running_order({testing::text_slide("Välkommen", {"Hej"})});
  {
    auto p = f.presenter.lock();
    p->blank = true;
  }
  f.context.theme.lock()->lines_per_slide = 1;
  const auto reply = ask(port, "POST", "/api/library/song?id=1&mode=add");
  ASSERT_EQ(reply.status, 200) << reply.body;
  // The same four new slides as when the song goes live, but the position stays 0 and the blank
  // stays on; the reply's "index":1 is that same slide counted from 1.
  auto p = f.presenter.lock();
  EXPECT_EQ(p->slides.size(), 5u);
  EXPECT_EQ(p->position, 0u);
  EXPECT_TRUE(p->blank);
  EXPECT_EQ(p->slides[1].title, "Blott en dag");
  EXPECT_NE(reply.body.find(R"("index":1)"), std::string::npos) << reply.body;
}

TEST_F(LibrarySongs, ABadSongRequestChangesNothing) {
  f.set_running_order({testing::text_slide("Välkommen", {"Hej"})});
  // The id is read more strictly than limit and offset: a space before or after it is refused, and
  // so is a number too large for the type. An id that can be read but has no row gives 404. Song 3
  // exists but has no verses, so there is no slide to show.
  const struct {
    std::string_view target;
    int status;
    std::string_view error;
  } cases[] = {
      {"/api/library/song", 400, "ange ?id= för sången"},
      {"/api/library/song?id=abc", 400, "ange ?id= för sången"},
      {"/api/library/song?id=", 400, "ange ?id= för sången"},
      {"/api/library/song?id=%201", 400, "ange ?id= för sången"},
      {"/api/library/song?id=1%20", 400, "ange ?id= för sången"},
      {"/api/library/song?id=99999999999999999999", 400, "ange ?id= för sången"},
      {"/api/library/song?id=99", 404, "sången finns inte i biblioteket"},
      {"/api/library/song?id=1&mode=visa", 400, "ange mode=live eller mode=add"},
      {"/api/library/song?id=3", 400, "sången har inga verser"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const auto reply = ask(port, "GET", c.target);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(nlohmann::json::parse(reply.body)["error"], c.error);
  }
  // After all the refusals the running order still holds only the welcome slide.
  EXPECT_EQ(f.presenter.lock()->slides.size(), 1u);
}

TEST_F(LibrarySongs, TheEditorReadsAndCreatesSongs) {
  auto reply = ask(port, "GET", "/api/songs/1");
  EXPECT_EQ(reply.status, 200);
  // The editor's record has a member order of its own, id, title, author, ccli, verses, unlike the
  // byte order of the overview. The lines of a verse are joined with line feeds into one text.
  EXPECT_EQ(reply.body,
            R"({"id":1,"title":"Blott en dag","author":"Lina Sandell","ccli":"111","verses":[)"
            R"({"label":"v1","text":"Blott en dag\nett ögonblick i sänder"},{"label":"v2","text":"Han som bär\nmin börda"}]})");
  // Id 99 is a valid number without a row; the other two do not fit the number type. All three
  // give 404, but with different messages, which tells the cases apart.
  const struct {
    std::string_view path;
    std::string_view error;
  } missing[] = {
      {"/api/songs/99", "sången finns inte i biblioteket"},
      {"/api/songs/99999999999999999999", "sången saknas"},
      {"/api/songs/-99999999999999999999", "sången saknas"},
  };
  for (const auto& c : missing) {
    SCOPED_TRACE(c.path);
    reply = ask(port, "GET", c.path);
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(nlohmann::json::parse(reply.body)["error"], c.error);
  }

  // The draft has neither author nor CCLI number; both come back as empty strings. The new id is
  // 5, after the four songs of the fixture, and the PUT requests further down rely on it.
  reply = ask(port, "POST", "/api/songs", {}, std::string_view(R"({"title":"Ny sång","verses":[{"label":"v1","text":"rad"}]})"));
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.body, R"({"id":5,"title":"Ny sång","author":"","ccli":"","verses":[{"label":"v1","text":"rad"}]})");
  EXPECT_EQ(ask(port, "GET", "/api/songs/5").body, reply.body);
  reply = ask(port, "POST", "/api/songs", {}, std::string_view(R"({"title":)"));
  EXPECT_EQ(reply.status, 400);

  // The title, author and CCLI number keep to the one rule of stored texts, on a new song and on
  // a changed one; nothing is stored.
  const struct {
    std::string draft;
    std::string error;
  } refused[] = {
      {R"({"title":"Ny\u202E sång","verses":[{"label":"v1","text":"rad"}]})",
       "titeln får inte innehålla styrtecken, riktningstecken eller osynliga tecken: ta bort dem och försök igen"},
      {R"({"title":"Ny sång","author":"A\u2067B","verses":[{"label":"v1","text":"rad"}]})",
       "författaren får inte innehålla styrtecken, riktningstecken eller osynliga tecken: ta bort dem och försök igen"},
      {R"({"title":"Ny sång","ccli":"12\u000034","verses":[{"label":"v1","text":"rad"}]})",
       "CCLI-numret får inte innehålla styrtecken, riktningstecken eller osynliga tecken: ta bort dem och försök igen"},
      {R"({"title":")" + std::string(201, 's') + R"(","verses":[{"label":"v1","text":"rad"}]})",
       "titeln får vara högst 200 tecken"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.error);
    // The same draft must be refused in the same words when creating and when changing. PUT goes
    // to song 5, which exists, so the refusal is due to the draft and not to a missing song.
    for (const char* method : {"POST", "PUT"}) {
      reply = ask(port, method, std::string(method) == "POST" ? "/api/songs" : "/api/songs/5", {},
                  std::string_view(c.draft));
      EXPECT_EQ(reply.status, 400);
      EXPECT_EQ(nlohmann::json::parse(reply.body)["error"], c.error);
    }
  }
  // Song 5 still has its old title, so no PUT was stored, and id 6 does not exist, so no POST was
  // either.
  EXPECT_EQ(nlohmann::json::parse(ask(port, "GET", "/api/songs/5").body)["title"], "Ny sång");
  EXPECT_EQ(ask(port, "GET", "/api/songs/6").status, 404);
}

// The messages differ by route: showing a song live points to --library, reading and creating in
// the editor point to --data.
TEST(LibrarySongsWithoutLibrary, EachEndpointSaysWhatToStartWith) {
  LiveFixture f({}, {}, false);
  const auto port = f.start();
  auto reply = ask(port, "GET", "/api/library/song?id=1");
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.body, R"({"error":"inget sångbibliotek — starta med --library sanger.sqlite"})");
  reply = ask(port, "GET", "/api/songs/1");
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.body, R"({"error":"inget sångbibliotek — starta med --data"})");
  reply = ask(port, "POST", "/api/songs", {}, std::string_view(R"({"title":"x","verses":[{"label":"v1","text":"a"}]})"));
  EXPECT_EQ(reply.body, R"({"error":"inget sångbibliotek — starta med --data"})");
  // The song is checked before the library is looked for.
  reply = ask(port, "POST", "/api/songs", {}, std::string_view(R"({"title":"  ","verses":[{"label":"v1","text":"a"}]})"));
  // The title holds only spaces and counts as missing. The draft's error wins over the missing
  // library, so the check comes first.
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.body, R"({"error":"sången behöver en titel"})");
}

// Requests that take the presenter and the song library (and the overview, which takes both in
// turn) run side by side without waiting on each other for ever; each answers.
TEST_F(LibrarySongs, ParallelRequestsKeepTheLockOrder) {
  // Gives the bible routes in the mix a bible to read.
  upsert_loaded_bible(f.context, testing::make_bible("sv", "Svenska", "sv", testing::small_bible_verses()));
  const std::vector<std::pair<std::string, std::string>> requests = {
      {"GET", "/api/library"},           {"GET", "/api/library/song?id=1"}, {"GET", "/api/library/search?q=dag"},
      {"GET", "/api/state"},             {"POST", "/api/bible?ref=Joh+3%3A16"}, {"POST", "/api/bible/step"},
      {"GET", "/api/bible/search?q=Ord"}, {"POST", "/api/next"},
  };
  std::vector<std::thread> threads;
  std::atomic<int> answered{0};
  for (std::size_t t = 0; t < requests.size(); ++t) {
    // t is captured by value because the loop goes on changing it while the thread runs; the rest
    // is captured by reference and stays alive until the threads have been joined.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        // Each thread starts at its own place in the list and walks on from there, so different
        // routes meet at the same time. With 8 requests and 25 rounds, each thread goes through
        // the whole list three times.
        const auto& [method, target] = requests[(t + i) % requests.size()];
        const auto reply = ask(port, method, target);
        // A refusal counts as an answer too: the test is about requests that never return or fail
        // in some other way, not about what each route replies.
        if (reply.status == 200 || reply.status == 400) ++answered;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // 8 threads with 25 requests each, so 200 answers; the count is read only after all threads have
  // been joined.
  EXPECT_EQ(answered.load(), static_cast<int>(requests.size()) * 25);
}

// A row another program or an old restore left damaged or marked: every route that reads library
// rows reads it under the text rule. A row that cannot be read is left out of the search (its
// list, its letters, its count) with the rest answered 200; a route for that one song refuses it
// in Swedish naming the row, never with its stored bytes (the override U+202E, the reader's words).
TEST(LibraryRows, EveryRouteThatReadsRowsReadsAMalformedRowUnderTheTextRule) {
  zx::testing::TempDataDir log;
  // The folder is set through a free function and so outlives the fixtures; it is set back to none
  // at the end of the test, before the temporary folder goes away.
  set_diagnostics_folder(log.path());
  const struct {
    const char* name;
    std::string sql;  // on "Ögat ser", row 2
    // True when the row still makes a song once the marks are removed: it is then listed and
    // served with the plain title and author. False means it is left out of lists and refused by
    // id.
    bool readable;
  } rows[] = {
      {"authors a string",
       "UPDATE songs SET payload = json_set(payload, '$.song.authors', 'F' || char(0x202E) || 'örf') WHERE id = 2",
       false},
      {"a record that is no song", "UPDATE songs SET payload = '[' || char(0x202E) || ']' WHERE id = 2", false},
      {"a title with an override and invisible marks",
       "UPDATE songs SET title = char(0x202E) || 'Ögat' || char(0x200B) || ' ser', payload = json_set(payload, "
       "'$.song.titles[0]', char(0x202E) || 'Ögat' || char(0x200B) || ' ser', '$.song.authors[0].name', 'Lina' || "
       "char(0x2067) || ' Sandell') WHERE id = 2",
       true},
  };
  const std::string refusal = R"({"error":"sång 2 i biblioteket går inte att läsa: den sparade posten är skadad"})";
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A new library for each kind of damage, since the routes below change both the row and the
    // running order. The SQL runs on the file before the server starts.
    LiveFixture f(hymnal());
    zx::testing::run_sql_file(f.data / "library.sqlite", row.sql);
    const auto port = f.start();
    // PUT stands last for a reason: on the readable row it stores an empty author, and a search
    // after it would no longer find the "Lina Sandell" expected for song 2.
    const struct {
      std::string_view method;
      std::string target;
      std::string body;
      bool lists;  // a search; else a route for song 2 alone
    } routes[] = {
        {"GET", "/api/library/search", "", true},
        {"GET", "/api/library/search?q=%C3%B6", "", true},
        {"GET", "/api/library/search?q=%25", "", true},
        {"GET", "/api/library/search?letter=%C3%96", "", true},
        {"GET", "/api/library/search?limit=1&offset=1", "", true},
        {"GET", "/api/songs/2", "", false},
        {"POST", "/api/library/song?mode=add&id=2", "{}", false},
        {"POST", "/api/library/song?id=2", "{}", false},
        {"PUT", "/api/songs/2", R"({"title":"Ögat ser","author":"","ccli":"","verses":[],"lyrics":"Ögat ser"})", false},
    };
    for (const auto& route : routes) {
      SCOPED_TRACE(std::string(route.method) + " " + route.target);
      const auto reply = ask(port, route.method, route.target, {},
                             route.body.empty() ? std::nullopt : std::optional<std::string_view>(route.body));
      // Neither the marks themselves nor their JSON escapes, in either case.
      for (const std::string mark :
           {"\u202E", "\u200B", "\u2067", "\\u202e", "\\u202E", "\\u200b", "\\u200B", "\\u2067"}) {
        EXPECT_EQ(reply.body.find(mark), std::string::npos) << reply.body;
      }
      // A word from the JSON reader's own error messages, which must not reach the reply.
      EXPECT_EQ(reply.body.find("invalid"), std::string::npos) << reply.body;
      if (!route.lists) {
        if (row.readable) {
          EXPECT_EQ(reply.status, 200) << reply.body;
        } else {
          // This also holds for PUT: a damaged row is refused and not replaced by the draft.
          EXPECT_EQ(reply.status, 500);
          EXPECT_EQ(reply.body, refusal);
        }
        continue;
      }
      ASSERT_EQ(reply.status, 200) << reply.body;
      const auto value = nlohmann::json::parse(reply.body);
      // Only the absence of an unreadable row is checked with this. A readable one need not be on
      // the page: with limit=1 and offset=1 the single hit is another song.
      bool listed = false;
      for (const auto& hit : value["hits"]) {
        if (hit["id"] != 2) continue;
        listed = true;
        EXPECT_EQ(hit["title"], "Ögat ser");
        EXPECT_EQ(hit["authors"], "Lina Sandell");
      }
      if (!row.readable) {
        EXPECT_FALSE(listed);
      }
      // The count and the letters count only the rows that are listed.
      const auto all = nlohmann::json::parse(ask(port, "GET", "/api/library/search?limit=5000").body);
      std::uint64_t lettered = 0;
      for (const auto& letter : all["letters"]) lettered += letter["count"].get<std::uint64_t>();
      EXPECT_EQ(all["total"], row.readable ? 4 : 3);
      EXPECT_EQ(lettered, row.readable ? 4u : 3u);
    }
  }
  set_diagnostics_folder(std::nullopt);
}

// Every route that puts something last in the running order, as "add" (nothing new shown) and as
// "live", into an empty order, one with a slide shown and one blanked. An add shows nothing new
// wherever it comes from (the page and the window send these routes): into an empty order the
// screens stay blank, the new first slide waiting behind the blank, so "… ligger sist i
// gudstjänsten (visas inte än)" is true; into the others what was shown stays. A live add shows
// its first slide.
TEST(AddRoutes, AnAddShowsNothingNewAlsoIntoAnEmptyRunningOrder) {
  // One song with one verse is enough here, and as the only one in the library it has id 1.
  songs::StoredSong grace;
  grace.song.titles = {"Amazing Grace"};
  grace.song.verses = {songs::Verse{"v1", std::nullopt, {"Amazing grace", "how sweet the sound"}}};
  const struct {
    const char* name;
    std::string target;
    bool live;
  } routes[] = {
      {"a library song, added", "/api/library/song?mode=add&id=1", false},
      {"a bible passage, added", "/api/bible?ref=Gen+1%3A1&mode=add", false},
      {"two bible passages, added", "/api/bible?ref=Gen+1%3A1%3B+Gen+1%3A3&mode=add", false},
      {"a library song, live", "/api/library/song?id=1", true},
      {"a bible passage, live", "/api/bible?ref=Gen+1%3A1", true},
  };
  const struct {
    const char* name;
    std::size_t slides;  // before
    bool blank;          // before
  } orders[] = {{"an empty order", 0, false}, {"a slide shown", 1, false}, {"a slide blanked", 1, true}};
  for (const auto& route : routes) {
    for (const auto& order : orders) {
      SCOPED_TRACE(std::string(route.name) + " into " + order.name);
      LiveFixture f({grace});
      upsert_loaded_bible(f.context, testing::make_bible("sv", "Svenska", "sv", testing::chapter_verses("gen", 1, 3)));
      // The order is emptied explicitly, so the empty case does not depend on what the fixture
      // starts with.
      f.set_running_order({});
      if (order.slides > 0) f.set_running_order({testing::text_slide("Välkommen", {"Hej"})});
      // The lock lives only for this statement and is free again before the server gets its first
      // request.
      f.presenter.lock()->blank = order.blank;
      const auto port = f.start();
      const auto reply = ask(port, "POST", route.target, {}, std::string_view("{}"));
      ASSERT_EQ(reply.status, 200) << reply.body;
      const auto state = nlohmann::json::parse(reply.body);
      const std::uint64_t total = state["total"];
      // Checks that something was appended without fixing how many slides a passage gives.
      EXPECT_GT(total, order.slides);
      if (route.live) {
        EXPECT_EQ(state["blank"], false);
        // The index counts from 1, so the first new slide is 1 in an empty order and 2 after the
        // welcome slide.
        EXPECT_EQ(state["index"], order.slides + 1);  // its first slide
      } else if (order.slides == 0) {
        // The presenter was not blank before this request, so the blank comes from the add itself:
        // without it, the first slide of an order that was empty would appear on the screens at
        // once.
        EXPECT_EQ(state["blank"], true);  // nothing was shown, nothing is
        EXPECT_EQ(state["index"], 1);
      } else {
        EXPECT_EQ(state["blank"], order.blank);
        EXPECT_EQ(state["index"], 1);
      }
      // The state the pages poll says the same.
      EXPECT_EQ(nlohmann::json::parse(ask(port, "GET", "/api/state").body)["blank"], state["blank"]);
    }
  }
}

}  // namespace
}  // namespace zx::api
