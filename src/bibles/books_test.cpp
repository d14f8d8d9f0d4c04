/*
 * Pins down the book table and its lookups. One test walks the whole table and leads every name
 * back to its record; the others run small case tables through normalisation, exact and forgiving
 * lookup, suggestions, codes and digit runs. Failures inside the loops carry the input in a scoped
 * trace, since the line number alone would not tell the cases apart.
 */
#include "bibles/books.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

namespace zx::bibles {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Turns a lookup result into text, with "-" for nullptr, so that case tables can list hits and
// misses in one column.
std::string id_of(const BookInfo* book) { return book == nullptr ? "-" : std::string(book->id); }

TEST(Books, TableIsCanonicalAndEveryNameFindsItsOwnBook) {
  std::set<std::string> ids;
  // Holding views is enough here, because the codes are string literals in the book table.
  std::set<std::string_view> codes;
  for (std::size_t i = 0; i < kBooks.size(); ++i) {
    const BookInfo& book = kBooks[i];
    SCOPED_TRACE(std::string(book.id));
    EXPECT_EQ(book.number, i + 1);
    // Comparing addresses shows that the lookup returns the table's own record and not an equal
    // copy.
    EXPECT_EQ(book_by_number(book.number), &book);
    EXPECT_EQ(book_by_usfx_code(usfx_code(book)), &book);
    // insert reports false for a value already present, so a repeated id fails here.
    EXPECT_TRUE(ids.insert(std::string(book.id)).second);
    EXPECT_TRUE(codes.insert(usfx_code(book)).second);
    // No two books share a normalised name, so every name leads back to its own book.
    for (std::string_view name : book_aliases(book)) {
      SCOPED_TRACE(std::string(name));
      EXPECT_EQ(find_book(name), &book);
      EXPECT_EQ(resolve_book(name), &book);
    }
  }
  EXPECT_EQ(kBooks.front().id, "gen");
  EXPECT_EQ(kBooks.back().id, "rev");
}

TEST(Books, AliasesComeInTheirFixedOrder) {
  // The chosen rows cover the shapes a list can take: Genesis with three aliases, Job with none
  // and therefore four names, and the Song of Solomon with all eight slots filled.
  EXPECT_THAT(book_aliases(kBooks[0]),
              ElementsAre("gen", "Gen", "1 Mos", "Genesis", "1 Mosebok", "1Mosebok", "Gn"));
  EXPECT_THAT(book_aliases(kBooks[5]), ElementsAre("josh", "Josh", "Jos", "Joshua", "Josua", "Još"));
  EXPECT_THAT(book_aliases(kBooks[17]), ElementsAre("job", "Job", "Job", "Job"));
  EXPECT_THAT(book_aliases(kBooks[21]), ElementsAre("song", "Song", "Höga v", "Song of Solomon", "Höga visan",
                                                    "Song of Songs", "Canticles", "Cant"));
  // A code that is neither the id nor a listed name of its book.
  EXPECT_EQ(usfx_code(kBooks[25]), "EZK");
}

// The rows cover both branches of the normaliser, plain ASCII and wider text, including names of
// which nothing remains.
TEST(Books, NormalizeKeepsLowerCasedLettersAndDigits) {
  const struct {
    std::string_view name;
    std::string_view normalized;
  } cases[] = {
      {"1 Mos", "1mos"},
      {"1Mos", "1mos"},
      {"1. Mos", "1mos"},
      {"1 MOS", "1mos"},
      {"Höga v", "högav"},
      {"HÖGA V", "högav"},
      {"Još", "još"},
      {"  -.,;  ", ""},
      {"", ""},
      {"ΟΔΟΣ", "οδος"},          // final sigma where the word ends
      {"Ⅻ kap", "ⅻkap"},         // letter numbers are numeric
      {"½", "½"},                 // other numbers too
      {"a\xffz", "az"},           // bytes that are no UTF-8 are dropped
      {"İSA", "isa"},             // the combining dot of "i̇" is no letter
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    EXPECT_EQ(normalize_book_name(c.name), c.normalized);
  }
}

// Each input goes through both lookups, so a row with "-" first and an id second shows what only
// the forgiving one accepts.
TEST(Books, FindAndResolve) {
  const struct {
    std::string_view name;
    std::string_view found;     // find_book: exact names only
    std::string_view resolved;  // resolve_book: names, then USFX codes, then unique prefixes
  } cases[] = {
      {"", "-", "-"},
      {" .-, ", "-", "-"},
      {"Ps", "ps", "ps"},
      {"PS", "ps", "ps"},
      {"ps.", "ps", "ps"},
      {"Psalm", "ps", "ps"},
      {"Psaltaren", "ps", "ps"},
      {"Psa", "ps", "ps"},
      {"1 Mos", "gen", "gen"},
      {"1Mos", "gen", "gen"},
      {"1. Mos", "gen", "gen"},
      {"Ezek", "ezek", "ezek"},
      {"Hes", "ezek", "ezek"},
      {"Ezk", "-", "ezek"},  // only through the USFX code
      {"ezk", "-", "ezek"},
      {"1SA", "1sam", "1sam"},  // also an alias
      {"1 Joh", "1john", "1john"},
      {"1Joh", "1john", "1john"},
      {"Joh", "john", "john"},
      {"Jud", "jude", "jude"},
      {"Dom", "judg", "judg"},
      {"Još", "josh", "josh"},
      {"JOŠ", "josh", "josh"},
      {"höga v", "song", "song"},
      {"uppenbarelse", "-", "rev"},
      {"filip", "-", "phil"},
      {"Johann", "-", "john"},
      {"Kor", "-", "-"},    // no name starts with it
      {"sam", "-", "-"},
      {"1 Mo", "-", "-"},   // two letters: digits do not count towards three
      {"1 Ko", "-", "-"},
      {"jo", "-", "-"},
      {"Jo", "-", "-"},
      {"Mos", "-", "-"},    // "1mos" starts with the digit
      {"Jes", "isa", "isa"},
      {"Jer", "jer", "jer"},
      {"Jere", "-", "jer"},
      {"Joha", "-", "john"},  // "1johannes" starts with the digit
      {"Tess", "-", "-"},
      {"Gud", "-", "-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    EXPECT_EQ(id_of(find_book(c.name)), c.found);
    EXPECT_EQ(id_of(resolve_book(c.name)), c.resolved);
  }
}

// The "sam" row can be followed by its keys: 108 and 109 for the books of Samuel, which contain
// it, then 203 for "num" and 206 for "Dom", each two letters away. "num" is an id and is therefore
// shown as "4 Mos".
TEST(Books, SuggestionsRankPrefixThenSubstringThenNearMiss) {
  const struct {
    std::string_view name;
    std::size_t limit;
    std::vector<std::string_view> expected;
  } cases[] = {
      {"sam", 4, {"1sam", "2sam", "4 Mos", "Dom"}},
      {"Kor", 4, {"1 Kor", "2 Kor", "Jos", "Dom"}},
      {"tess", 4, {"1 Tessalonikerbrevet", "2 Tessalonikerbrevet", "Est", "Jes"}},
      {"petrus", 4, {"1 Petrus", "2 Petrus"}},
      {"sam", 1, {"1sam"}},
      {"sam", 0, {}},
      {"xyz", 4, {}},
      {"mackabeerboken", 4, {}},
      {"j", 4, {}},  // fewer than two characters
      {"", 4, {}},
  };
  for (const auto& c : cases) {
    // The limit belongs in the trace because "sam" occurs with three different limits.
    SCOPED_TRACE(std::string(c.name) + " limit " + std::to_string(c.limit));
    EXPECT_EQ(suggest_books(c.name, c.limit), c.expected);
  }
}

TEST(Books, ByNumberUsfxCodeAndExtraBooks) {
  // 0 and 67 are the values just outside the valid range.
  EXPECT_EQ(book_by_number(0), nullptr);
  EXPECT_EQ(book_by_number(67), nullptr);
  EXPECT_EQ(id_of(book_by_number(66)), "rev");
  EXPECT_EQ(id_of(book_by_number(1)), "gen");

  const struct {
    std::string_view code;
    std::string_view id;
  } codes[] = {{" gen ", "gen"}, {"GEN", "gen"}, {"1sa", "1sam"}, {"GENESIS", "-"},
               {"GE", "-"},      {"", "-"},       {"Gén", "-"},    {"\u00a0jhn\t", "john"}};
  // The last row has a no-break space in front, so trimming has to cover more than ASCII white
  // space.
  for (const auto& c : codes) {
    SCOPED_TRACE(std::string(c.code));
    EXPECT_EQ(id_of(book_by_usfx_code(c.code)), c.id);
  }

  const struct {
    std::string_view name;
    std::optional<std::string_view> swedish;
  } extras[] = {{"1 Macc", "1 Mackabeerboken"}, {"1MA", "1 Mackabeerboken"}, {"Tob", "Tobit"},
                {"EpJer", "Jeremias brev"},     {"PS 151", "Psalm 151"},      {"Tobit", std::nullopt},
                {"Sirach", std::nullopt},        {"", std::nullopt}};
  // "PS 151" matches once normalised to "ps151", while "Tobit" is a display name and not a code
  // and so finds nothing.
  for (const auto& c : extras) {
    SCOPED_TRACE(std::string(c.name));
    EXPECT_EQ(known_extra_book_name(c.name), c.swedish);
  }
}

TEST(Books, FirstDigitRun) {
  EXPECT_EQ(first_digit_run("Kapitel 12a3"), "12");
  EXPECT_EQ(first_digit_run("abc"), "");
  EXPECT_EQ(first_digit_run(""), "");
  // The run is returned as text, so leading zeros survive.
  EXPECT_EQ(first_digit_run("007"), "007");
  EXPECT_EQ(first_digit_run("v\u0663 9"), "9");  // other digits are not ASCII digits
}

}  // namespace
}  // namespace zx::bibles
