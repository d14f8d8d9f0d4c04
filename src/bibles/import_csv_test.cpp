/*
 * Checks CSV reading from the bottom up: splitting rows, choosing a separator, finding the
 * columns, then whole imports of plain CSV and of the Zintra pair. Tables of named cases share one
 * loop, where SCOPED_TRACE puts the name of the failing case in the report. Imported verses are
 * compared as strings of book id, position and text, and warnings are compared word for word, so a
 * change of wording in the importer fails here too.
 */
#include "bibles/import_csv.h"
#include "bibles/imported_bible.h"
#include "bibles/imported_bible_testing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace zx::bibles {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using import_testing::positions;

// The plain CSV import tests go through here, so check_import_promises also runs on each of their
// texts. A failed import is recorded without ending the test, and the empty bible returned then
// lets the caller's own checks go on.
ImportedBible imported_csv(std::string_view text) {
  import_testing::check_import_promises(text);
  auto result = import_bible_csv(read_csv_rows(text));
  if (!result) ADD_FAILURE() << debug_text(result.error());
  return result ? std::move(*result) : ImportedBible{};
}

TEST(SplitCsvRows, QuotingAndLines) {
  struct Case {
    std::string name;
    std::string text;
    std::vector<CsvRow> rows;
  };
  // In the first case the opening quote is followed by two doubled quotes, each kept as one, and
  // the ; before the closing quote stays text. The raw text x;"ab"" ends while still quoted: its
  // last two quotes count as one, which leaves ab".
  const Case cases[] = {
      {"doubled quotes and separator inside quotes", "a;\"\"\"Ljus\"\" och ;\";c\n", {{"a", "\"Ljus\" och ;", "c"}}},
      {"quote opens only in a blank field", "a\"b;  \"c;d\"\n", {{"a\"b", "c;d"}}},
      {"quoted field spans lines, CR dropped", "\"a\r\nb\";c\r\nd;e", {{"a\r\nb", "c"}, {"d", "e"}}},
      {"text after closing quote", "\"ab\"cd;e", {{"abcd", "e"}}},
      {"unclosed quote ends at the end", "a;\"bc", {{"a", "bc"}}},
      {"blank rows dropped", ";;;\n  \n\n1;2", {{"1", "2"}}},
      {"white space kept", " a ; b ", {{" a ", " b "}}},
      {"quote at the very end", "\"a\"", {{"a"}}},
      {"doubled quote ends an unclosed field", "x;\"ab\"\"", {{"x", "ab\""}}},
      {"empty quoted field", "\"\";x\n\"\"", {{"", "x"}}},
      {"CR inside a field dropped", "a\rb;c\r", {{"ab", "c"}}},
      {"other separators are text", "a,b\tc|d;e", {{"a,b\tc|d", "e"}}},
      {"quote after text inside a field", "ab\"c\"d;\"e", {{"ab\"c\"d", "e"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(split_csv_rows(c.text, ';'), c.rows);
  }
}

TEST(SplitCsvRows, ARowKeepsAtMostAThousandFields) {
  std::string line;
  // Each number is followed by a comma, so 0 to 998 fill the first 999 fields and the last field
  // takes everything from 999 on, final comma included.
  for (int i = 0; i < 1500; ++i) line += std::to_string(i) + ",";
  const auto rows = split_csv_rows(line + "\n1,2", ',');
  ASSERT_EQ(rows.size(), 2u);
  ASSERT_EQ(rows[0].size(), 1000u);
  EXPECT_EQ(rows[0][998], "998");
  EXPECT_THAT(rows[0][999], ::testing::StartsWith("999,1000,"));
  EXPECT_THAT(rows[0][999], ::testing::EndsWith(",1499,"));
  // The limit counts fields per row, so the next row splits as usual.
  EXPECT_EQ(rows[1], (CsvRow{"1", "2"}));
}

TEST(SplitCsvRows, StopsAfterTheRowLimit) {
  std::string text;
  for (std::size_t i = 0; i < kMostImportedVerses + 100; ++i) text += "1\n";
  const auto rows = split_csv_rows(text, ',');
  // Reading stops when the kept count exceeds kMostImportedVerses + 10. The row that exceeds it
  // has already been delivered, hence 11.
  EXPECT_EQ(rows.size(), kMostImportedVerses + 11);
}

TEST(ReadCsvRows, ChoosesTheSeparatorWhoseLinesAgree) {
  struct Case {
    std::string name;
    std::string text;
    std::size_t fields;  // of the first row
  };
  // With commas in the texts the lines have 5, 4, 4 and 6 fields, so 4 is typical and the comma
  // scores 24, while the other separators give one field and drop out. The first row still has 5
  // fields because its text holds a comma. For a;b two fields are too few, so the comma is kept
  // and the row stays whole.
  const Case cases[] = {
      {"semicolons", "Bok;Kapitel;Vers;Text\n1 Mos;1;1;I begynnelsen, skapade Gud.\n", 4},
      {"commas in texts", "1,1,1,a, b\n1,1,2,c\n1,1,3,d\n1,1,4,e, f, g\n", 5},
      {"tabs", "1\t1\t1\ta, b; c\n1\t1\t2\td, e\n", 4},
      {"bars", "1|1|1|a\n1|1|2|b\n", 4},
      {"nothing to choose: comma", "abc\n", 1},
      {"too few fields: comma", "a;b\n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto rows = read_csv_rows(c.text);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.front().size(), c.fields);
  }
  // An empty text still ends in one row with an empty field, which is dropped as blank.
  EXPECT_THAT(read_csv_rows(""), IsEmpty());
}

TEST(DetectCsvColumns, HeaderOrData) {
  struct Case {
    std::string name;
    CsvRow first;
    CsvColumns columns;
  };
  // Expected values are in the order book, chapter, verse, text, has_header. In the Swedish row
  // bok_id is matched as bokid, which puts the book at 2. The row with " 1 " shows that fields are
  // trimmed before the digit test, and three fields are too few for a header whatever they say.
  const Case cases[] = {
      {"numbers are data", {"1", "1", "1", "x"}, {0, 1, 2, 3, false}},
      {"a book name with numbers is data", {"Bible", " 1 ", "1", "x"}, {0, 1, 2, 3, false}},
      {"header", {"Book", "Chapter", "Verse", "Text"}, {0, 1, 2, 3, true}},
      {"header in another order", {"Verse Text", "Book Name", "Chapter", "Verse"}, {1, 2, 3, 0, true}},
      {"Swedish header", {"VERSTEXT", "kap", "bok_id", "vers-nummer"}, {2, 1, 3, 0, true}},
      {"unknown names keep defaults", {"x", "y", "z", "w", "q"}, {0, 1, 2, 3, true}},
      {"short first row", {"Book", "Chapter", "Verse"}, {0, 1, 2, 3, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<CsvRow> rows = {c.first};
    EXPECT_EQ(detect_csv_columns(rows), c.columns);
  }
  EXPECT_EQ(detect_csv_columns({}), CsvColumns{});
}

// The semicolon gives four fields on all four lines. The one inside the last verse stays in the
// text because that field is quoted.
TEST(ImportBibleCsv, HeaderAndSwedishBookNames) {
  const auto bible = imported_csv(
      "Bok;Kapitel;Vers;Text\n"
      "1 Mos;1;1;I begynnelsen skapade Gud himmel och jord.\n"
      "1 Mos;1;2;Och jorden var öde och tom.\n"
      "Joh;3;16;\"Ty så älskade Gud världen; han gav\"\n");
  EXPECT_EQ(bible.format, BibleImportFormat::Csv);
  EXPECT_EQ(bible.name, "");
  EXPECT_THAT(positions(bible), ElementsAre("gen 1:1 I begynnelsen skapade Gud himmel och jord.",
                                            "gen 1:2 Och jorden var öde och tom.",
                                            "john 3:16 Ty så älskade Gud världen; han gav"));
  EXPECT_THAT(bible.warnings, IsEmpty());
}

// Book 0 and the number too large to parse both become "Bok 0", and as both rows stand at 1:1
// their texts are joined there.
TEST(ImportBibleCsv, BookNumbersRowsSkippedAndExtraBooks) {
  const auto bible = imported_csv(
      "40,1,1,Matteus\n"
      "0,1,1,noll\n"
      "67,1,1,sextiosju\n"
      "99999999999999999999999,1,1,för stort\n"
      ",1,1,tom bok\n"
      "1,1a,1,bokstav i kapitlet\n"
      "1,+1,1,plus\n"
      "1,1,,saknar vers\n"
      "1,1\n"
      "1,1,1,  \n"
      "1,10000,1,för högt\n"
      "Tobit,1,1,Tobit\n");
  EXPECT_THAT(positions(bible), ElementsAre("matt 1:1 Matteus", "x-bok-0 1:1 noll för stort", "x-bok-67 1:1 sextiosju",
                                            "x-ok-nd-bok 1:1 tom bok", "x-tobit 1:1 Tobit"));
  // The six skipped verses have two sources. Four rows fail on their fields (1a, +1, no verse, too
  // short) before a verse is made; the blank text and chapter 10000 are refused later, and so are
  // listed by position.
  EXPECT_THAT(bible.warnings,
              ElementsAre("4 bok/böcker utanför de 66 vanliga importerades under eget namn: Bok 0, Bok 67, Okänd bok, "
                          "Tobit",
                          "6 vers(er) hoppades över (saknade nummer eller text): 1 Mos 1:1, 1 Mos 10000:1 och 4 till"));
}

// The two spellings differ in case, so the importer's cache of exact book texts misses the second
// one and resolve_import_book must find the same book again. That gives two verses per book, and
// the last book keeps its first spelling.
TEST(ImportBibleCsv, ManyBookNamesAreRegisteredOnce) {
  std::string text;
  for (int i = 0; i < 50'000; ++i) text += "Bok nummer " + std::to_string(i) + ",1,1,a\nbok NUMMER " + std::to_string(i) + ",1,2,b\n";
  const auto bible = imported_csv(text);
  EXPECT_EQ(bible.verses.size(), 100'000u);
  ASSERT_EQ(bible.extra_books.size(), 50'000u);
  EXPECT_EQ(bible.extra_books.back(), (ExtraBook{"x-bok-nummer-49999", "Bok nummer 49999"}));
}

TEST(ImportBibleCsv, OnlyAHeaderGivesNoVerses) {
  const auto bible = imported_csv("Book,Chapter,Verse,Text\n");
  EXPECT_THAT(bible.verses, IsEmpty());
}

// Book 70 lies outside the 66 usual books. No verse in these tests uses book 71, whose 99 is a
// numeric field and not a name.
constexpr std::string_view kBookFile =
    "id,testament,namn,kort\n"
    "1,1,Första Mosebok,1 Mos\n"
    "43,2,Johannesevangeliet,Joh\n"
    "70,3,Tobit,Tob\n"
    "71,3,Oanvänd,99\n";

TEST(LooksLikeZintraBookFile, NeedsNumbersAndANamePerRow) {
  struct Case {
    std::string name;
    std::string text;
    bool book_file;
  };
  std::string too_many;
  for (int i = 1; i <= 201; ++i) too_many += std::to_string(i) + ",1,Bok\n";
  // The upper-case ID row is recognised and not counted, so this text holds exactly 200 books.
  std::string just_enough = "ID,x,y\n";
  for (int i = 1; i <= 200; ++i) just_enough += std::to_string(i) + ",1,Bok\n";
  // In the short-row case the lines have 3 and 2 fields. The tie goes to 2, which is too few, so
  // the comma remains as the fallback and the second row fails for want of a name.
  const Case cases[] = {
      {"book file", std::string(kBookFile), true},
      {"200 books", just_enough, true},
      {"201 books", too_many, false},
      {"numbers in the third column", "1,1,1\n2,1,2\n", false},
      {"a verse file", "1,1,1,I begynnelsen\n", false},
      {"a short row", "1,1,Bok\n2,1\n", false},
      {"only a header", "id,testament,namn\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(looks_like_zintra_book_file(c.text), c.book_file);
  }
}

TEST(ImportZintraCsvPair, VersesPointToBooksByNumber) {
  // The header puts the verse first and the book second, so 16,43,3a is chapter 3, verse 16 of
  // book 43.
  const auto bible = import_zintra_csv_pair(kBookFile,
                                            "vers,bok,kapitel,text\n"
                                            "1,1,1,I begynnelsen\n"
                                            "16,43,3a,Ty så älskade Gud\n"
                                            "1,70,1,Tobit\n"
                                            "1,5,1,bok utan rad\n"
                                            "1,x,1,bok utan nummer\n"
                                            "x,1,1,vers utan nummer\n"
                                            "1,1\n");
  ASSERT_TRUE(bible) << debug_text(bible.error());
  EXPECT_EQ(bible->format, BibleImportFormat::ZintraCsv);
  EXPECT_THAT(positions(*bible),
              ElementsAre("gen 1:1 I begynnelsen", "john 3:16 Ty så älskade Gud", "x-tobit 1:1 Tobit"));
  // Book 71 has no verses, so it appears neither here nor in the warning.
  EXPECT_THAT(bible->extra_books, ElementsAre(ExtraBook{"x-tobit", "Tobit"}));
  // The four are the rows with book 5, book x and verse x, and the one with two fields.
  EXPECT_THAT(bible->warnings, ElementsAre("1 bok/böcker utanför de 66 vanliga importerades under eget namn: Tobit",
                                           "4 vers(er) hoppades över (saknade nummer eller text)"));
}

TEST(ImportZintraCsvPair, Refusals) {
  // As a book row, 1,1,1,a has a number where the name belongs.
  EXPECT_EQ(import_zintra_csv_pair("1,1,1,a\n", "1,1,1,a\n").error(),
            (BibleError{BibleError::Kind::Message, "bokfilen har inte Zintra:s format (id, testamente, namn)"}));
  // Book 5 is not in kBookFile, so the single verse row is skipped and nothing is left to import.
  EXPECT_EQ(import_zintra_csv_pair(kBookFile, "5,1,1,bok utan rad\n").error(),
            (BibleError{BibleError::Kind::Message, "hittade inga verser i versfilen"}));
}

}  // namespace
}  // namespace zx::bibles
