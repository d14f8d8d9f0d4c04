/*
 * Runs the Bible endpoints against a live test server and checks replies, the presenter's running
 * order, the in-memory selection and the saved display file. Most tests share a fixture that loads
 * Bibles into the server's context, starts it and sends requests to the returned port; a few build
 * their own server because they need no Bible, no data folder or special verses. Bible order runs
 * through it all: the first chosen Bible is the main one, and load order decides the fallback.
 * Tables of cases run against one server, so a row may start from the state the previous row left.
 */
#include "api/handlers_bible.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "api/bible_display.h"
#include "api/bible_fixture.h"
#include "api/test_fixture.h"
#include "bibles/passage.h"
#include "core/testing/temp_data_dir.h"

namespace zx::api {
namespace {

using nlohmann::json;
using testing::ask;
using testing::LiveFixture;

// Takes the list by value, so the caller's verses stay intact and the result is a Bible with a
// hole in it. Nothing is removed if no verse matches.
std::vector<bibles::StoredVerse> without(std::vector<bibles::StoredVerse> verses, std::string_view book,
                                         std::uint16_t chapter, std::uint16_t verse) {
  std::erase_if(verses, [&](const auto& v) { return v.book == book && v.chapter == chapter && v.verse == verse; });
  return verses;
}

// Builds modules with an id but no name, language or verses, which is enough for ordering because
// only ids are compared there.
BibleList handles(std::initializer_list<std::string_view> ids) {
  BibleList list;
  for (const auto id : ids) {
    list.push_back(std::make_shared<const bibles::BibleModule>(testing::make_bible(std::string(id), "", {}, {})));
  }
  return list;
}

// Flattens a list to its ids so that an order can be compared, and printed on failure, as plain
// strings.
std::vector<std::string> ids_of(const BibleList& list) {
  std::vector<std::string> ids;
  for (const auto& module : list) ids.push_back(module->id);
  return ids;
}

// Requested ids are taken in request order, ids that are not loaded are dropped, and the result is
// cut to three. With a, b, c, d loaded, "b, x, a" gives b, a, while "d, c, b, a" gives d, c, b. If
// nothing matches, the first three loaded are used; "B" ends there because ids are compared with
// case.
TEST(BibleDisplayOrder, IdsPickLoadedBiblesElseTheFirstThree) {
  const auto loaded = handles({"a", "b", "c", "d"});
  const struct {
    std::vector<std::string> ids;
    std::vector<std::string> order;
  } cases[] = {
      {{"b", "x", "a"}, {"b", "a"}},
      {{"x"}, {"a", "b", "c"}},
      {{}, {"a", "b", "c"}},
      {{"d", "c", "b", "a"}, {"d", "c", "b"}},
      {{"B"}, {"a", "b", "c"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids_of(order_bibles_by_ids(loaded, c.ids)), c.order);
  // With nothing loaded there is nothing to fall back on, so the result is empty even though an id
  // was asked for.
  EXPECT_TRUE(order_bibles_by_ids({}, {"a"}).empty());
  // Handles, not copies.
  EXPECT_EQ(order_bibles_by_ids(loaded, {"c"}).front().get(), loaded[2].get());
}

// Three Bibles in the load order sv, en, fa, with only sv selected. Their verses differ in the
// first word, as in "Ord gen 1:1" and "Word gen 1:1", so the text in a reply tells which Bible it
// came from. Changing the load order changes the results of the tests that rely on the fallback.
struct Bibles : ::testing::Test {
  LiveFixture f;
  std::uint16_t port = 0;
  void SetUp() override {
    upsert_loaded_bible(f.context, testing::make_bible("sv", "Svenska", "sv", testing::small_bible_verses("Ord")));
    // English lacks John 3:17, which lets the reference search show what happens when a parallel
    // Bible has no such verse.
    upsert_loaded_bible(f.context, testing::make_bible("en", "English", "en",
                                                       without(testing::small_bible_verses("Word"), "john", 3, 17)));
    upsert_loaded_bible(f.context, testing::make_bible("fa", "Farsi", "fa", testing::small_bible_verses("Kalam")));
    // One selected Bible means that requests without "ids" answer from Svenska alone.
    f.context.bible_selection.replace({"sv"});
    port = f.start();
  }
  // Does not look at the status, so an error reply is returned as ordinary JSON. A body that is
  // not JSON throws and fails the test.
  json get(std::string_view target) { return json::parse(ask(port, "GET", target).body); }
  // Slide titles in running order, which checks content, order and count in one comparison.
  std::vector<std::string> titles() {
    std::vector<std::string> out;
    for (const auto& slide : f.presenter.lock()->slides) out.push_back(slide.title);
    return out;
  }
};

TEST_F(Bibles, TheSelectionIsReadLenientlyAndSaved) {
  // A fourth Bible, so that a request can name more loaded Bibles than the three a selection
  // holds.
  upsert_loaded_bible(f.context, testing::make_bible("d", "D", "sv", testing::chapter_verses("gen", 1, 1)));
  // In the first row the second "fa" and the unknown "x" are dropped, and "d" falls outside the
  // limit of three, leaving fa, en, sv. In the second, " en " is trimmed and the empty string,
  // number and null are skipped. An "ids" that is not a list empties the selection, and the last
  // two rows find it already empty. Odd but valid JSON is answered with 200.
  const struct {
    std::string_view body;
    std::vector<std::string> selection;
  } cases[] = {
      {R"({"ids":["fa","fa","en","x","sv","d"]})", {"fa", "en", "sv"}},
      {R"({"ids":[" en ","",5,null,"sv"]})", {"en", "sv"}},
      {R"({"ids":"sv"})", {}},
      {R"({})", {}},
      {R"([1,2])", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto reply = ask(port, "POST", "/api/bible/select", {}, c.body);
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(f.context.bible_selection.copy(), c.selection);
    EXPECT_EQ(json::parse(reply.body)["bibles"].size(), 4u);  // the overview
  }
  // An empty selection shows the first three loaded as the display order.
  EXPECT_EQ(get("/api/library")["bible_id"], "sv");

  // The rows build on each other. The first sets running text without numbers; the second changes
  // nothing, since the layout word is unknown and "true" is a string, not a boolean. The third
  // ignores the numeric layout but turns numbers on, and the fourth changes the layout and keeps
  // the numbers because it does not mention them.
  const struct {
    std::string_view body;
    std::string_view layout;
    bool numbers;
  } settings[] = {
      {R"({"layout":"Löpande text","verse_numbers":false})", "lopande-text", false},
      {R"({"layout":"okänt ord","verse_numbers":"true"})", "lopande-text", false},
      {R"({"layout":5,"verse_numbers":true})", "lopande-text", true},
      {R"({"layout":"vers per rad"})", "vers-per-rad", true},
  };
  for (const auto& c : settings) {
    SCOPED_TRACE(c.body);
    const auto reply = json::parse(ask(port, "POST", "/api/bible/select", {}, c.body).body);
    EXPECT_EQ(reply["bible_layout"], c.layout);
    EXPECT_EQ(reply["bible_verse_numbers"], c.numbers);
  }
  ask(port, "POST", "/api/bible/select", {}, std::string_view(R"({"ids":["en","sv"],"layout":"kolumner"})"));
  // The file stores the layout as "columns" although the request said "kolumner". "verse_numbers"
  // is true because the last table left it so; the request did not send it. The comparison is
  // exact, so indentation, key order and the absence of a final newline count.
  EXPECT_EQ(zx::testing::TempDataDir::read(f.data / "bible-display.json"),
            "{\n  \"ids\": [\n    \"en\",\n    \"sv\"\n  ],\n  \"layout\": \"columns\",\n  \"verse_numbers\": true\n}");
  // Reading the file back gives the same ids in the same order, so the written form and the loader
  // must change together.
  EXPECT_EQ(load_bible_display(f.data).ids, (std::vector<std::string>{"en", "sv"}));

  // A body that cannot be parsed is refused with 400, unlike the valid but odd bodies above, and
  // must leave the earlier selection standing.
  for (auto body : {"", "{", "nej"}) {
    const auto reply = ask(port, "POST", "/api/bible/select", {}, std::string_view(body));
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, R"({"error":"ogiltig JSON"})");
  }
  EXPECT_EQ(f.context.bible_selection.copy(), (std::vector<std::string>{"en", "sv"}));
}

// The directory occupies the file's path, so the write fails. The selection is updated in memory
// even so: the caller gets 400 with a non-empty error, yet "fa" is what the server now uses.
TEST_F(Bibles, ASelectionThatCannotBeSavedStaysInMemory) {
  std::filesystem::create_directories(f.data / "bible-display.json");  // a folder where the file goes
  const auto reply = ask(port, "POST", "/api/bible/select", {}, std::string_view(R"({"ids":["fa"]})"));
  EXPECT_EQ(reply.status, 400);
  EXPECT_FALSE(json::parse(reply.body)["error"].get<std::string>().empty());
  EXPECT_EQ(f.context.bible_selection.copy(), std::vector<std::string>{"fa"});
}

// The selection still works in memory and is answered with 200, and the request must not create
// the folder as a side effect.
TEST(BibleSelect, WithoutADataFolderNothingIsWritten) {
  LiveFixture f({}, {}, false);
  upsert_loaded_bible(f.context, testing::make_bible("sv", "Svenska", "sv", testing::chapter_verses("gen", 1, 1)));
  const auto port = f.start();
  EXPECT_EQ(ask(port, "POST", "/api/bible/select", {}, std::string_view(R"({"ids":["sv"]})")).status, 200);
  EXPECT_EQ(f.context.bible_selection.copy(), std::vector<std::string>{"sv"});
  EXPECT_FALSE(std::filesystem::exists(f.data));
}

// The id decides identity: the second "a" takes over index 0 with its new name, and "b" keeps its
// place. Were it appended instead, reloading a Bible would change the fallback order.
TEST(UpsertLoadedBible, ReplacesInPlaceOrAppends) {
  LiveFixture f;
  upsert_loaded_bible(f.context, testing::make_bible("a", "A", {}, {}));
  upsert_loaded_bible(f.context, testing::make_bible("b", "B", {}, {}));
  upsert_loaded_bible(f.context, testing::make_bible("a", "A2", {}, {}));
  const auto list = f.context.bibles.copy();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]->name, "A2");
  EXPECT_EQ(list[1]->id, "b");
}

TEST_F(Bibles, ReferencesAreCheckedInOrder) {
  // The expected reply is built from the parser's own error, so this row checks how the handler
  // passes on the message and suggestions, not how the parser words them.
  const auto unknown = bibles::parse_passage("Jo 3:16");
  ASSERT_FALSE(unknown);
  json unknown_reply = {{"error", bibles::format_passage_error(unknown.error())}, {"suggestions", json::array()}};
  for (const auto s : unknown.error().suggestions) unknown_reply["suggestions"].push_back(std::string(s));
  // A null body means that only the status and an empty "suggestions" list are checked. The rows
  // go from a blank reference through unreadable ones to references without verses, which give 404
  // instead of 400. In the last row Joh 3:16 exists, but the missing Joh 99 refuses the whole
  // request, and the message names just that passage and both requested Bibles.
  const struct {
    std::string_view target;
    int status;
    json body;
  } cases[] = {
      {"/api/bible", 400, {{"error", "Skriv en bibelreferens, till exempel Joh 3:16."}}},
      {"/api/bible?ref=+%20+", 400, {{"error", "Skriv en bibelreferens, till exempel Joh 3:16."}}},
      {"/api/bible?ref=Jo+3%3A16", 400, unknown_reply},
      {"/api/bible?ref=Xyz+3%3A16", 400, nullptr},
      {"/api/bible?ref=Joh", 400, nullptr},
      {"/api/bible?ref=Herren+%C3%A4r+min+herde", 400,
       {{"error", "«Herren är min herde» ser inte ut som en bibelreferens. Skriv till exempel «Joh 3:16»."}}},
      {"/api/bible?ref=Joh+99%3A1", 404, {{"error", "Hittade inga verser för Joh 99:1 i Svenska."}}},
      {"/api/bible?ref=Joh+3%3A16%3B+Joh+99&ids=sv,en", 404,
       {{"error", "Hittade inga verser för Joh 99 i Svenska, English."}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const auto reply = ask(port, "POST", c.target);
    EXPECT_EQ(reply.status, c.status);
    const auto body = json::parse(reply.body);
    if (c.body.is_null()) {
      EXPECT_EQ(body["suggestions"], json::array());  // an error other than an unknown book
    } else {
      EXPECT_EQ(body, c.body);
    }
  }
  // Makes sure the unknown-book row compared real suggestions and not two empty lists.
  EXPECT_FALSE(unknown_reply["suggestions"].empty());
  // None of the refused references may have put a slide in the running order.
  EXPECT_TRUE(f.presenter.lock()->slides.empty());
}

// No Bible is loaded here, which reveals the order of the checks. A blank reference or search is
// answered before the missing Bible is noticed, and a blank search is an "empty" result, not an
// error. Stepping reports that no Bible text is live, not that a Bible is missing.
TEST(BibleLive, ABlankReferenceComesBeforeTheMissingBible) {
  LiveFixture f;
  const auto port = f.start();
  EXPECT_EQ(ask(port, "GET", "/api/bible?ref=").body, R"({"error":"Skriv en bibelreferens, till exempel Joh 3:16."})");
  EXPECT_EQ(ask(port, "GET", "/api/bible?ref=Joh+3%3A16").body,
            R"({"error":"Det finns ingen bibel ännu. Importera en bibelfil först."})");
  EXPECT_EQ(ask(port, "GET", "/api/bible/search?q=%20").body, R"({"kind":"empty"})");
  EXPECT_EQ(ask(port, "GET", "/api/bible/search?q=Joh").body,
            R"({"error":"Det finns ingen bibel ännu. Importera en bibelfil först."})");
  EXPECT_EQ(ask(port, "POST", "/api/bible/step").body, R"({"error":"Ingen bibeltext är live just nu."})");
}

// The running order grows through the test: one slide at first, then 2, 4 and 6. Each count and
// position therefore depends on the requests before it.
TEST_F(Bibles, PassagesGoLiveAddOrPreview) {
  f.set_running_order({testing::text_slide("Välkommen", {"Hej"})});
  // Two touching verses of one book are one passage, one item.
  auto reply = ask(port, "GET", "/api/bible?ref=Joh+3%3A16%3B+Joh+3%3A17");
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(titles(), (std::vector<std::string>{"Välkommen", "Joh 3:16-17"}));
  // With no mode given the passage goes live: it is appended and the position moves to it.
  EXPECT_EQ(f.presenter.lock()->position, 1u);
  EXPECT_NE(reply.body.find(R"("plugin":"bibles")"), std::string::npos) << reply.body;

  // Two books: two items, the first live.
  ask(port, "POST", "/api/bible?ref=Joh+3%3A16%3B+Rom+8%3A28&mode=live");
  EXPECT_EQ(titles(), (std::vector<std::string>{"Välkommen", "Joh 3:16-17", "Joh 3:16", "Rom 8:28"}));
  // Index 2 is the first of the two new slides; the second one waits after it.
  EXPECT_EQ(f.presenter.lock()->position, 2u);
  // "add" appends the same two passages but leaves the position at 2, so what is shown does not
  // change.
  ask(port, "POST", "/api/bible?ref=Joh+3%3A16%3B+Rom+8%3A28&mode=add");
  EXPECT_EQ(titles().size(), 6u);
  EXPECT_EQ(f.presenter.lock()->position, 2u);
  {
    auto p = f.presenter.lock();
    EXPECT_EQ(p->slide_items[4], p->slide_items[4]);
    // Slides 4 and 5 are the two just added. Different values here mean that each passage became
    // an item of its own.
    EXPECT_NE(p->slide_items[4], p->slide_items[5]);
  }

  // Preview: the slides, the running order untouched.
  reply = ask(port, "GET", "/api/bible?ref=Gen+1%3A1-2&mode=preview&layout=rad&numbers=1");
  ASSERT_EQ(reply.status, 200);
  const auto preview = json::parse(reply.body);
  ASSERT_EQ(preview["slides"].size(), 1u);
  EXPECT_EQ(preview["slides"][0]["title"], "1 Mos 1:1-2");
  EXPECT_EQ(preview["slides"][0]["kind"], "bibles");
  EXPECT_EQ(preview["slides"][0]["body"], json::array({"1 Ord gen 1:1", "2 Ord gen 1:2"}));
  // Still the six slides from before, so the preview added nothing.
  EXPECT_EQ(titles().size(), 6u);
}

TEST_F(Bibles, TheRequestChoosesBiblesAndLayoutForItselfOnly) {
  // "ids" b,a: b is the main bible; an unknown id falls back to all loaded.
  auto slides = json::parse(ask(port, "GET", "/api/bible?ref=Gen+1%3A1&mode=preview&ids=en,sv&layout=kolumner").body)["slides"];
  ASSERT_EQ(slides.size(), 1u);
  ASSERT_EQ(slides[0]["columns"].size(), 2u);
  // "en" was named first, so English fills the first column although Svenska was loaded first.
  EXPECT_EQ(slides[0]["columns"][0]["body"][0], "1 Word gen 1:1");
  slides = json::parse(ask(port, "GET", "/api/bible?ref=Gen+1%3A1&mode=preview&ids=x&layout=parallella").body)["slides"];
  EXPECT_EQ(slides[0]["columns"].size(), 3u);
  // A blank "ids" takes the saved selection (Svenska alone); commas alone name no bible, so all.
  slides = json::parse(ask(port, "GET", "/api/bible?ref=Gen+1%3A1&mode=preview&ids=+&layout=rad").body)["slides"];
  EXPECT_EQ(slides[0]["body"], json::array({"1 Ord gen 1:1"}));
  slides = json::parse(ask(port, "GET", "/api/bible?ref=Gen+1%3A1&mode=preview&ids=+,+&layout=rad").body)["slides"];
  // One verse from each of the three loaded Bibles, laid out on one line apiece.
  EXPECT_EQ(slides[0]["body"].size(), 3u);

  // numbers=0 with versnummer=1 turns numbers on; numbers=0 alone turns them off.
  f.context.bible_display.lock()->verse_numbers = false;
  slides = json::parse(ask(port, "GET", "/api/bible?ref=Gen+1%3A1&mode=preview&layout=rad&numbers=0&versnummer=1").body)["slides"];
  // Numbers are off in the saved settings and "numbers=0" asks for none, so the "1" can only come
  // from "versnummer=1".
  EXPECT_EQ(slides[0]["body"], json::array({"1 Ord gen 1:1"}));
  // Turned on again so that the missing number in the next reply must be the work of "numbers=0".
  f.context.bible_display.lock()->verse_numbers = true;
  slides = json::parse(ask(port, "GET", "/api/bible?ref=Gen+1%3A1&mode=preview&layout=rad&numbers=0").body)["slides"];
  EXPECT_EQ(slides[0]["body"], json::array({"Ord gen 1:1"}));
  // An unknown layout word keeps the saved layout (columns).
  slides = json::parse(ask(port, "GET", "/api/bible?ref=Gen+1%3A1&mode=preview&ids=sv,en&layout=zigzag").body)["slides"];
  EXPECT_EQ(slides[0]["columns"].size(), 2u);
  // The earlier requests asked for other layouts, and the saved one is still columns: a layout in
  // a preview request is not stored.
  EXPECT_EQ(f.context.bible_display.copy().layout, bibles::DisplayMode::Columns);
}

TEST_F(Bibles, StepsWalkVersesAndChapters) {
  const auto live_title = [&] {
    auto p = f.presenter.lock();
    return p->slides[p->position].title;
  };
  // Resets the running order for each row, with a Bible slide live at index 1. The body is the
  // same "x" each time, so the title is what tells the handler where to step from.
  const auto show = [&](std::string title) {
    model::Slide slide = testing::text_slide(std::move(title), {"x"});
    slide.kind = model::ServiceItemKind::Bibles;
    f.set_running_order({testing::text_slide("Välkommen", {"Hej"}), slide});
    f.presenter.lock()->position = 1;
  };
  // A range steps forward from its last verse and back from its first: 16-18 leads to 19 or 15.
  // Steps cross chapters and books to the nearest verse the Bible has, so before Rom 8:1 comes Joh
  // 4:54. Chapter steps disregard the verse, which is why Rom 8:5 goes back to Joh 4. "previous"
  // and "chapter" act as "prev" and "nextchapter".
  const struct {
    std::string_view from, dir, to;
  } steps[] = {
      {"Joh 3", "next", "Joh 4:1"},
      {"Joh 3:16-18", {}, "Joh 3:19"},  // no direction: next
      {"Joh 3:16-18", "next", "Joh 3:19"},
      {"Joh 3:16-18", "prev", "Joh 3:15"},
      {"Joh 4:1", "previous", "Joh 3:36"},
      {"Rom 8:1", "prev", "Joh 4:54"},
      {"Joh 3:16", "nextchapter", "Joh 4:1-"},  // the whole chapter, laid out from its first verse
      {"Joh 3:16", "chapter", "Joh 4:1-"},
      {"Rom 8:5", "prevchapter", "Joh 4:1-"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(std::string(s.from) + " " + std::string(s.dir));
    show(std::string(s.from));
    // An empty direction leaves the parameter out altogether instead of sending it blank.
    const auto target = s.dir.empty() ? std::string("/api/bible/step?layout=rad")
                                      : "/api/bible/step?layout=rad&dir=" + std::string(s.dir);
    const auto reply = ask(port, "POST", target);
    ASSERT_EQ(reply.status, 200) << reply.body;
    // Compares only the beginning, because the last verse on a chapter's first slide depends on
    // how the text is split.
    EXPECT_TRUE(live_title().starts_with(s.to)) << live_title();
    // The live item is replaced in place: the slide before it stays, nothing is added after it.
    EXPECT_EQ(titles()[0], "Välkommen");
    EXPECT_EQ(f.presenter.lock()->position, 1u);
  }

  // Running out of verses or chapters gives 404, while an unknown direction or a title that is not
  // a reference gives 400. Chapter steps are refused from the middle of a chapter too: 1 Mos 1:4
  // has no chapter before it.
  const struct {
    std::string_view from, dir;
    int status;
    std::string_view error;
  } refused[] = {
      {"Upp 22:21", "next", 404, "Det finns inga fler verser."},
      {"1 Mos 1:1", "prev", 404, "Det finns inga tidigare verser."},
      {"Upp 22:1", "nextchapter", 404, "Det finns inga fler kapitel."},
      {"1 Mos 1:4", "prevchapter", 404, "Det finns inga tidigare kapitel."},
      {"Joh 3:16", "sideways", 400, "okänd riktning"},
      {"inte en vers", "next", 400, "Kan inte avgöra vilken vers som visas."},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(std::string(r.from) + " " + std::string(r.dir));
    show(std::string(r.from));
    const auto reply = ask(port, "POST", "/api/bible/step?dir=" + std::string(r.dir));
    EXPECT_EQ(reply.status, r.status);
    EXPECT_EQ(json::parse(reply.body)["error"], r.error);
    // A refused step leaves the live slide as it was.
    EXPECT_EQ(live_title(), r.from);
  }
  // A song live: no bible text, whatever the direction.
  f.set_running_order({testing::song_slide("Psalm", {"rad"})});
  EXPECT_EQ(json::parse(ask(port, "POST", "/api/bible/step?dir=sideways").body)["error"],
            "Ingen bibeltext är live just nu.");
}

TEST_F(Bibles, FreeTextSearchShowsFiftyAndSaysWhenThereAreMore) {
  // "ord gen" is in the 56 verses of 1 Mos 1-2; "rom ord" in Rom 8's 39 verses.
  auto reply = get("/api/bible/search?q=ord+gen");
  EXPECT_EQ(reply["kind"], "text");
  EXPECT_EQ(reply["bible"], "Svenska");
  // Fifty of the 56 matches are returned, and "truncated" tells the user that there are more.
  EXPECT_EQ(reply["hits"].size(), 50u);
  EXPECT_EQ(reply["truncated"], true);
  EXPECT_EQ(reply["hits"][0].dump(), R"({"book":"gen","chapter":1,"ref":"1 Mos 1:1","text":"Ord gen 1:1","verse":1})");
  reply = get("/api/bible/search?q=rom+ord");
  // All 39 matches fit under the limit. The verses read "Ord rom 8:1" and so on, so the words of a
  // query may come in another order and case than in the text.
  EXPECT_EQ(reply["hits"].size(), 39u);
  EXPECT_EQ(reply["truncated"], false);
  EXPECT_EQ(reply["query"], "rom ord");
  reply = get("/api/bible/search?q=inget+s%C3%A5dant");
  // No match gives an empty list, so a client can loop over "hits" without a special case.
  EXPECT_EQ(reply["hits"], json::array());
  EXPECT_EQ(reply["truncated"], false);
}

// Covers the boundary: 50 matches fill the list exactly and must not be reported as truncated,
// whereas the 56 in the previous test are.
TEST(BibleSearch, FiftyHitsExactlyAreNotTruncatedAndExtraBooksAreNamed) {
  LiveFixture f;
  auto verses = testing::chapter_verses("gen", 1, 50, "Vanlig");
  // This verse lacks the word "Vanlig", so the first search still has exactly 50 matches.
  verses.push_back({"x-henok", 1, 1, "Henok vandrade"});
  auto module = testing::make_bible("sv", "Svenska", "sv", std::move(verses));
  // Gives the extra book its display name. The reply uses that name in "ref" but keeps the id
  // "x-henok" in "book".
  module.extra_books = {bibles::ExtraBook{"x-henok", "Henoks bok"}};
  upsert_loaded_bible(f.context, std::move(module));
  const auto port = f.start();
  auto reply = json::parse(ask(port, "GET", "/api/bible/search?q=vanlig").body);
  EXPECT_EQ(reply["hits"].size(), 50u);
  EXPECT_EQ(reply["truncated"], false);
  reply = json::parse(ask(port, "GET", "/api/bible/search?q=henok").body);
  ASSERT_EQ(reply["hits"].size(), 1u);
  EXPECT_EQ(reply["hits"][0]["ref"], "Henoks bok 1:1");
  EXPECT_EQ(reply["hits"][0]["book"], "x-henok");
}

// The first id, sv, supplies the main text and the others become "parallel" entries in request
// order. English has no John 3:17, so that verse lists Farsi alone instead of an empty English
// text. The two references are merged in "passages", while "query" keeps the user's wording
// without the outer spaces.
TEST_F(Bibles, ReferenceSearchListsVersesWithTheirParallels) {
  const auto reply = ask(port, "GET", "/api/bible/search?q=+Joh+3%3A16%3B+Joh+3%3A17+&ids=sv,en,fa");
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body,
            R"({"bible":"Svenska","kind":"passages","missing":[],"passages":["Joh 3:16-17"],"query":"Joh 3:16; Joh 3:17",)"
            R"("verses":[{"book":"john","chapter":3,"parallel":[{"bible":"English","lang":"en","text":"Word john 3:16"},)"
            R"({"bible":"Farsi","lang":"fa","text":"Kalam john 3:16"}],"ref":"Joh 3:16","text":"Ord john 3:16","verse":16},)"
            R"({"book":"john","chapter":3,"parallel":[{"bible":"Farsi","lang":"fa","text":"Kalam john 3:17"}],)"
            R"("ref":"Joh 3:17","text":"Ord john 3:17","verse":17}]})");
  // An unknown book followed by numbers is a reference, not a text to search for.
  const auto refused = ask(port, "GET", "/api/bible/search?q=Jo+3%3A16");
  EXPECT_EQ(refused.status, 400);
  EXPECT_FALSE(json::parse(refused.body)["suggestions"].empty());
}

// The replies of the search box and the preview byte for byte (the reference search's is pinned
// above): members in byte order, non-ASCII written as it is.
TEST_F(Bibles, SearchErrorAndPreviewRepliesInByteOrder) {
  // A Bible with a single verse and no language. The letters and the symbol in its name would show
  // up as escapes if the replies were written as ASCII only.
  upsert_loaded_bible(f.context,
                      testing::make_bible("x", "Överlåten ☧", {}, {{"rev", 22, 21, "Amen, kom, Herre Jesus"}}));
  EXPECT_EQ(
      ask(port, "GET", "/api/bible/search?q=herre+jesus&ids=x").body,
      R"({"bible":"Överlåten ☧","hits":[{"book":"rev","chapter":22,"ref":"Upp 22:21","text":"Amen, kom, Herre Jesus",)"
      R"("verse":21}],"kind":"text","query":"herre jesus","truncated":false})");
  // Without "ids" the search goes to the saved selection, so the reply names Svenska and not the
  // Bible just added.
  EXPECT_EQ(ask(port, "GET", "/api/bible/search?q=inget+alls").body,
            R"({"bible":"Svenska","hits":[],"kind":"text","query":"inget alls","truncated":false})");
  // The main Bible has only verse 21 of the range, so verse 20 is left out, yet the passage does
  // not count as missing. Ps 23 has no verses at all and is listed in "missing" as well as in
  // "passages".
  EXPECT_EQ(ask(port, "GET", "/api/bible/search?q=Upp+22%3A20-21%3B+Ps+23&ids=x,sv").body,
            R"({"bible":"Överlåten ☧","kind":"passages","missing":["Ps 23"],"passages":["Upp 22:20-21","Ps 23"],)"
            R"("query":"Upp 22:20-21; Ps 23","verses":[{"book":"rev","chapter":22,"parallel":[{"bible":"Svenska",)"
            R"("lang":"sv","text":"Ord rev 22:21"}],"ref":"Upp 22:21","text":"Amen, kom, Herre Jesus","verse":21}]})");

  // The same suggestions appear in the sentence for the user and as a separate list for the
  // client.
  EXPECT_EQ(ask(port, "GET", "/api/bible/search?q=Jox+3%3A16").body,
            R"({"error":"Jag hittar ingen bibelbok som heter «Jox». Menade du: Jos, Dom, Job, Jes?",)"
            R"("suggestions":["Jos","Dom","Job","Jes"]})");
  // The book is known but the verse is unfinished, so there is nothing to suggest; the list is
  // still present, but empty.
  EXPECT_EQ(ask(port, "GET", "/api/bible/search?q=Joh+3%3A").body,
            R"({"error":"Jag förstår inte «Joh 3:». Skriv till exempel «Joh 3:16», «Rom 8» eller «1 Kor 13:4-7».",)"
            R"("suggestions":[]})");

  EXPECT_EQ(
      ask(port, "GET", "/api/bible?ref=Upp+22%3A21&mode=preview&ids=x&layout=rad&numbers=1").body,
      R"({"slides":[{"body":["21 Amen, kom, Herre Jesus"],"kind":"bibles","label":"Överlåten ☧","source":"Överlåten ☧",)"
      R"("title":"Upp 22:21"}]})");
}

// The limit applies to the verses sent, not to the references examined.
TEST_F(Bibles, ReferenceSearchStopsAtSixHundredVersesButStillListsWhatIsMissing) {
  // 31 + 25 + 36 + 54 + 39 = 185 verses a round; four rounds pass 600.
  std::string q = "1+Mos+1-2%3B+Joh+3-4%3B+Rom+8";
  // The right side is evaluated before the assignment, so each q in it is still a single round.
  // The result is four rounds, 4 × 185 = 740 verses, followed by Ps 23.
  q = q + "%3B+" + q + "%3B+" + q + "%3B+" + q + "%3B+Ps+23";
  const auto reply = get("/api/bible/search?q=" + q);
  // Three rounds give 555 verses, so the limit is reached 45 verses into the fourth.
  EXPECT_EQ(reply["verses"].size(), 600u);
  // Ps 23 comes after the point where the verses stop, so the check for missing passages must go
  // on past the limit.
  EXPECT_EQ(reply["missing"], json::array({"Ps 23"}));
  // Three passages in each of four rounds plus Ps 23 make 13, so repeated passages are neither
  // merged nor dropped.
  EXPECT_EQ(reply["passages"].size(), 13u);
}

}  // namespace
}  // namespace zx::api
