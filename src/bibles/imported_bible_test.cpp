/*
 * Tests the steps an import shares across formats: naming books, adding verses, and finishing. A
 * VerseCollector carries the state through them: resolve_import_book or register_extra_book gives
 * a book id, add_imported_verse stores, skips or cuts an entry under that id, and finish_import
 * consumes the collector and returns sorted verses, extra books and warnings. The collector's
 * counts and lists must therefore be read before it is moved into finish_import. Ids, labels and
 * Swedish messages are compared verbatim, so rewording one means changing its expectation here
 * too.
 */
#include "bibles/imported_bible.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zx::bibles {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Gives one line per verse, such as "gen 1:2 a2", so a failed comparison shows book, numbers and
// text together.
std::string position(const StoredVerse& v) {
  return v.book + " " + std::to_string(v.chapter) + ":" + std::to_string(v.verse) + " " + v.text;
}

// Keeps the order of the input, which lets the tests check sorting as well as content.
std::vector<std::string> positions(const std::vector<StoredVerse>& verses) {
  std::vector<std::string> out;
  for (const auto& v : verses) out.push_back(position(v));
  return out;
}

TEST(ImportFormat, IdsAndLabels) {
  struct Case {
    BibleImportFormat format;
    std::string_view id;
    std::string_view label;
  };
  const Case cases[] = {
      {BibleImportFormat::Zefania, "zefania", "Zefania XML"},
      {BibleImportFormat::Osis, "osis", "OSIS XML"},
      {BibleImportFormat::OpenSong, "opensong", "OpenSong XML"},
      {BibleImportFormat::Usfx, "usfx", "USFX XML"},
      {BibleImportFormat::Csv, "csv", "CSV"},
      {BibleImportFormat::ZintraCsv, "zintra-csv", "Zintra CSV (bokfil + versfil)"},
      {BibleImportFormat::Json, "json", "zintrax bibelmodul (JSON)"},
      {BibleImportFormat::ZintraSqlite, "zintra-sqlite", "Zintra-databas (sqlite)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(format_id(c.format), c.id);
    EXPECT_EQ(format_label(c.format), c.label);
  }
}

TEST(RegisterExtraBook, MakesSlugIdsAndReusesNames) {
  VerseCollector collector;
  // The two-byte "ä" and the space each turn into one hyphen, and letters are lower-cased.
  EXPECT_EQ(register_extra_book(collector, "Okänd bok"), "x-ok-nd-bok");
  EXPECT_EQ(register_extra_book(collector, "Bok 67"), "x-bok-67");
  EXPECT_EQ(register_extra_book(collector, "Tobit"), "x-tobit");
  // "Tobit!" is another name with the same slug, so the id takes a suffix: the number of books
  // including this one, here 4.
  EXPECT_EQ(register_extra_book(collector, "Tobit!"), "x-tobit-4");
  // The same name, white space collapsed and ASCII case ignored, gives the same book.
  EXPECT_EQ(register_extra_book(collector, "  TOBIT "), "x-tobit");
  EXPECT_EQ(register_extra_book(collector, "okänd   BOK"), "x-ok-nd-bok");
  // A name without ASCII letters or digits is numbered.
  EXPECT_EQ(register_extra_book(collector, "ÅÄÖ"), "x-5");
  // Seven calls left five books, since the two respelled names added nothing; the numbered id x-5
  // above is the fifth.
  ASSERT_EQ(collector.extra_books.size(), 5u);
  EXPECT_EQ(collector.extra_books[3], (ExtraBook{"x-tobit-4", "Tobit!"}));
}

// The suffix follows the size of the whole list, not how often the slug has occurred: with no
// other books before it, the same name gets 2 instead of 4.
TEST(RegisterExtraBook, SecondTobitTakesTheCountAsSuffix) {
  VerseCollector collector;
  register_extra_book(collector, "Tobit");
  EXPECT_EQ(register_extra_book(collector, "Tobit!"), "x-tobit-2");
}

// A later candidate among the 66 wins over an earlier one outside them, as "Joh" and
// blank-then-"Gen" show. When none is found, the first name that is not blank is registered,
// trimmed; with no usable name at all the book becomes "Okänd bok".
TEST(ResolveImportBook, PrefersTheSixtySixThenKnownNamesThenTheFirstName) {
  struct Case {
    std::vector<std::string_view> candidates;
    std::string id;
    std::string registered;  // name of the extra book, empty when none
  };
  const Case cases[] = {
      {{"Joh", "Tob"}, "john", ""},
      {{"Tobit", "Tob"}, "x-tobit", "Tobit"},
      {{"", "Gen"}, "gen", ""},
      {{"  Min bok ", "x"}, "x-min-bok", "Min bok"},
      {{"", "  "}, "x-ok-nd-bok", "Okänd bok"},
      {{}, "x-ok-nd-bok", "Okänd bok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // A fresh collector per case, so that no earlier registration can affect an id or the list
    // checked below.
    VerseCollector collector;
    EXPECT_EQ(resolve_import_book(collector, c.candidates), c.id);
    if (c.registered.empty()) {
      EXPECT_THAT(collector.extra_books, IsEmpty());
    } else {
      EXPECT_THAT(collector.extra_books, ElementsAre(ExtraBook{c.id, c.registered}));
    }
  }
}

// Names resolved again, one after another or between others, give the id they gave the first
// time and register nothing more.
TEST(ResolveImportBook, TheSameNameAgainGivesTheSameId) {
  VerseCollector collector;
  const struct {
    std::string_view name;
    std::string_view id;
  } cases[] = {{"Gen", "gen"},        {"Gen", "gen"},        {"Okänt", "x-ok-nt"}, {"Okänt", "x-ok-nt"},
               {"Tobit", "x-tobit"},  {"Gen", "gen"},        {"Okänt", "x-ok-nt"}, {"Tobit", "x-tobit"},
               {"  ", "x-ok-nd-bok"}, {"Okänt ", "x-ok-nt"}, {"  ", "x-ok-nd-bok"}};
  for (const auto& c : cases) EXPECT_EQ(resolve_import_book(collector, c.name), c.id) << "«" << c.name << "»";
  // Eleven lookups register three books, listed in the order of their first use; "Gen" is one of
  // the 66 and is not listed.
  EXPECT_THAT(collector.extra_books, ElementsAre(ExtraBook{"x-ok-nt", "Okänt"}, ExtraBook{"x-tobit", "Tobit"},
                                                 ExtraBook{"x-ok-nd-bok", "Okänd bok"}));
}

TEST(AddImportedVerse, CountsUnusableEntriesAndCollapsesText) {
  VerseCollector collector;
  struct Case {
    std::uint32_t chapter;
    std::uint32_t verse;
    std::string_view text;
  };
  // Each entry breaks one rule: a number above 9999, a zero, or a text of nothing but white space.
  const Case skipped[] = {{10000, 1, "a"}, {1, 10000, "a"}, {0, 1, "a"}, {1, 0, "a"}, {1, 1, " \t\n "}};
  // Skipping is not a failure: the call succeeds and only the count shows that the entry was
  // dropped.
  for (const auto& c : skipped) ASSERT_TRUE(add_imported_verse(collector, "gen", c.chapter, c.verse, c.text));
  EXPECT_EQ(collector.skipped, 5u);
  EXPECT_THAT(collector.verses, IsEmpty());

  // 9999 is the highest number accepted for both chapter and verse. The no-break space counts as
  // white space too, so it collapses like the others.
  ASSERT_TRUE(add_imported_verse(collector, "gen", 9999, 9999, "  I  begynnelsen\n skapade\u00A0Gud "));
  EXPECT_THAT(positions(collector.verses), ElementsAre("gen 9999:9999 I begynnelsen skapade Gud"));
}

TEST(AddImportedVerse, CutsLongTextsAtTwentyThousandCharactersAndSaysSo) {
  VerseCollector collector;
  std::string text;
  for (int i = 0; i < 20'000; ++i) text += "ä";
  ASSERT_TRUE(add_imported_verse(collector, "gen", 1, 1, text));  // exactly the limit: whole
  EXPECT_EQ(collector.cut, 0u);
  text += "ä";
  ASSERT_TRUE(add_imported_verse(collector, "gen", 1, 2, text));
  // The limit counts characters, not bytes: "ä" takes two bytes in UTF-8, so 20,000 of them are
  // 40,000 bytes.
  EXPECT_EQ(collector.verses.at(1).text, text.substr(0, 40'000));
  EXPECT_EQ(collector.cut, 1u);
  EXPECT_THAT(finish_import(std::move(collector)).warnings,
              ElementsAre("1 vers(er) var längre än 20 000 tecken och kortades"));
}

TEST(AddImportedVerse, RefusesTheVerseAfterTheLimit) {
  VerseCollector collector;
  for (std::uint32_t i = 0; i < kMostImportedVerses; ++i) {
    // Spreads the verses over distinct positions within 1 to 9999: i = 9998 gives 1:9999 and i =
    // 9999 gives 2:1.
    ASSERT_TRUE(add_imported_verse(collector, "gen", 1 + i / 9999, 1 + i % 9999, "x"));
  }
  // Skipped entries still only count after the limit.
  EXPECT_TRUE(add_imported_verse(collector, "gen", 0, 1, "x"));
  // The numbers and text are usable here, so only the full collector can be the reason for the
  // refusal.
  const auto refused = add_imported_verse(collector, "gen", 99, 1, "x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), (BibleError{BibleError::Kind::Message, "filen har orimligt många verser"}));
}

TEST(FinishImport, SortsJoinsDuplicatesAndWordsWarnings) {
  VerseCollector collector;
  const std::string tobit = resolve_import_book(collector, "Tobit");
  const std::string unused = register_extra_book(collector, "Oanvänd");
  const std::string judith = resolve_import_book(collector, "Judit");
  // Entries go in out of order on purpose. Extra books must come out after the 66 in the order
  // they were registered, so Tobit precedes Judit although Judit's verse is added first.
  ASSERT_TRUE(add_imported_verse(collector, judith, 1, 1, "j"));
  ASSERT_TRUE(add_imported_verse(collector, "john", 3, 16, "andra"));
  ASSERT_TRUE(add_imported_verse(collector, tobit, 1, 1, "t"));
  ASSERT_TRUE(add_imported_verse(collector, "gen", 2, 1, "b"));
  ASSERT_TRUE(add_imported_verse(collector, "gen", 1, 2, "a2"));
  ASSERT_TRUE(add_imported_verse(collector, "gen", 1, 1, "a1"));
  ASSERT_TRUE(add_imported_verse(collector, "john", 3, 16, "tredje"));
  // The only entry for this book is skipped, so the book must be missing from the finished list,
  // while its name still appears in the skip warning.
  ASSERT_TRUE(add_imported_verse(collector, unused, 0, 1, "skipped"));
  collector.skipped += 2;  // a reader's own count adds to the collector's

  // One skipped entry plus the two added by hand gives 3, worded as the one known position "och 2
  // till". The two texts for john 3:16 are joined with a space in the order they were added.
  const FinishedImport finished = finish_import(std::move(collector));
  EXPECT_THAT(positions(finished.verses),
              ElementsAre("gen 1:1 a1", "gen 1:2 a2", "gen 2:1 b", "john 3:16 andra tredje", tobit + " 1:1 t",
                          judith + " 1:1 j"));
  EXPECT_THAT(finished.extra_books, ElementsAre(ExtraBook{tobit, "Tobit"}, ExtraBook{judith, "Judit"}));
  EXPECT_THAT(finished.warnings,
              ElementsAre("2 bok/böcker utanför de 66 vanliga importerades under eget namn: Tobit, Judit",
                          "3 vers(er) hoppades över (saknade nummer eller text): Oanvänd 0:1 och 2 till"));
}

TEST(FinishImport, NoWarningsForACleanImport) {
  VerseCollector collector;
  ASSERT_TRUE(add_imported_verse(collector, "gen", 1, 1, "a"));
  EXPECT_THAT(finish_import(std::move(collector)).warnings, IsEmpty());
}

TEST(ParseLabelNumber, ReadsTheFirstDigitRun) {
  struct Case {
    std::string_view text;
    std::optional<std::uint32_t> number;
  };
  // 4294967295 is the largest 32-bit value; one more does not fit and gives no number rather than
  // a wrapped one. "3-4" stops at the hyphen and gives 3.
  const Case cases[] = {{"v12", 12},   {"12a", 12},       {" 7 ", 7},         {"a", std::nullopt},
                        {"", std::nullopt}, {"4294967295", 4294967295u}, {"4294967296", std::nullopt},
                        {"3-4", 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_label_number(c.text), c.number);
  }
}

}  // namespace
}  // namespace zx::bibles
