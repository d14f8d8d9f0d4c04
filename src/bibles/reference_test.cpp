/*
 * Checks how parse_reference turns typed text into a book, chapter and verse range, and how the
 * errors of a failed parse are worded. The parsing table goes through outcome, which flattens
 * success and failure into one string, so a single list of expected strings covers both. The other
 * tests compare error values directly and then their two text forms. The tests share no state and
 * can run in any order.
 */
#include "bibles/reference.h"

#include <gtest/gtest.h>

#include <string>

namespace zx::bibles {
namespace {

// What parse_reference makes of a text: the display form of the reference with its numbers, or
// the display text of the error.
std::string outcome(std::string_view input) {
  const auto parsed = parse_reference(input);
  // The error has to be handled first, since the value may be read only after a successful parse.
  if (!parsed) return format_bible_error(parsed.error());
  // The bracketed numbers show what the display form hides: "Joh 3" stands for verses 1-65535, and
  // "Joh 3:16" for a range that starts and ends at 16.
  return format_bible_reference(*parsed) + " [" + std::string(parsed->book->id) + " " +
         std::to_string(parsed->chapter) + ":" + std::to_string(parsed->verse_start) + "-" +
         std::to_string(parsed->verse_end) + "]";
}

TEST(ParseReference, ReadsBookChapterAndVerses) {
  // The numbers sit at the 16-bit edge: 65535 is accepted as chapter and verse, 65536 is refused,
  // not wrapped to 0. A chapter alone gives 1-65535, so typing that range out displays as the bare
  // chapter again. Zero is accepted, but a range running backwards, such as 18-16, is not.
  const struct {
    std::string_view input;
    std::string_view expected;
  } cases[] = {
      {"Joh 3:16", "Joh 3:16 [john 3:16-16]"},
      {"Joh3:16", "Joh 3:16 [john 3:16-16]"},
      {"joh 3:16-18", "Joh 3:16-18 [john 3:16-18]"},
      {"Joh 3 : 16 - 18", "Joh 3:16-18 [john 3:16-18]"},
      {"\u00a0Joh 3:16\u3000", "Joh 3:16 [john 3:16-16]"},
      {"Joh 3", "Joh 3 [john 3:1-65535]"},
      {"Joh 3:1-65535", "Joh 3 [john 3:1-65535]"},
      {"Joh 3:16-16", "Joh 3:16 [john 3:16-16]"},
      {"1 Mos 1:1", "1 Mos 1:1 [gen 1:1-1]"},
      {"1Mos 1:1", "1 Mos 1:1 [gen 1:1-1]"},
      {"1\t Mos 1:1", "1 Mos 1:1 [gen 1:1-1]"},
      {"Johannes 3:16", "Joh 3:16 [john 3:16-16]"},
      {"1 Johannes 4:7-8", "1 Joh 4:7-8 [1john 4:7-8]"},
      {"Höga visan 2:1", "Höga v 2:1 [song 2:1-1]"},
      {"Joh 0:0", "Joh 0:0 [john 0:0-0]"},
      {"Joh 3:+16", "Joh 3:16 [john 3:16-16]"},
      {"Joh +3", "Joh 3 [john 3:1-65535]"},
      {"Joh 007:016", "Joh 7:16 [john 7:16-16]"},
      {"Joh 65535:65535", "Joh 65535:65535 [john 65535:65535-65535]"},
      // Errors: the book part, or the input exactly as passed.
      {"Joh 3:18-16", "kunde inte tolka bibelreferens: Joh 3:18-16"},
      {"Joh 3:16-", "kunde inte tolka bibelreferens: Joh 3:16-"},
      {"Joh 3:16,18", "kunde inte tolka bibelreferens: Joh 3:16,18"},
      {"Joh 3-4", "kunde inte tolka bibelreferens: Joh 3-4"},
      {"Joh 3:", "kunde inte tolka bibelreferens: Joh 3:"},
      {"Joh 3:-4", "kunde inte tolka bibelreferens: Joh 3:-4"},
      {"Joh 3:+", "kunde inte tolka bibelreferens: Joh 3:+"},
      {"Joh 3:-16", "kunde inte tolka bibelreferens: Joh 3:-16"},
      {"Joh 70000", "kunde inte tolka bibelreferens: Joh 70000"},
      {"Joh 65536", "kunde inte tolka bibelreferens: Joh 65536"},
      {"Joh 99999999999999999999", "kunde inte tolka bibelreferens: Joh 99999999999999999999"},
      {"Joh", "kunde inte tolka bibelreferens: Joh"},
      {"1 Mos", "kunde inte tolka bibelreferens: 1 Mos"},
      {"1 ", "kunde inte tolka bibelreferens: 1 "},
      {"", "kunde inte tolka bibelreferens: "},
      {" \t ", "kunde inte tolka bibelreferens:  \t "},
      {" Joh 3:x ", "kunde inte tolka bibelreferens:  Joh 3:x "},
      {"12 Mos 1", "okänd bibelbok: 1"},  // only one leading digit joins the book
      {"Mos 1:1", "okänd bibelbok: Mos"},
      {"Johann 3:16", "okänd bibelbok: Johann"},  // no prefixes here
      {"EZK 37:1", "okänd bibelbok: EZK"},        // and no USFX codes
      {"3:16", "okänd bibelbok: 3:"},
  };
  for (const auto& c : cases) {
    // EXPECT_EQ lets the loop go on after a mismatch, so the trace tells which input failed.
    SCOPED_TRACE(std::string(c.input));
    EXPECT_EQ(outcome(c.input), c.expected);
  }
}

// The two kinds carry different text: a bad reference keeps the input with its outer spaces, " Joh
// ", while an unknown book keeps only the trimmed book part, "Mos" out of " Mos 1 ".
TEST(ParseReference, ErrorsCarryTheirKind) {
  EXPECT_EQ(parse_reference(" Joh ").error(), (BibleError{BibleError::Kind::BadReference, " Joh "}));
  EXPECT_EQ(parse_reference(" Mos 1 ").error(), (BibleError{BibleError::Kind::UnknownBook, "Mos"}));
}

TEST(BibleError, DisplayAndDebugTexts) {
  using Kind = BibleError::Kind;
  // Of these rows only the Json one has its message reworded for display, with line and column
  // carried over; its debug text keeps the message as stored. Message is shown with no prefix at
  // all.
  const struct {
    BibleError error;
    std::string_view display;
    std::string_view debug;
  } cases[] = {
      {{Kind::Io, "No such file or directory"},
       "kunde inte läsa bibelmodul: No such file or directory",
       "Io(\"No such file or directory\")"},
      {{Kind::Json, "expected value at line 1 column 1"},
       "ogiltig JSON: ett värde väntades (rad 1, kolumn 1)",
       "Json(\"expected value at line 1 column 1\")"},
      {{Kind::Xml, "trasig tagg"}, "ogiltig XML: trasig tagg", "Xml(\"trasig tagg\")"},
      {{Kind::BadReference, " Joh "}, "kunde inte tolka bibelreferens:  Joh ", "BadReference(\" Joh \")"},
      {{Kind::UnknownBook, "Mos"}, "okänd bibelbok: Mos", "UnknownBook(\"Mos\")"},
      {{Kind::Sqlite, "database is locked"}, "sqlite: database is locked", "Sqlite(\"database is locked\")"},
      {{Kind::Message, "filen är inte giltig XML"},
       "filen är inte giltig XML",
       "Message(\"filen är inte giltig XML\")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.display));
    EXPECT_EQ(format_bible_error(c.error), c.display);
    EXPECT_EQ(debug_text(c.error), c.debug);
  }
}

}  // namespace
}  // namespace zx::bibles
