/*
 * Exercises the module queries on small in-memory modules, mostly with tables of inputs and
 * expected results. Each test builds its own verses, so the tests share no state and can run in
 * any order. Results that hold pointers are turned into short strings such as "john 3:16" before
 * they are compared, which keeps failures readable. The index tests differ in kind: one changes
 * the verse list between lookups, the other makes the search index on a second thread while
 * searches run. SCOPED_TRACE names the table row in a failure message.
 */
#include "bibles/module_query.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <thread>

namespace zx::bibles {
namespace {

BibleModule module_of(std::vector<StoredVerse> verses) {
  BibleModule module;
  module.id = "test";
  module.name = "Test";
  module.verses = std::move(verses);
  return module;
}

// "john 3:16" for each verse.
std::vector<std::string> positions(const VerseList& verses) {
  // The text is left out, so two verses with the same numbers look alike here; a test that must
  // tell them apart compares text or addresses as well. The pointers have to be valid still, so
  // the module must outlive the list.
  std::vector<std::string> out;
  for (const StoredVerse* v : verses) {
    out.push_back(v->book + " " + std::to_string(v->chapter) + ":" + std::to_string(v->verse));
  }
  return out;
}

// "-" stands for no result, so tables can expect an absent step as a plain string. The check must
// come before `p` is dereferenced.
std::string shown(const std::optional<VersePosition>& p) {
  if (!p) return "-";
  return std::string(p->book->id) + " " + std::to_string(p->chapter) + ":" + std::to_string(p->verse);
}

std::string shown(const std::optional<ChapterPosition>& p) {
  if (!p) return "-";
  return std::string(p->book->id) + " " + std::to_string(p->chapter);
}

// Binding by reference makes `&b` the address of the table entry itself, not of a loop copy, so
// the pointer stays valid after the return. Ids compare exactly, and an unknown id gives null; the
// tests pass ids that the table holds.
const BookInfo* book(std::string_view id) {
  for (const BookInfo& b : kBooks) {
    if (b.id == id) return &b;
  }
  return nullptr;
}

TEST(ModuleQuery, RangesAndReferences) {
  // The fixture is out of order on purpose: 3:3 stands before 3:1, 3:2 occurs twice, verses 4 to
  // 33 are absent, rom 3:1 shares a chapter number with john, and 5:0 has verse zero. Sorted and
  // module order therefore give different answers.
  const BibleModule module = module_of({
      {"john", 3, 3, "c"}, {"john", 3, 1, "a"}, {"john", 3, 2, "b"}, {"john", 3, 34, "x"},
      {"john", 3, 35, "y"}, {"john", 3, 36, "z"}, {"john", 4, 1, "p"}, {"john", 4, 2, "q"},
      {"john", 4, 3, "r"}, {"rom", 3, 1, "r1"}, {"john", 3, 2, "b again"}, {"john", 5, 0, "zero"},
  });
  const BookInfo* john = book("john");
  // A range is book, first chapter and verse, last chapter and verse, with both ends included.
  // Bounds compare as (chapter, verse) pairs: for 3:35 to 4:2, verse 3:36 is in although 36 is
  // above 2, and 4:3 is out. 65535 is the largest 16-bit verse number, so it reaches the end of
  // the chapter.
  const struct {
    PassageRange range;
    std::vector<std::string> expected;
  } ranges[] = {
      {{john, 3, 1, 3, 65535}, {"john 3:1", "john 3:2", "john 3:2", "john 3:3", "john 3:34", "john 3:35", "john 3:36"}},
      {{john, 3, 35, 4, 2}, {"john 3:35", "john 3:36", "john 4:1", "john 4:2"}},
      {{john, 3, 36, 3, 36}, {"john 3:36"}},
      {{john, 4, 5, 4, 65535}, {}},
      {{john, 5, 1, 5, 65535}, {}},  // verse 0 lies before verse 1
      {{book("gen"), 1, 1, 50, 65535}, {}},
  };
  for (const auto& c : ranges) {
    SCOPED_TRACE(format_passage_range(c.range));
    EXPECT_EQ(positions(collect_verses_in_range(module, c.range)), c.expected);
  }
  // Equal numbers keep module order.
  const auto twice = collect_verses_in_range(module, {john, 3, 2, 3, 2});
  // ASSERT stops the test here on a wrong size, since the lines below index into the list.
  ASSERT_EQ(twice.size(), 2u);
  EXPECT_EQ(twice[0]->text, "b");
  EXPECT_EQ(twice[1]->text, "b again");
  EXPECT_EQ(twice[0], &module.verses[2]);  // references, not copies

  // A reference keeps module order.
  EXPECT_THAT(positions(collect_reference_verses(module, {john, 3, 1, 65535})),
              ::testing::ElementsAre("john 3:3", "john 3:1", "john 3:2", "john 3:34", "john 3:35", "john 3:36",
                                   "john 3:2"));
  // A reference covers one chapter with a first and last verse. 3:3 comes first because it is
  // stored first, and both entries of 3:2 are returned; the range query would have put 3:3 last.
  EXPECT_THAT(positions(collect_reference_verses(module, {john, 3, 2, 3})),
              ::testing::ElementsAre("john 3:3", "john 3:2", "john 3:2"));
  EXPECT_TRUE(collect_reference_verses(module, {john, 6, 1, 65535}).empty());

  // The answer is the largest number, not the last one stored: the last john 3 entry in the module
  // is the second 3:2.
  EXPECT_EQ(find_last_verse(module, "john", 3), 36);
  // Zero is a real answer here and differs from no result, so callers must test whether the
  // optional holds a value, not whether the number is nonzero.
  EXPECT_EQ(find_last_verse(module, "john", 5), 0);
  EXPECT_EQ(find_last_verse(module, "john", 6), std::nullopt);
  EXPECT_EQ(find_last_verse(module, "John", 3), std::nullopt);  // ids compare exactly
  EXPECT_EQ(find_last_verse(module_of({}), "john", 3), std::nullopt);
}

TEST(ModuleQuery, StepsSkipGapsAndCrossBooks) {
  // The texts are empty because stepping depends on which verses exist, not on what they say. The
  // gaps (john 3:17, john 4 and whole books) force steps that cannot be done by adding one.
  const BibleModule module = module_of({
      {"gen", 1, 1, ""}, {"gen", 1, 2, ""}, {"gen", 2, 1, ""},
      {"mal", 4, 5, ""}, {"mal", 4, 6, ""},
      {"x-tobit", 1, 1, ""},  // outside the 66: never chosen
      {"matt", 1, 1, ""}, {"matt", 1, 2, ""},
      {"john", 3, 16, ""}, {"john", 3, 18, ""}, {"john", 5, 1, ""},
      {"rev", 22, 21, ""},
  });
  // A start that is absent still has a place in the order: exod 1:1 backwards lands on gen 2:1,
  // the nearest verse before it. Going forward from john 3:18 gives 5:1, since chapter 4 has no
  // verses.
  const struct {
    std::string_view book;
    std::uint16_t chapter;
    std::uint16_t verse;
    bool forward;
    std::string_view expected;
  } steps[] = {
      {"mal", 4, 6, true, "matt 1:1"},
      {"matt", 1, 1, false, "mal 4:6"},
      {"john", 3, 16, true, "john 3:18"},
      {"john", 3, 17, true, "john 3:18"},  // the start need not exist
      {"john", 3, 18, true, "john 5:1"},
      {"john", 3, 18, false, "john 3:16"},
      {"rev", 22, 21, true, "-"},
      {"gen", 1, 1, false, "-"},
      {"gen", 1, 0, true, "gen 1:1"},
      {"exod", 1, 1, false, "gen 2:1"},
      {"x-tobit", 1, 1, true, "-"},  // unknown books rank after Revelation
      {"x-tobit", 1, 1, false, "rev 22:21"},
      {"nope", 1, 1, false, "rev 22:21"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(std::string(s.book) + " " + std::to_string(s.chapter) + ":" + std::to_string(s.verse) +
                 (s.forward ? " forward" : " backward"));
    EXPECT_EQ(shown(step_verse(module, s.book, s.chapter, s.verse, s.forward)), s.expected);
  }

  EXPECT_EQ(shown(step_to_next_chapter(module, "gen", 1)), "gen 2");
  // Books without verses are passed over, so the chapter after gen 2 is mal 4.
  EXPECT_EQ(shown(step_to_next_chapter(module, "gen", 2)), "mal 4");
  EXPECT_EQ(shown(step_to_next_chapter(module, "john", 3)), "john 5");
  EXPECT_EQ(shown(step_to_next_chapter(module, "rev", 22)), "-");
  EXPECT_EQ(shown(step_to_previous_chapter(module, "gen", 1)), "-");
  EXPECT_EQ(shown(step_to_previous_chapter(module, "matt", 1)), "mal 4");
  EXPECT_EQ(shown(step_to_previous_chapter(module, "john", 5)), "john 3");
  EXPECT_EQ(shown(step_verse(module_of({}), "gen", 1, 1, true)), "-");
}

TEST(ModuleQuery, IndexFollowsAReplacedVerseList) {
  BibleModule module = module_of({{"john", 3, 16, "a"}});
  // This first lookup makes the module's tables, so the checks after it show that a later change
  // to the verse list is noticed and old tables are not used again.
  EXPECT_EQ(find_last_verse(module, "john", 3), 16);
  module.verses.push_back({"john", 3, 17, "b"});
  EXPECT_EQ(find_last_verse(module, "john", 3), 17);
  // The list goes from two verses back to one, the size it had at the first lookup, but with
  // another book. The john answer must disappear as well as the rom one appear.
  module.verses = {{"rom", 8, 28, "c"}};
  EXPECT_EQ(find_last_verse(module, "john", 3), std::nullopt);
  EXPECT_EQ(find_last_verse(module, "rom", 8), 28);
  // Copied after lookups have been made on the source; the copy must still compare equal and give
  // the same answer.
  const BibleModule copy = module;
  EXPECT_EQ(copy, module);
  EXPECT_EQ(find_last_verse(copy, "rom", 8), 28);
}

TEST(ModuleQuery, CanonicalVerseOrder) {
  std::vector<StoredVerse> verses = {
      {"x-tobit", 1, 1, ""}, {"rev", 1, 1, ""}, {"gen", 2, 1, ""}, {"gen", 1, 10, ""},
      {"unknown", 1, 1, ""}, {"gen", 1, 2, ""}, {"x-sir", 1, 1, ""},
  };
  const std::vector<ExtraBook> extras = {{"x-sir", "Syraks vishet"}, {"x-tobit", "Tobit"}};
  // The sort has to be stable: "unknown" and "x-sir" tie on rank, chapter and verse, so neither
  // comes before the other and a plain sort could leave them either way round. The extras list
  // x-sir first, so x-tobit ends last although it began first.
  std::stable_sort(verses.begin(), verses.end(), [&extras](const StoredVerse& a, const StoredVerse& b) {
    return canonical_verse_order(a, b, extras);
  });
  const BibleModule sorted = module_of(verses);
  VerseList all;
  // The loop variable must be a reference; with a copy, each stored pointer would dangle after its
  // turn.
  for (const auto& v : sorted.verses) all.push_back(&v);
  // "unknown" ranks with the first extra book and keeps its input order before it.
  EXPECT_THAT(positions(all), ::testing::ElementsAre("gen 1:2", "gen 1:10", "gen 2:1", "rev 1:1", "unknown 1:1",
                                                   "x-sir 1:1", "x-tobit 1:1"));
  // A verse does not come before itself. Sorting needs this strictness, and a comparison that
  // returned true for equal verses would break std::stable_sort's precondition.
  EXPECT_FALSE(canonical_verse_order(verses[0], verses[0], extras));
}

TEST(ModuleQuery, SearchMatchesEveryWordAsLowerCasedSubstring) {
  const BibleModule module = module_of({
      {"john", 3, 16, "Ty så älskade Gud världen"},
      {"john", 3, 17, "Ty Gud sände inte sin Son"},
      {"gen", 1, 1, "I begynnelsen skapade Gud himmel och jord."},
      {"ps", 23, 1, "HERREN ÄR MIN HERDE"},
      {"ps", 23, 2, ""},
      {"ps", 23, 3, "Gud"},
      {"ps", 23, 4, "världen"},  // "gud" + "världen" across two verses is no match
      {"ps", 23, 5, "Guds ord, Guds ord."},
  });
  // The query is split at white space and each piece must occur somewhere in the same verse, in
  // any order. "ord. gud" becomes "ord." and "gud", while "ord.gud" is one piece that no verse
  // holds. "udv" would match only if ps 23:3 "Gud" and 23:4 "världen" were run together. A query
  // with no words finds nothing rather than everything, and the limit keeps the first matches in
  // module order.
  const struct {
    std::string_view query;
    std::size_t limit;
    std::vector<std::string> expected;
  } cases[] = {
      {"Gud", 10, {"john 3:16", "john 3:17", "gen 1:1", "ps 23:3", "ps 23:5"}},
      {"jord", 10, {"gen 1:1"}},           // punctuation stays part of the text
      {"ord. gud", 10, {"gen 1:1", "ps 23:5"}},  // "jord." holds "ord."
      {"ord. gud", 10, {"gen 1:1", "ps 23:5"}},  // "jord." holds "ord."
      {"ord.gud", 10, {}},
      {"världen GUD", 10, {"john 3:16"}},
      {"gud världen", 10, {"john 3:16"}},
      {"begynn", 10, {"gen 1:1"}},        // inside a longer word
      {"är herre", 10, {"ps 23:1"}},      // ä matches Ä
      {"  gud\t", 2, {"john 3:16", "john 3:17"}},
      {"guds", 10, {"ps 23:5"}},
      {"gud", 0, {}},
      {" \u00a0 ", 10, {}},
      {"", 10, {}},
      {"saknas", 10, {}},
      {"udv", 10, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.query));
    EXPECT_EQ(positions(search_module_text(module, c.query, c.limit)), c.expected);
  }
}

// The index made ahead, on a thread of its own while searches run, answers as one made by the
// first search; Greek final sigma and Swedish letters are lower-cased as in the query.
TEST(ModuleQuery, IndexMadeAheadAnswersAsAnyOther) {
  std::vector<StoredVerse> verses;
  for (std::uint16_t v = 1; v <= 2000; ++v) {
    // Every seventh verse gets the Greek and Swedish text, the others a sentence ending in their
    // own number, so each query selects a different part of the module.
    verses.push_back({"john", 1, v, v % 7 == 0 ? "ΟΔΟΣ Ἰησοῦς ÄLSKADE" : "och Herren sade " + std::to_string(v)});
  }
  // Both modules get their own copy of the verses: `lazy` makes its index in its first search,
  // `ahead` on the thread below.
  const BibleModule lazy = module_of(verses);
  const BibleModule ahead = module_of(verses);
  // The thread holds a reference to `ahead`, so it must be joined before that module goes away.
  // The loop below uses EXPECT, not ASSERT: returning early would destroy a joinable thread, which
  // calls std::terminate.
  std::thread preparing([&ahead] { prepare_module_index(ahead); });
  const std::string_view queries[] = {"οδος", "ΟΔΌΣ", "οδοσ", "älskade", "herren 14", "sade 7"};
  for (const auto query : queries) {
    SCOPED_TRACE(std::string(query));
    // The limit of 5000 is above the 2000 verses, so it cuts nothing and the full results are
    // compared.
    EXPECT_EQ(positions(search_module_text(ahead, query, 5000)), positions(search_module_text(lazy, query, 5000)));
  }
  preparing.join();
  prepare_module_index(ahead);  // once made, nothing is made again
  // The matches are the multiples of seven, and the limit of 3 stops at 21.
  EXPECT_THAT(positions(search_module_text(ahead, "οδος älskade", 3)),
              ::testing::ElementsAre("john 1:7", "john 1:14", "john 1:21"));
  EXPECT_THAT(positions(search_module_text(ahead, "οδοσ", 3)), ::testing::IsEmpty());  // the last σ is final
}

TEST(ModuleQuery, BookNamesLanguagesAndCopyright) {
  BibleModule module = module_of({});
  module.extra_books = {{"x-tobit", "Tobit"}};
  EXPECT_EQ(display_book_name(module, "john"), "Joh");
  EXPECT_EQ(display_book_name(module, "x-tobit"), "Tobit");
  EXPECT_EQ(display_book_name(module, "x-other"), "x-other");

  // The code must match exactly, so "AR" and " fa" do not count; a language has to be normalised
  // before it is stored for this to work.
  const struct {
    std::optional<std::string> lang;
    bool rtl;
  } rtl[] = {{"ar", true}, {"fa", true}, {"he", true}, {"ur", true}, {"AR", false}, {" fa", false},
             {"sv", false}, {std::nullopt, false}};
  for (const auto& c : rtl) {
    module.lang = c.lang;
    EXPECT_EQ(is_rtl_language(module), c.rtl) << c.lang.value_or("(none)");
  }

  // Known names and codes map to a fixed code, so "per" becomes "fa" while the unlisted "deu"
  // passes through as it is. A region after "-" or "_" is dropped. "latin" is neither a known name
  // nor two or three letters long, and "-sv" has nothing before its separator, so both give none.
  const struct {
    std::string_view text;
    std::optional<std::string> code;
  } languages[] = {
      {" English ", "en"}, {"ESPAÑOL", "es"}, {"sv_SE", "sv"}, {"sv-SE", "sv"}, {"Svenska", "sv"},
      {"persiska", "fa"},  {"per", "fa"},     {"deu", "deu"},  {"DE", "de"},     {"annat", "other"},
      {"latin", std::nullopt}, {"x1", std::nullopt}, {"", std::nullopt}, {"e", std::nullopt},
      {"-sv", std::nullopt},   {"åäö", std::nullopt},
  };
  for (const auto& c : languages) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(normalize_language(c.text), c.code);
  }
  EXPECT_TRUE(is_same_language("svenska", "SV-se"));
  EXPECT_FALSE(is_same_language(std::nullopt, "sv"));
  // Two texts that do not normalise are not the same language, even when they are identical.
  EXPECT_FALSE(is_same_language("latin", "latin"));
  EXPECT_FALSE(is_same_language("sv", "en"));

