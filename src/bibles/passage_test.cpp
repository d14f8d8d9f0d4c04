/*
 * Checks the parsing, display and merging of passages such as "Joh 3:16-18; 4:1". Most tests run a
 * table of inputs through a helper that turns either result, ranges or error, into one string, so
 * error messages are checked word for word. The tests of parse_bible_query cover the choice
 * between a passage, a free-text search and an error. The merging cases get their ranges from the
 * parser and so depend on it as well.
 */
#include "bibles/passage.h"

#include <gtest/gtest.h>

#include <string>

namespace zx::bibles {
namespace {

// An empty list gives an empty string. Each range is printed with its book, so "Ps 23; 24" comes
// back as "Ps 23; Ps 24", which shows the inherited book.
std::string joined(const std::vector<PassageRange>& ranges) {
  std::string out;
  for (const PassageRange& r : ranges) {
    if (!out.empty()) out += "; ";
    out += format_passage_range(r);
  }
  return out;
}

// What parse_passage makes of a text: the ranges in display form, or the error's text.
std::string passage_outcome(std::string_view input) {
  const auto parsed = parse_passage(input);
  return parsed ? joined(*parsed) : format_passage_error(parsed.error());
}

// What parse_bible_query makes of a text: "passages: …", "search: …" or the error's text.
std::string query_outcome(std::string_view input) {
  const auto query = parse_bible_query(input);
  if (!query) return format_passage_error(query.error());
  if (query->kind == BibleQuery::Kind::Search) return "search: " + query->search;
  return "passages: " + joined(query->passages);
}

// Starts with the closing quote; not_understood writes the opening one and the quoted text before
// it.
constexpr std::string_view kNotUnderstoodTail = "». Skriv till exempel «Joh 3:16», «Rom 8» eller «1 Kor 13:4-7».";

std::string not_understood(std::string_view text) {
  return "Jag förstår inte «" + std::string(text) + std::string(kNotUnderstoodTail);
}

// After ";" a bare number is a chapter of the last book, so "Joh 3:16; 17" means chapter 17, while
// after "," it is a verse of the first chapter. A comma also stands in for a missing colon, but
// just once: "Joh 3,16" works and "Joh 3,16,18" fails. "Joh 3:16-4" fails because 4 is read as a
// verse, below 16. Chapter 999 is accepted, 0 and 1000 are not.
TEST(ParsePassage, ReadsTheOperatorsNotation) {
  const struct {
    std::string_view input;
    // An error quotes the failing part between semicolons, with white space tidied: "Joh 3:16;
    // 17x" gives «17x».
    std::string expected;
  } cases[] = {
      {"Joh 3:16", "Joh 3:16"},
      {"Joh 3:16\u201318", "Joh 3:16-18"},  // en dash
      {"Joh 3:16\u201418", "Joh 3:16-18"},  // em dash
      {"Joh 3:16\u221218", "Joh 3:16-18"},  // minus sign
      {"Joh 3:16\u201118", "Joh 3:16-18"},  // non-breaking hyphen
      {"Joh 3:16 - 18", "Joh 3:16-18"},
      {"Joh 3", "Joh 3"},
      {"Joh 3-4", "Joh 3-4"},
      {"Joh 3:16-4:2", "Joh 3:16-4:2"},
      {"Joh 3:16-3:18", "Joh 3:16-18"},
      {"Joh 3 16", "Joh 316"},  // spaces inside the numbers are removed: chapter 316
      {"Joh 3:16,,18,", "Joh 3:16; Joh 3:18"},
      {"Joh 3:16,18-20", "Joh 3:16; Joh 3:18-20"},
      {"Joh 3:16-4:2,5", "Joh 3:16-4:2; Joh 3:5"},  // every item keeps the first chapter
      {"Joh 3,16", "Joh 3:16"},
      {"Joh 3.16", "Joh 3:16"},
      {"Joh 3.16-18", "Joh 3:16-18"},
      {"Ps 999", "Ps 999"},
      {"Ps 023", "Ps 23"},
      {"Rom 8:28-30", "Rom 8:28-30"},
      {"1 Kor 13:4-7", "1 Kor 13:4-7"},
      {"1Kor 13", "1 Kor 13"},
      {"1 kor 13", "1 Kor 13"},
      {"Ps 23; 24", "Ps 23; Ps 24"},
      {"Joh 3:16; 17", "Joh 3:16; Joh 17"},
      {"Joh 3:16; 4:1", "Joh 3:16; Joh 4:1"},
      {"Joh 3:16; Rom 8:28; Joh 3:17", "Joh 3:16; Rom 8:28; Joh 3:17"},
      {" ;Joh 3;; ", "Joh 3"},
      {"EZK 37:1-14", "Hes 37:1-14"},  // USFX code
      {"uppenbarelse 21", "Upp 21"},   // unique prefix
      {"Johannes\u00a03:16", "Joh 3:16"},
      // Errors: the first failing reference ends the parse.
      {"Joh", "Skriv också kapitel, till exempel «Joh 3» eller «Joh 3:16»."},
      {"Johannes", "Skriv också kapitel, till exempel «Joh 3» eller «Joh 3:16»."},
      {"Joh 3; Rom", "Skriv också kapitel, till exempel «Rom 3» eller «Rom 3:16»."},
      {"sam 3", "Jag hittar ingen bibelbok som heter «sam». Menade du: 1sam, 2sam, 4 Mos, Dom?"},
      {"Xyz 3", "Jag hittar ingen bibelbok som heter «Xyz»."},
      {"Joh 3; Xyz 3", "Jag hittar ingen bibelbok som heter «Xyz»."},
      {"Joh 3:", not_understood("Joh 3:")},
      {"Joh 3:,", not_understood("Joh 3:,")},
      {"Joh 3:16-4", not_understood("Joh 3:16-4")},
      {"Joh 3:16-2:1", not_understood("Joh 3:16-2:1")},
      {"Joh 3:16-", not_understood("Joh 3:16-")},  // the display of a range to the chapter's end
      {"Rom 8:28-30, 9:1", not_understood("Rom 8:28-30, 9:1")},
      {"Joh 3,16,18", not_understood("Joh 3,16,18")},
      {"Joh 3.", not_understood("Joh 3.")},
      {"Joh 4-3", not_understood("Joh 4-3")},
      {"Joh 3-4-5", not_understood("Joh 3-4-5")},
      {"Joh 3:16-18-20", not_understood("Joh 3:16-18-20")},
      {"Joh 3:16a", not_understood("Joh 3:16a")},
      {"Joh 3\u201216", not_understood("Joh 3\u201216")},  // a figure dash is no dash here
      {"Ps 0", not_understood("Ps 0")},
      {"Ps 1000", not_understood("Ps 1000")},
      {"Ps 1:0", not_understood("Ps 1:0")},
      {"Ps 99999999999999999999", not_understood("Ps 99999999999999999999")},
      {"3:16", not_understood("3:16")},
      {"12 Mos 1", not_understood("12 Mos 1")},
      {"Joh 3:16;   17x", not_understood("17x")},
      {"", not_understood("")},
      {"  ;  ", not_understood(";")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.input));
    EXPECT_EQ(passage_outcome(c.input), c.expected);
  }
}

// The display form hides the numbers behind it, so they are checked here: a whole chapter is
// verses 1 to 65535, and "3:16-4:2" takes its book from the reference before it. The error carries
// the book text and the suggestions apart from the message built of them.
TEST(ParsePassage, RangesCarryBookAndNumbers) {
  const auto ranges = parse_passage("Joh 3; 3:16-4:2");
  ASSERT_TRUE(ranges);
  const BookInfo* john = &kBooks[42];
  EXPECT_EQ(*ranges, (std::vector<PassageRange>{{john, 3, 1, 3, 65535}, {john, 3, 16, 4, 2}}));
  const auto error = parse_passage("sam 3").error();
  EXPECT_EQ(error.kind, PassageError::Kind::UnknownBook);
  EXPECT_EQ(error.text, "sam");
  EXPECT_EQ(error.suggestions, (std::vector<std::string_view>{"1sam", "2sam", "4 Mos", "Dom"}));
}

// A single reference that doesn't parse becomes a search ("Joh 3:x", "3:16"), except for a known
// book without a chapter and for one unknown word with a number, like "Xyz 3". With ";" between
// several parts errors are reported instead, so "Joh 3:16; Rom 8 kärlek" is not searched for.
// Empty input is an error too.
TEST(ParseBibleQuery, TellsPassagesFromSearches) {
  const struct {
    std::string_view input;
    std::string expected;
  } cases[] = {
      {"Joh 3:16", "passages: Joh 3:16"},
      {"Ps 23; 24", "passages: Ps 23; Ps 24"},
      {"  Joh   3:16\u2013 18 ", "passages: Joh 3:16-18"},
      {"1 Kor 13:4-7", "passages: 1 Kor 13:4-7"},
      {"Gud är kärlek", "search: Gud är kärlek"},
      {"  Gud\t\när\u00a0 kärlek ", "search: Gud är kärlek"},
      {"kärlek", "search: kärlek"},
      {"Rom 8 kärlek", "search: Rom 8 kärlek"},
      {"Joh 3:x", "search: Joh 3:x"},
      {"3:16", "search: 3:16"},
      {"12 Mos 1", "search: 12 Mos 1"},
      {"nåd och frid 2", "search: nåd och frid 2"},  // an unknown book of several words
      {"kärlek; Joh 3:16", "Jag hittar ingen bibelbok som heter «kärlek»."},
      {";", "search: ;"},
      {"Xyz 3", "Jag hittar ingen bibelbok som heter «Xyz»."},
      // Near misses all score alike and come in canonical order.
      {"Jhon 3:16", "Jag hittar ingen bibelbok som heter «Jhon». Menade du: Jos, Job, Hos, Jona?"},
      {"Rom", "Skriv också kapitel, till exempel «Rom 3» eller «Rom 3:16»."},
      {"Joh", "Skriv också kapitel, till exempel «Joh 3» eller «Joh 3:16»."},
      {"Joh 3:16; Rom 8 kärlek", not_understood("Rom 8 kärlek")},
      {"", not_understood("")},
      {" \u3000 ", not_understood("")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.input));
    EXPECT_EQ(query_outcome(c.input), c.expected);
  }
}

