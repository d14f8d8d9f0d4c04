/*
 * Checks the line helpers on plain strings, then runs export and import against glossary files in
 * a temporary folder. Each result is flattened to one string, an error behind "fel: ", so a single
 * comparison covers counts, messages and their order. Import tests also read the TOML files back,
 * because an edit may touch only the lines its row names and a failed check must leave the old
 * bytes. Most of them start from the shared text kFa, written to a fresh folder since a successful
 * import changes the file. The last test crosses generated entry layouts with generated rows and
 * pins the resulting bytes.
 */
#include "translation/glossary_review.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/testing/temp_data_dir.h"
#include "core/write_atomic.h"

namespace zx::translation {
namespace {

using testing::TempDataDir;
using ::testing::HasSubstr;

// Written as escapes because the mark is invisible in an editor.
constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Puts the mark and the header line before `rows`; the rows bring their own CR LF. The header
// counts as row 1 in the import's messages, so the first row given here is reported as "rad 2".
std::string sheet(std::string_view rows) { return std::string(kBom) + std::string(kReviewHeader) + "\r\n" + std::string(rows); }

// A sheet starts with the byte-order mark, so a successful export can't be mistaken for an error
// text starting with "fel: ".
std::string export_outcome(const std::filesystem::path& dir) {
  auto csv = export_review_csv(dir);
  return csv ? *csv : "fel: " + csv.error();
}

// Only LF cuts, so a CR stays at the end of its piece, and a last piece without LF is kept as it
// is. Empty text gives no lines at all, not one empty line.
TEST(ReviewLines, SplitKeepsEveryByte) {
  const struct {
    std::string_view text;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a\n"}},
      {"a\r\nb\n\nc", {"a\r\n", "b\n", "\n", "c"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_glossary_lines(c.text), c.lines);
}

// A header is a line that holds just [[term]] once the surrounding blanks and line end are gone.
// Another line starting with a bracket, even [[term]] with a comment, closes the open block and
// opens none, so the keys below it belong to nothing.
TEST(ReviewLines, TermBlocksAndForeignBlocks) {
  // The number in each comment is the index that find_term_blocks must report for that line.
  const auto lines = split_glossary_lines(
      "source = \"före\"\n"         // 0: before any header: ignored
      "lang = \"fa\"\n"             // 1
      "[[term]]\n"                  // 2: block 0
      "  source  = \"a\"\n"         // 3
      "target=\"b\" # c\n"          // 4
      "sourcex = 1\n"               // 5: not a key line
      "\n"                          // 6
      "[[term]] # kommentar\n"      // 7: foreign
      "source = \"x\"\n"            // 8: ignored
      " [[term]] \r\n"              // 9: block 1
      "verified = false\r\n"        // 10
      "target = \"1\"\r\n"          // 11
      "target = \"2\"\r\n"          // 12: the later line wins
      "[other]\n"                   // 13: foreign
      "verified = true\n");         // 14: ignored
  const auto blocks = find_term_blocks(lines);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0], (TermBlock{{{"source", 3}, {"target", 4}}, 4}));
  EXPECT_EQ(blocks[1], (TermBlock{{{"verified", 10}, {"target", 12}}, 12}));
}

TEST(ReviewLines, LineComment) {
  const struct {
    std::string_view line;
    std::optional<std::string> comment;
  } cases[] = {
      {"verified = false", std::nullopt},
      {"verified = false # kolla stavningen \n", "kolla stavningen"},
      {"verified = false #", ""},
      {R"(target = "a#b" # riktig)", "riktig"},
      {R"(target = "a\"#b" # riktig)", "riktig"},
      {R"(target = "a\\" # efter)", "efter"},
      {R"(target = 'a#b' # x)", "b' # x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(line_comment(c.line), c.comment);
  }
}

// Semicolons force quotes although the export separates with commas, since the import can read
// either separator. Spaces at the ends are quoted but a tab is not. For sa "ja" the two inner
// quotes are doubled and an outer pair is added, which turns 7 characters into 11.
TEST(ReviewLines, QuoteReviewField) {
  const struct {
    std::string_view field;
    std::string_view written;
  } cases[] = {
      {"", ""}, {"nåd", "nåd"}, {"a,b", "\"a,b\""}, {"a;b", "\"a;b\""}, {"sa \"ja\"", "\"sa \"\"ja\"\"\""},
      {" a", "\" a\""}, {"a ", "\"a \""}, {"a\t", "a\t"}, {"a\nb", "\"a\nb\""}, {"a\rb", "\"a\rb\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_review_field(c.field), c.written);
}

// es.toml is written first, yet the Persian row leads: the languages follow kReviewLanguages, and
// "ar", having no file here, adds nothing. The verified entry "amen" is left out.
TEST(ExportReviewCsv, UnverifiedEntriesOfEachLanguageInOrder) {
  TempDataDir dir;
  dir.write("es.toml",
            "lang = \"es\"\n"
            "[[term]]\nsource = \"nåd\" # kyrkord\ntarget = \"gracia, favor\"\n"
            "[[term]]\nsource = \"amen\"\ntarget = \"amén\"\nverified = true\n"
            "[[term]]\nsource = \" frid\" # på källraden\ntarget = \"paz \"\nverified = false\n"
            "[[term]]\nsource = \"tro\"\ntarget = \"fe \\\"viva\\\"\"\nverified = false # kolla stavningen\n");
  dir.write("fa.toml", "lang = \"fa\"\n[[term]]\nsource = \"Jesus\"\ntarget = \"عیسی\"\n");
  // The comment column depends on the `verified` line. "tro" takes its comment from there; " frid"
  // has such a line without a comment, so the column stays empty despite the comment on its source
  // line; "nåd" has no such line and takes the comment beside its source. The TOML escapes in fe
  // \"viva\" are decoded before the CSV quoting is applied.
  EXPECT_EQ(export_outcome(dir.path()),
            sheet("fa,Jesus,عیسی,,\r\n"
                  "es,nåd,\"gracia, favor\",kyrkord,\r\n"
                  "es,\" frid\",\"paz \",,\r\n"
                  "es,tro,\"fe \"\"viva\"\"\",kolla stavningen,\r\n"));
}

// One folder is used throughout, with ar.toml overwritten step by step; fa.toml, once written,
// holds only a verified entry and so never adds a row.
TEST(ExportReviewCsv, NothingToReviewAndBrokenFiles) {
  TempDataDir dir;
  EXPECT_EQ(export_outcome(dir.path()), "fel: ingen overifierad post i " + dir.path().string());
  dir.write("fa.toml", "lang = \"fa\"\n[[term]]\nsource = \"a\"\ntarget = \"b\"\nverified = true\n");
  EXPECT_EQ(export_outcome(dir.path()), "fel: ingen overifierad post i " + dir.path().string());
  // Source terms that differ only in case count as duplicates within one glossary, so "a" and "A"
  // collide.
  dir.write("ar.toml", "lang = \"ar\"\n[[term]]\nsource = \"a\"\ntarget = \"b\"\n[[term]]\nsource = \"A\"\ntarget = \"c\"\n");
  EXPECT_EQ(export_outcome(dir.path()), "fel: källtermen \"A\" finns två gånger");
  // Valid TOML with one entry, but the entry is written inline and no line is a [[term]] header:
  // zero blocks against one entry, so there are no lines to edit.
  dir.write("ar.toml", "lang = \"ar\"\nterm = [{source = \"a\", target = \"b\"}]\n");
  EXPECT_EQ(export_outcome(dir.path()),
            "fel: " + (dir / "ar.toml").string() + ": kunde inte para ihop [[term]]-blocken med posterna");
  // An empty array pairs with the empty block list, zero against zero, so the file loads and
  // merely has nothing to review.
  dir.write("ar.toml", "lang = \"ar\"\nterm = []\n");
  EXPECT_EQ(export_outcome(dir.path()), "fel: ingen overifierad post i " + dir.path().string());
  // TOML reads this header as an entry, while the line scanner does not take a header with a
  // comment, so the counts differ again: one entry, no block.
  dir.write("ar.toml", "lang = \"ar\"\n[[term]] # ny\nsource = \"a\"\ntarget = \"b\"\n");
  EXPECT_EQ(export_outcome(dir.path()),
            "fel: " + (dir / "ar.toml").string() + ": kunde inte para ihop [[term]]-blocken med posterna");
  // The file name decides which language is expected; the `lang` key inside has to agree with it.
  dir.write("ar.toml", "lang = \"fa\"\n");
  EXPECT_EQ(export_outcome(dir.path()), "fel: ordlistan " + (dir / "ar.toml").string() + " gäller fa, inte ar");
}

// --- import -------------------------------------------------------------------------------------

std::string import_outcome(const std::filesystem::path& dir, std::string_view csv) {
  // Success reads as "confirmed/unchanged/skipped" with each message on a line of its own after
  // it. A row that is skipped without a message, such as an unconfirmed one, shows only in the
  // third number.
  auto summary = import_review_csv(dir, csv);
  if (!summary) return "fel: " + summary.error();
  std::string out = std::to_string(summary->confirmed) + "/" + std::to_string(summary->unchanged) + "/" +
                    std::to_string(summary->skipped);
  for (const auto& message : summary->messages) out += "\n" + message;
  return out;
}

// Five entries with different edits to make: a `verified` line with the standard comment, indented
// CR LF lines without `verified`, a quoted key with a private note, an entry already verified, and
// a last line without a line end. Tests of refused or empty imports compare the file with this
// text byte for byte, so a change here also moves the expected texts below.
constexpr std::string_view kFa =
    "lang = \"fa\"  # persiska\n"
    "\n"
    "[[term]]\n"
    "source = \"nåd\"\n"
    "target = \"فیض\"  # gammal\n"
    "verified = false # granskas av en modersmålstalare\n"
    "\n"
    "[[term]]\r\n"
    "  source = \"frid\"\r\n"
    "  target = \"صلح\"\r\n"
    "[[term]]\n"
    "source = \"tro\"\n"
    "\"target\" = \"ایمان\"\n"
    "verified = false # min anteckning\n"
    "[[term]]\n"
    "source = \"amen\"\n"
    "target = \"آمین\"\n"
    "verified = true\n"
    "[[term]]\n"
    "source = \"sist\"\n"
    "target = \"x\"";

// Also shows five accepted confirmation marks: ja, X, ✓, TRUE and 1.
TEST(ImportReviewCsv, ConfirmedRowsEditOnlyTheirLines) {
  TempDataDir dir;
  const auto fa = dir.write("fa.toml", std::string(kFa));
  EXPECT_EQ(import_outcome(dir.path(), sheet("fa,nåd,,,ja\r\n"
                                             "fa,frid,\"ny \"\"frid\"\" \\\",,X\r\n"
                                             "fa,tro,annan,,✓\r\n"
                                             "fa,amen,,,TRUE\r\n"
                                             "fa,sist,,,1\r\n")),
            "4/1/0\nfa: \"frid\" ändrad från \"صلح\" till \"ny \"frid\" \\\"");
  // The standard "granskas" comment turns into "granskad", while "min anteckning" is somebody's
  // own note and stays. An added `verified` line copies the indent and the CR LF of its neighbour.
  // The last line had no line end, so it must get one first or the new key would run on from "x".
  EXPECT_EQ(TempDataDir::read(fa),
            "lang = \"fa\"  # persiska\n"
            "\n"
            "[[term]]\n"
            "source = \"nåd\"\n"
            "target = \"فیض\"  # gammal\n"
            "verified = true # granskad av modersmålstalare\n"
            "\n"
            "[[term]]\r\n"
            "  source = \"frid\"\r\n"
            "  target = \"ny \\\"frid\\\" \\\\\"\r\n"
            "  verified = true # granskad av modersmålstalare\r\n"
            "[[term]]\n"
            "source = \"tro\"\n"
            "\"target\" = \"ایمان\"\n"
            "verified = true # min anteckning\n"
            "[[term]]\n"
            "source = \"amen\"\n"
            "target = \"آمین\"\n"
            "verified = true\n"
            "[[term]]\n"
            "source = \"sist\"\n"
            "target = \"x\"\n"
            "verified = true # granskad av modersmålstalare\n");
  // Reading the file back through the glossary loader shows that the escapes decode to the
  // rendering the reviewer typed, which the byte comparison alone does not.
  auto glossary = load_glossary_file(fa, "fa");
  ASSERT_TRUE(glossary) << display_text(glossary.error());
  EXPECT_EQ(glossary->term[1].target, "ny \"frid\" \\");
  for (const auto& term : glossary->term) EXPECT_TRUE(term.verified) << term.source;
}

// Rows build on one another within a single import. The first sets "ny", the second finds the
// entry verified with nothing to change, and the third reports its change from "ny", not from the
// rendering on disk.
TEST(ImportReviewCsv, NewTargetKeepsItsCommentAndTheSameEntryTwice) {
  TempDataDir dir;
  const auto fa = dir.write("fa.toml", std::string(kFa));
  EXPECT_EQ(import_outcome(dir.path(), sheet("fa,nåd,ny,,j\r\nfa,nåd,,,j\r\nfa,nåd,nyare,,j\r\n")),
            "2/1/0\nfa: \"nåd\" ändrad från \"فیض\" till \"ny\"\nfa: \"nåd\" ändrad från \"ny\" till \"nyare\"");
  const std::string text = TempDataDir::read(fa);
  // The two spaces before "# gammal" become one because the line was rebuilt; a target line that
  // no row changes keeps its spacing.
  EXPECT_THAT(text, HasSubstr("target = \"nyare\" # gammal\nverified = true # granskad av modersmålstalare\n"));
}

// The header is recognised with a capital S and with semicolons. Source terms must match in case,
// so "Nåd" is unknown, but blanks around them are trimmed, so " frid " is found.
TEST(ImportReviewCsv, RowsThatAreSkipped) {
  TempDataDir dir;
  const auto fa = dir.write("fa.toml", std::string(kFa));
  // Row numbers count the header as 1 and pass over records without content: ";;;" and the blank
  // line get no number and are not counted as skipped. That makes "sv" row 6. The ✔ here is
  // another character than the accepted ✓, and "done" is no confirmation either, so both rows are
  // skipped in silence.
  EXPECT_EQ(import_outcome(dir.path(), "Språk;källterm;målterm;kommentar;bekräftad\n"
                                       "FA;nåd;;;nej\n"
                                       "fa;nåd;;;\n"
                                       "fa;nåd;;;✔\n"
                                       "fa;nåd;;;done\n"
                                       ";;;\n"
                                       "\n"
                                       "sv;nåd;;;ja\n"
                                       "es;nåd;;;ja\n"
                                       "es;frid;;;ja\n"
                                       "fa;Nåd;;;ja\n"
                                       "fa; frid ;;;ok\n"),
            "1/0/8\n"
            "rad 6: okänt språk \"sv\"\n"
            "rad 7: es.toml finns inte i " + dir.path().string() + "\n"
            "rad 8: es.toml finns inte i " + dir.path().string() + "\n"
            "rad 9: \"Nåd\" finns inte i fa.toml");
  EXPECT_THAT(TempDataDir::read(fa), HasSubstr("  target = \"صلح\"\r\n  verified = true # granskad av modersmålstalare\r\n"));
}

// The separator is chosen from the first line, by which character occurs more often there. In the
// first case that leaves the comma inside the term "nåd,x". Rows are counted by record, not by
// text line: the quoted term with a line break is one row, and its message spans two lines.
TEST(ImportReviewCsv, SeparatorAndQuotingRules) {
  const struct {
    std::string_view csv;
    std::string_view outcome;
  } cases[] = {
      // Two semicolons and one comma on the first line: semicolons separate.
      {"fa;nåd,x;;;ja\n", "0/0/1\nrad 1: \"nåd,x\" finns inte i fa.toml"},
      // Equal counts: the comma.
      {"fa,nåd;;ja\n", "0/0/1"},
      // A quote inside a field opens quoting there; a field left open simply ends.
      {"fa,n\"åd\",,,ja\n", "1/0/0"},
      {"fa,nåd,,,\"ja", "1/0/0"},
      {"fa,\"nåd\nx\",,,ja\r\n", "0/0/1\nrad 1: \"nåd\nx\" finns inte i fa.toml"},
      // No header: the first record is data and is counted as row 1.
      {"fa,okänd,,,ja\r\nfa,nåd,,,ja", "1/0/1\nrad 1: \"okänd\" finns inte i fa.toml"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.csv);
    // A new folder for each case: an earlier confirmation of "nåd" left on disk would turn a later
    // 1/0/0 into 0/1/0.
    TempDataDir dir;
    dir.write("fa.toml", std::string(kFa));
    EXPECT_EQ(import_outcome(dir.path(), c.csv), c.outcome);
  }
}

// Compares the files written from two forms of the same sheet, one with mark and CR LF, one with
// neither.
TEST(ImportReviewCsv, BomAndLineEndsDoNotMatter) {
  std::string first;
  for (std::string_view csv : {std::string_view("\xEF\xBB\xBFspråk,källterm,målterm,kommentar,bekräftad\r\nfa,nåd,ny,,ja\r\n"),
                               std::string_view("språk,källterm,målterm,kommentar,bekräftad\nfa,nåd,ny,,ja\n")}) {
    TempDataDir dir;
    const auto fa = dir.write("fa.toml", std::string(kFa));
    EXPECT_EQ(import_outcome(dir.path(), csv), "1/0/0\nfa: \"nåd\" ändrad från \"فیض\" till \"ny\"");
    // The first pass stores its file and the second compares with it. Empty works as the "not yet
    // set" sign because the written glossary has content.
    if (first.empty()) first = TempDataDir::read(fa);
    else EXPECT_EQ(TempDataDir::read(fa), first);
  }
}

// The Spanish row comes first and is valid, yet es.toml stays as it was: writing starts only after
// the rows of both languages have passed.
TEST(ImportReviewCsv, AFailedCheckWritesNothing) {
  TempDataDir dir;
  const auto fa = dir.write("fa.toml", std::string(kFa));
  const auto es = dir.write("es.toml", "lang = \"es\"\n[[term]]\nsource = \"nåd\"\ntarget = \"gracia\"\n");
  // TOML forbids a raw U+0001 in a string, so the edited text fails to parse. The escape ends
  // after 01, as the "t" that follows is no hex digit.
  const auto outcome = import_outcome(dir.path(), sheet("es,nåd,,,ja\r\nfa,nåd,bad\x01text,,ja\r\n"));
  EXPECT_THAT(outcome, ::testing::StartsWith("fel: fa.toml efter ändringen: ogiltig ordlista: "));
  EXPECT_EQ(TempDataDir::read(fa), kFa);
  EXPECT_EQ(TempDataDir::read(es), "lang = \"es\"\n[[term]]\nsource = \"nåd\"\ntarget = \"gracia\"\n");
}

// Lines the line scanner takes for keys although the TOML reader sees them otherwise: the edits
// are made as the scanner sees the lines, and the whole file decides what they mean.
TEST(ImportReviewCsv, LinesThatAreNotWhatTheyLookLike) {
  TempDataDir dir;
  // The second `target` line is text inside the multi-line string, but the scanner takes it as the
  // entry's later key line, so both the edit and the added `verified` line go there.
  const auto fa = dir.write("fa.toml", "lang = \"fa\"\n[[term]]\nsource = \"a\"\ntarget = \"\"\"\ntarget = \"x\"\n\"\"\"\n");
  // The old rendering in the message is the parsed string, line break included. The second row is
  // confirmed again rather than unchanged: the added `verified` line lies inside the string, so
  // the parsed entry is still unverified. It finds that line in the block and rewrites it, so no
  // second one appears.
  EXPECT_EQ(import_outcome(dir.path(), "fa,a,ny,,ja\nfa,a,,,ja\n"),
            "2/0/0\nfa: \"a\" ändrad från \"target = \"x\"\n\" till \"ny\"");
  EXPECT_EQ(TempDataDir::read(fa),
            "lang = \"fa\"\n[[term]]\nsource = \"a\"\ntarget = \"\"\"\ntarget = \"ny\"\n"
            "verified = true # granskad av modersmålstalare\n\"\"\"\n");

  // The scanner does not know the quoted key and adds a plain `verified` line. TOML treats both as
  // the same key, and a duplicate key makes the whole file invalid, so the import stops and the
  // bytes stay.
  const std::string quoted = "lang = \"fa\"\n[[term]]\nsource = \"a\"\ntarget = \"b\"\n\"verified\" = false\n";
  const auto es = dir.write("fa.toml", quoted);
  EXPECT_THAT(import_outcome(dir.path(), "fa,a,,,ja\n"),
              ::testing::StartsWith("fel: fa.toml efter ändringen: ogiltig ordlista: "));
  EXPECT_EQ(TempDataDir::read(es), quoted);
}

// A glossary that exists but can't be paired ends the import with an error, unlike a missing one,
// which only skips its rows with a message.
TEST(ImportReviewCsv, AnUnreadableGlossaryStopsTheImport) {
  TempDataDir dir;
  dir.write("fa.toml", "lang = \"fa\"\nterm = [{source = \"a\", target = \"b\"}]\n");
  EXPECT_EQ(import_outcome(dir.path(), "fa,a,,,ja\n"),
            "fel: " + (dir / "fa.toml").string() + ": kunde inte para ihop [[term]]-blocken med posterna");
  // Unconfirmed rows never open the file.
  EXPECT_EQ(import_outcome(dir.path(), "fa,a,,,\n"), "0/0/1");
}

// An empty mark and "nej" are treated alike: counted as skipped, with no message.
TEST(ImportReviewCsv, NoConfirmedRowWritesNothing) {
  TempDataDir dir;
  const auto fa = dir.write("fa.toml", std::string(kFa));
  EXPECT_EQ(import_outcome(dir.path(), sheet("fa,nåd,,,\r\nfa,frid,,,nej\r\n")), "0/0/2");
  EXPECT_EQ(TempDataDir::read(fa), kFa);
}

// Each file is replaced atomically, but the two are not written as one unit.
TEST(ImportReviewCsv, AWriteFailureOnTheSecondFileLeavesTheFirstWritten) {
  TempDataDir dir;
  const auto fa = dir.write("fa.toml", std::string(kFa));
  const std::string es_text = "lang = \"es\"\n[[term]]\nsource = \"nåd\"\ntarget = \"gracia\"\n";
  const auto es = dir.write("es.toml", es_text);
  // A folder where the temporary file must go makes the second write fail, also for root.
  FixedTempNameForTesting fixed_temp_names;
  // The folder blocks the write only if the import picks this very name, so the fixed names have
  // to be in force before this call and until the import returns.
  std::filesystem::create_directory(atomic_temp_path(es));
  const auto outcome = import_outcome(dir.path(), sheet("fa,nåd,,,ja\r\nes,nåd,,,ja\r\n"));
  // The error names the file that failed. The Persian glossary was written before it and is not
  // rolled back, so a caller that sees an error can't assume the folder is unchanged.
  EXPECT_THAT(outcome, ::testing::StartsWith("fel: " + es.string() + ": "));
  EXPECT_THAT(TempDataDir::read(fa), HasSubstr("verified = true # granskad av modersmålstalare"));
  EXPECT_EQ(TempDataDir::read(es), es_text);
}

}  // namespace
}  // namespace zx::translation

namespace zx::translation {
namespace {

// Entries in every layout the review meets, cycling: a key line after the header, a verified
// line with and without its comment, none (inserted after the target, after the source, after a
// multi-line target), line ends CR LF, quoted keys, literal strings, a last line without a line end.
std::string mixed_glossary(std::string_view lang, int entries) {
  // Seven layouts in rotation, so 14 entries give each of them twice, followed by "sist" without a
  // line end.
  std::string text = "lang = \"" + std::string(lang) + "\"  # granskas\n\n";
  for (int i = 0; i < entries; ++i) {
    const std::string n = std::to_string(i);
    switch (i % 7) {
      case 0:
        text +=
            "[[term]]\nsource = \"t" + n + "\"\ntarget = \"m" + n + "\"  # förslag\nverified = false  # granskas\n\n";
        break;
      case 1:
        text += "[[term]]\r\n  source = \"t" + n + "\"\r\n  target = \"m" + n + "\"\r\n";
        break;
      case 2:
        // The source is the last key line here, so an added `verified` line belongs after it and
        // not after the target.
        text += "[[term]]\ntarget = \"m" + n + "\"\nsource = \"t" + n + "\" # källa\n";
        break;
      case 3:
        text += "[[term]]\nsource = \"t" + n + "\"\ntarget = \"m" + n + "\"\nverified = true\n";
        break;
      case 4:
        text += "[[term]]\nsource = \"t" + n + "\"\n\"target\" = \"m" + n + "\"\nverified = false # min anteckning\n";
        break;
      case 5:
        // Only the opening line of this string looks like a key line, so it is the block's last
        // line as the scanner sees it.
        text += "[[term]]\nsource = \"t" + n + "\"\ntarget = \"\"\"\nm" + n + "\"\"\"\n";
        break;
      case 6:
        // A literal string: a new rendering is written in double quotes, while a bare confirmation
        // leaves the single quotes alone.
        text += "[[term]]\nsource = \"t" + n + "\"  # k\ntarget = 'm" + n + "'\n";
        break;
    }
  }
  return text + "[[term]]\nsource = \"sist\"\ntarget = \"x\"";
}

// Rows over those entries: confirmed as they are, with a new rendering, twice, not confirmed,
// unknown terms and languages.
std::string mixed_sheet(int entries) {
  // Persian and Spanish rows alternate entry by entry, so both glossaries are being edited during
  // the same pass over the sheet.
  std::string rows;
  for (int i = 0; i < entries; ++i) {
    const std::string n = std::to_string(i);
    for (std::string_view lang : {"fa", "es"}) {
      const std::string l(lang);
      if (i % 7 == 5) {  // a multi-line rendering: confirmed as it stands (the added line falls inside it)
        rows += l + ",t" + n + ",,,ja\r\n";
        continue;
      }
      // The row kinds repeat every 5 entries and the layouts every 7, so the two occurrences of a
      // layout meet different kinds: layout 0 is confirmed as it stands at entry 0 and gets a new
      // rendering at entry 7.
      switch (i % 5) {
        case 0:
          rows += l + ",t" + n + ",,,ja\r\n";
          break;
        case 1:
          // The second row repeats the confirmation after the change and must count as unchanged.
          rows += l + ",t" + n + ",ny " + n + ",,ja\r\n" + l + ",t" + n + ",,,ja\r\n";
          break;
        case 2:
          rows += l + ",t" + n + ",,,\r\n" + l + ",t" + n + ",\"a \"\"b\"\"\",,x\r\n";
          break;
        case 3:
          // The rendering typed here equals the current one, so there is no change message and the
          // target line keeps its bytes, as with 'm13' in single quotes. The second row adds an
          // "x" to the term to make it unknown.
          rows += l + ",t" + n + ",m" + n + ",,1\r\n" + l + ",t" + n + "x,,,1\r\n";
          break;
        case 4:
          rows += "sv,t" + n + ",,,ja\r\n" + l + ",t" + n + ",senare,,ja\r\n" + l + ",t" + n + ",,,ok\r\n";
          break;
      }
    }
  }
  return sheet(rows + "fa,sist,,,ja\r\n");
}

// Every output of the import, byte for byte, as the review has always made it.
TEST(ImportReviewCsv, EveryLayoutGivesTheSameBytesAsBefore) {
  TempDataDir dir;
  const auto fa = dir.write("fa.toml", mixed_glossary("fa", 14));
  const auto es = dir.write("es.toml", mixed_glossary("es", 14));
  const auto outcome = import_outcome(dir.path(), mixed_sheet(14));
  // Each language gives 12 confirmed, 7 unchanged and 7 skipped rows, the "sv" rows split between
  // them; "sist" makes the confirmed 25. Row 13 follows from the header as 1, entries 0 to 2 on
  // rows 2 to 11, and t3 itself on 12.
  EXPECT_EQ(outcome,
            "25/14/14\n"
            "fa: \"t1\" ändrad från \"m1\" till \"ny 1\"\n"
            "es: \"t1\" ändrad från \"m1\" till \"ny 1\"\n"
            "fa: \"t2\" ändrad från \"m2\" till \"a \"b\"\"\n"
            "es: \"t2\" ändrad från \"m2\" till \"a \"b\"\"\n"
            "rad 13: \"t3x\" finns inte i fa.toml\n"
            "rad 15: \"t3x\" finns inte i es.toml\n"
            "rad 16: okänt språk \"sv\"\n"
            "rad 19: okänt språk \"sv\"\n"
            "fa: \"t6\" ändrad från \"m6\" till \"ny 6\"\n"
            "es: \"t6\" ändrad från \"m6\" till \"ny 6\"\n"
            "fa: \"t7\" ändrad från \"m7\" till \"a \"b\"\"\n"
            "es: \"t7\" ändrad från \"m7\" till \"a \"b\"\"\n"
            "rad 33: \"t8x\" finns inte i fa.toml\n"
            "rad 35: \"t8x\" finns inte i es.toml\n"
            "rad 36: okänt språk \"sv\"\n"
            "fa: \"t9\" ändrad från \"m9\" till \"senare\"\n"
            "rad 39: okänt språk \"sv\"\n"
            "es: \"t9\" ändrad från \"m9\" till \"senare\"\n"
            "rad 51: \"t13x\" finns inte i fa.toml\n"
            "rad 53: \"t13x\" finns inte i es.toml");
  // Entries 0 and 7 share a layout but differ in spacing: m0 keeps two spaces before "# förslag"
  // because only its `verified` line changed, while the target line of t7 was rebuilt with one.
  EXPECT_EQ(TempDataDir::read(fa),
            "lang = \"fa\"  # granskas\n"
            "\n"
            "[[term]]\n"
            "source = \"t0\"\n"
            "target = \"m0\"  # förslag\n"
            "verified = true # granskad av modersmålstalare\n"
            "\n"
            "[[term]]\r\n"
            "  source = \"t1\"\r\n"
            "  target = \"ny 1\"\r\n"
            "  verified = true # granskad av modersmålstalare\r\n"
            "[[term]]\n"
            "target = \"a \\\"b\\\"\"\n"
            "source = \"t2\" # källa\n"
            "verified = true # granskad av modersmålstalare\n"
            "[[term]]\n"
            "source = \"t3\"\n"
            "target = \"m3\"\n"
            "verified = true\n"
            "[[term]]\n"
            "source = \"t4\"\n"
            "\"target\" = \"m4\"\n"
            "verified = true # min anteckning\n"
            "[[term]]\n"
            "source = \"t5\"\n"
            "target = \"\"\"\n"
            "verified = true # granskad av modersmålstalare\n"
            "m5\"\"\"\n"
            "[[term]]\n"
            "source = \"t6\"  # k\n"
            "target = \"ny 6\"\n"
            "verified = true # granskad av modersmålstalare\n"
            "[[term]]\n"
            "source = \"t7\"\n"
            "target = \"a \\\"b\\\"\" # förslag\n"
            "verified = true # granskad av modersmålstalare\n"
            "\n"
            "[[term]]\r\n"
            "  source = \"t8\"\r\n"
            "  target = \"m8\"\r\n"
            "  verified = true # granskad av modersmålstalare\r\n"
            "[[term]]\n"
            "target = \"senare\"\n"
            "source = \"t9\" # källa\n"
            "verified = true # granskad av modersmålstalare\n"
            "[[term]]\n"
            "source = \"t10\"\n"
            "target = \"m10\"\n"
            "verified = true\n"
            "[[term]]\n"
            "source = \"t11\"\n"
            "\"target\" = \"m11\"\n"
            "verified = true # min anteckning\n"
            "[[term]]\n"
            "source = \"t12\"\n"
            "target = \"\"\"\n"
            "verified = true # granskad av modersmålstalare\n"
            "m12\"\"\"\n"
            "[[term]]\n"
            "source = \"t13\"  # k\n"
            "target = 'm13'\n"
            "verified = true # granskad av modersmålstalare\n"
            "[[term]]\n"
            "source = \"sist\"\n"
            "target = \"x\"\n"
            "verified = true # granskad av modersmålstalare\n");
  // The same layouts in Spanish, without the last row (Persian only).
  EXPECT_EQ(TempDataDir::read(es),
            "lang = \"es\"  # granskas\n"
            "\n"
            "[[term]]\n"
            "source = \"t0\"\n"
            "target = \"m0\"  # förslag\n"
            "verified = true # granskad av modersmålstalare\n"
            "\n"
            "[[term]]\r\n"
            "  source = \"t1\"\r\n"
            "  target = \"ny 1\"\r\n"
            "  verified = true # granskad av modersmålstalare\r\n"
            "[[term]]\n"
            "target = \"a \\\"b\\\"\"\n"
            "source = \"t2\" # källa\n"
            "verified = true # granskad av modersmålstalare\n"
            "[[term]]\n"
            "source = \"t3\"\n"
            "target = \"m3\"\n"
            "verified = true\n"
            "[[term]]\n"
            "source = \"t4\"\n"
            "\"target\" = \"m4\"\n"
            "verified = true # min anteckning\n"
            "[[term]]\n"
            "source = \"t5\"\n"
            "target = \"\"\"\n"
            "verified = true # granskad av modersmålstalare\n"
            "m5\"\"\"\n"
            "[[term]]\n"
            "source = \"t6\"  # k\n"
            "target = \"ny 6\"\n"
            "verified = true # granskad av modersmålstalare\n"
            "[[term]]\n"
            "source = \"t7\"\n"
            "target = \"a \\\"b\\\"\" # förslag\n"
            "verified = true # granskad av modersmålstalare\n"
            "\n"
            "[[term]]\r\n"
            "  source = \"t8\"\r\n"
            "  target = \"m8\"\r\n"
            "  verified = true # granskad av modersmålstalare\r\n"
            "[[term]]\n"
            "target = \"senare\"\n"
            "source = \"t9\" # källa\n"
            "verified = true # granskad av modersmålstalare\n"
            "[[term]]\n"
            "source = \"t10\"\n"
            "target = \"m10\"\n"
            "verified = true\n"
            "[[term]]\n"
            "source = \"t11\"\n"
            "\"target\" = \"m11\"\n"
            "verified = true # min anteckning\n"
            "[[term]]\n"
            "source = \"t12\"\n"
            "target = \"\"\"\n"
            "verified = true # granskad av modersmålstalare\n"
            "m12\"\"\"\n"
            "[[term]]\n"
            "source = \"t13\"  # k\n"
            "target = 'm13'\n"
            "verified = true # granskad av modersmålstalare\n"
            "[[term]]\n"
            "source = \"sist\"\n"
            "target = \"x\"");
}

}  // namespace
}  // namespace zx::translation