  // `show` has three states: unset shows the line just as true does, and only false hides it.
  const auto line = [](std::optional<std::string> copyright, std::optional<bool> show) {
    BibleModule m;
    m.copyright = std::move(copyright);
    m.show_copyright = show;
    return m;
  };
  EXPECT_EQ(make_copyright_line(line(" © Bibelsällskapet ", std::nullopt)), "© Bibelsällskapet");
  EXPECT_EQ(make_copyright_line(line("© B", true)), "© B");
  EXPECT_EQ(make_copyright_line(line("© B", false)), std::nullopt);
  EXPECT_EQ(make_copyright_line(line("  ", true)), std::nullopt);
  EXPECT_EQ(make_copyright_line(line(std::nullopt, true)), std::nullopt);

  const BibleModule a = line("Public Domain", std::nullopt), b = line("public domain", true),
                    c = line("Äldre", true), d = line("äldre", true), hidden = line("Dold", false),
                    none = line(std::nullopt, std::nullopt);
  // The first spelling met is the one kept, so "public domain" is dropped in favour of "Public
  // Domain".
  const BibleModule* three[] = {&a, &b, &c};
  EXPECT_EQ(join_copyright_lines(three), "Public Domain · Äldre");
  // "Äldre" and "äldre" differ in a letter outside ASCII, so they do not count as a repeat and
  // both stay.
  const BibleModule* non_ascii[] = {&c, &d};
  EXPECT_EQ(join_copyright_lines(non_ascii), "Äldre · äldre");
  // Modules with no line to show add nothing, and when none has one the result is absent rather
  // than an empty string.
  const BibleModule* silent[] = {&hidden, &none};
  EXPECT_EQ(join_copyright_lines(silent), std::nullopt);
  EXPECT_EQ(join_copyright_lines({}), std::nullopt);
}

TEST(ModuleQuery, SameModule) {
  BibleModule module = module_of({{"john", 3, 16, ""}, {"john", 3, 17, ""}});
  module.name = " Svenska 1917 ";
  module.lang = "SV";
  // Name, language and verse count must all agree; the module has two verses, so a count of 3
  // fails. Trimming also removes the no-break space. A missing language is no wildcard: "SV"
  // against none is false, while none against none is true.
  const struct {
    std::optional<std::string> module_lang;
    std::string_view name;
    std::optional<std::string> lang;
    std::size_t count;
    bool same;
  } cases[] = {
      {"SV", "svenska 1917", "svenska", 2, true},
      {"SV", "\tSVENSKA 1917\u00a0", "Sv", 2, true},
      {"SV", "svenska 1917", "sv", 3, false},
      {"SV", "svenska 1918", "sv", 2, false},
      {"SV", "svenska 1917", std::nullopt, 2, false},
      {"SV", "svenska 1917", "en", 2, false},
      {std::nullopt, "svenska 1917", "latin", 2, true},  // an unknown language counts as none
      {std::nullopt, "svenska 1917", std::nullopt, 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " / " + c.lang.value_or("(none)"));
    module.lang = c.module_lang;
    EXPECT_EQ(is_same_module(module, c.name, c.lang, c.count), c.same);
  }
  // The language and the count agree here, so the name alone decides: "Ä" and "ä" differ because
  // case is ignored for ASCII letters only.
  module.name = "Ä";
  module.lang = std::nullopt;
  EXPECT_FALSE(is_same_module(module, "ä", std::nullopt, 2));
}

TEST(ModuleQuery, Slugify) {
  // Characters that are neither kept nor folded act as separators: "ñ" is not folded, so "El Niño"
  // gives "el-ni-o". Runs of separators shrink to one "-" and those at the edges vanish, which
  // leaves "À" with nothing and gives the fallback "bibel".
  const struct {
    std::string_view text;
    std::string_view slug;
  } cases[] = {
      {"Svenska 1917", "svenska-1917"},
      {"El Niño", "el-ni-o"},
      {"  Ändå! ", "anda"},
      {"Åäö ÉÜü òó", "aao-euu-oo"},
      {"À", "bibel"},  // only the listed letters are folded
      {"фарси", "bibel"},
      {"", "bibel"},
      {"--a--b--", "a-b"},
      {std::string_view("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"),
       "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
      // The cut comes after trimming, so the 48th character may be "-".
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa bbb", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(slugify(c.text), c.slug);
  }
}

TEST(ModuleQuery, RightsAndIdentity) {
  // The stamp depends on the clock, so its form is checked instead of its value.
  const std::regex stamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)");
  BibleModule module = module_of({});
  // The module is moved in and the changed one comes back, so the result must be assigned. Blank
  // permissions count as not given, and as the module had none the default is filled in.
  module = set_module_rights(std::move(module), "  © Förlaget ", "   ", true);
  EXPECT_EQ(module.copyright, "© Förlaget");
  EXPECT_EQ(module.permissions, "Visning på skärm i gudstjänst");
  EXPECT_TRUE(module.certified);
  ASSERT_TRUE(module.certified_at);
  EXPECT_TRUE(std::regex_match(*module.certified_at, stamp)) << *module.certified_at;

  // A fixed old stamp makes a renewed one visible, and the custom permissions show that the
  // default does not replace a text already there.
  module.certified_at = "2020-01-01T00:00:00Z";
  module.permissions = "Endast gudstjänst";
  module = set_module_rights(std::move(module), " ", std::nullopt, true);
  EXPECT_EQ(module.copyright, "© Förlaget");
  EXPECT_EQ(module.permissions, "Endast gudstjänst");
  EXPECT_EQ(module.certified_at, "2020-01-01T00:00:00Z");  // the first stamp stays
  module = set_module_rights(std::move(module), std::nullopt, " Fri ", false);
  EXPECT_EQ(module.permissions, "Fri");
  EXPECT_FALSE(module.certified);
  EXPECT_EQ(module.certified_at, "2020-01-01T00:00:00Z");  // not cleared

  // The first row shows the order of work: with a blank id the new one comes from the old name,
  // giving "gamla-namnet", and only then is the name replaced. An existing id is put through the
  // same folding, so "Old Id" becomes "old-id", and a blank name leaves the current one alone.
  const struct {
    std::string_view old_id;
    std::string_view old_name;
    std::optional<std::string> id;
    std::optional<std::string> name;
    std::string_view new_id;
    std::string_view new_name;
  } identities[] = {
      {"  ", "Gamla Namnet", std::nullopt, "Nytt namn", "gamla-namnet", "Nytt namn"},
      {"Old Id", "Namn", std::nullopt, std::nullopt, "old-id", "Namn"},
      {"old", "Namn", " Ny Id ", " ", "ny-id", "Namn"},
      {"", "", std::nullopt, std::nullopt, "bibel", ""},
  };
  for (const auto& c : identities) {
    SCOPED_TRACE(std::string(c.old_id) + " / " + std::string(c.old_name));
    BibleModule m;
    m.id = c.old_id;
    m.name = c.old_name;
    m = set_module_identity(std::move(m), c.id, c.name);
    EXPECT_EQ(m.id, c.new_id);
    EXPECT_EQ(m.name, c.new_name);
  }
}

}  // namespace
}  // namespace zx::bibles