// Dashes are replaced one for one, so two in a row stay two. Runs of white space shrink to one
// space, and to nothing at the ends.
TEST(PassageText, NormalizeAndSplit) {
  const struct {
    std::string_view input;
    std::string_view normalized;
  } texts[] = {
      {"  Joh \t 3:16\u2013\u201418 ", "Joh 3:16--18"},
      {"a\u2010b\u2012c", "a\u2010b\u2012c"},  // hyphen and figure dash stay
      {"\u2212", "-"},
      {"", ""},
      {"\u2028\u00a0", ""},
      {"a\xff b", "a\xff b"},  // bytes that are no UTF-8 pass unchanged
  };
  for (const auto& c : texts) {
    SCOPED_TRACE(std::string(c.input));
    EXPECT_EQ(normalize_passage_text(c.input), c.normalized);
  }

  // One leading digit joins the book if a letter follows, with or without a space between. After
  // two digits, or a digit and a sign, the book is empty and the whole text lands in the numbers.
  // A missing number gives empty numbers, not a failure.
  const struct {
    std::string_view reference;
    std::string_view book;
    std::string_view numbers;
  } splits[] = {
      {"1 Mos 1:1", "1 Mos", "1:1"},
      {"1Mos 1", "1Mos", "1"},
      {"Joh 3:16", "Joh", "3:16"},
      {"12 Mos 1", "", "12 Mos 1"},
      {"3:16", "", "3:16"},
      {"1 Åp 2", "1 Åp", "2"},  // a non-ASCII letter after the digit
      {"1 - 2", "", "1 - 2"},
      {"Joh :16", "Joh", ":16"},
      {"Joh", "Joh", ""},
      {"", "", ""},
  };
  for (const auto& c : splits) {
    SCOPED_TRACE(std::string(c.reference));
    const BookAndNumbers parts = split_book_and_numbers(c.reference);
    EXPECT_EQ(parts.book, c.book);
    EXPECT_EQ(parts.numbers, c.numbers);
  }
}

// Verse 1 is left out when the range also runs to 65535; 3:1-18 keeps it. Display is no exact
// inverse of parsing: "Joh 3:16-" and "Joh 3:16-4" are printed here but refused by parse_passage.
TEST(PassageRange, DisplayForms) {
  const BookInfo* john = &kBooks[42];
  const struct {
    PassageRange range;
    std::string_view display;
  } cases[] = {
      {{john, 3, 1, 3, 65535}, "Joh 3"},
      {{john, 3, 1, 4, 65535}, "Joh 3-4"},
      {{john, 3, 16, 3, 16}, "Joh 3:16"},
      {{john, 3, 1, 3, 1}, "Joh 3:1"},
      {{john, 3, 16, 3, 18}, "Joh 3:16-18"},
      {{john, 3, 1, 3, 18}, "Joh 3:1-18"},
      {{john, 3, 16, 3, 65535}, "Joh 3:16-"},
      {{john, 3, 16, 4, 2}, "Joh 3:16-4:2"},
      {{john, 3, 1, 4, 2}, "Joh 3:1-4:2"},
      {{john, 3, 16, 4, 65535}, "Joh 3:16-4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.display));
    EXPECT_EQ(format_passage_range(c.range), c.display);
  }
}

// In the same book, 17 touches 18 and 3:65535 touches 4:1. A joined range runs from the lower
// start to the higher end, so 18-20 with 16-18 gives 16-20. Only neighbours in the list are
// compared and the order is kept: Rom 8:28 holds the two verses of John apart.
TEST(MergePassageRanges, JoinsNeighboursThatTouchOrOverlap) {
  const BookInfo* john = &kBooks[42];
  const struct {
    std::string_view input;
    std::string_view merged;
  } cases[] = {
      {"Joh 3:16-17; Joh 3:18-20", "Joh 3:16-20"},
      {"Joh 3; Joh 4", "Joh 3-4"},
      {"Ps 23; 24", "Ps 23-24"},
      {"Joh 3:16-4:2; Joh 4", "Joh 3:16-4"},
      {"Joh 3:16; Rom 8:28; Joh 3:17", "Joh 3:16; Rom 8:28; Joh 3:17"},
      {"Joh 3:16; Joh 3:18", "Joh 3:16; Joh 3:18"},          // a gap
      {"Joh 3:18-20; Joh 3:16-17", "Joh 3:18-20; Joh 3:16-17"},  // ends before: not sorted
      {"Joh 3:18-20; Joh 3:16-18", "Joh 3:16-20"},
      {"Joh 3:16-20; Joh 3:17", "Joh 3:16-20"},
      {"Joh 3; Joh 3:5", "Joh 3"},
      {"Joh 3:1-999; Joh 4:1", "Joh 3:1-999; Joh 4:1"},  // only 65535 reaches the next chapter
      {"Joh 3; 1 Joh 4", "Joh 3; 1 Joh 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.input));
    const auto ranges = parse_passage(c.input);
    ASSERT_TRUE(ranges);
    EXPECT_EQ(joined(merge_passage_ranges(*ranges)), c.merged);
  }
  // The verse after the last chapter's end does not wrap around.
  const PassageRange last{john, 65535, 1, 65535, 65535};
  const PassageRange first{john, 1, 1, 1, 1};
  EXPECT_EQ(merge_passage_ranges(std::vector{last, first}).size(), 2u);
  EXPECT_TRUE(merge_passage_ranges({}).empty());
}

}  // namespace
}  // namespace zx::bibles
