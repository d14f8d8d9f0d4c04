// The `bible` commands end to end through the built program.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "app/commands/command_fixture.h"

namespace zx::app::commands {
namespace {

using ::testing::StartsWith;

// Adds nothing to the fixture; the class name gives these tests their own suite name.
class BibleCommands : public CommandFixture {};

// Each case pins one way of writing a reference. A full book name comes back as the short one, a
// range of one verse such as 1:1-1 shrinks to 1:1, and a chapter without verses is printed as the
// open range 1-65535, the upper end being the largest 16-bit number.
TEST_F(BibleCommands, ParseRefPrintsTheReferenceAndTheEnglishBook) {
  const struct {
    std::string reference;
    std::string out;
  } cases[] = {
      {"Joh 3:16", "Joh 3:16 (John)\n"},
      {"johannes 3:16-18", "Joh 3:16-18 (John)\n"},
      {"Joh 3", "Joh 3:1-65535 (John)\n"},
      {"1 Mos 1:1-1", "1 Mos 1:1 (Genesis)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reference);
    auto result = run({"bible", "parse-ref", c.reference});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, c.out);
    // Standard error must stay empty too, so that a stray warning on a successful run fails the
    // test.
    EXPECT_EQ(result.err, "");
  }
}

// An unknown book and a known book without a chapter are told apart: the first error names just
// the book part "Xyz", the second repeats the whole reference.
TEST_F(BibleCommands, ParseRefRefusals) {
  const struct {
    std::string reference;
    std::string err;
  } cases[] = {
      {"Xyz 3:16", "fel: okänd bibelbok: Xyz\n"},
      {"Joh", "fel: kunde inte tolka bibelreferens: Joh\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reference);
    auto result = run({"bible", "parse-ref", c.reference});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
  }
}

constexpr std::string_view kBibleModule =
    R"({"id":"sv","name":"Svenska","verses":[)"
    R"({"book":"john","chapter":3,"verse":16,"text":"Ty så älskade Gud världen"},)"
    R"({"book":"john","chapter":3,"verse":17,"text":"Gud sände inte sin Son"}]})";

// Both references fit on one slide. The chapter lookup must pick up verses 16 and 17 although the
// chapter starts at 16 here, and its heading reads "Joh 3", without the 1-65535 range that
// parse-ref prints.
TEST_F(BibleCommands, LookupPrintsThePassageAsSlides) {
  write("sv.json", std::string(kBibleModule));
  const struct {
    std::string reference;
    std::string out;
  } cases[] = {
      {"Joh 3:16", "--- slide 1/1 ---\n[Joh 3:16 · Svenska]\n16 Ty så älskade Gud världen\n— Svenska\n"},
      {"Joh 3", "--- slide 1/1 ---\n[Joh 3 · Svenska]\n16 Ty så älskade Gud världen\n17 Gud sände inte sin Son\n"
                "— Svenska\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reference);
    auto result = run({"bible", "lookup", c.reference, "--module", "sv.json"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, "");
  }
}

TEST_F(BibleCommands, LookupRefusals) {
  write("sv.json", std::string(kBibleModule));
  // A complete module followed by one stray character: the reader has to refuse what comes after
  // the closing brace instead of stopping there.
  write("trailing.json", std::string(kBibleModule) + " x");
  // The name labels the case in a failure trace, since two of the cases share the reference "Joh
  // 3:16". A chapter without verses is reported with its open range, as "Rom 8:1-65535".
  const struct {
    const char* name;
    std::string reference;
    std::string module;
    std::string err;
  } cases[] = {
      {"no verse", "Joh 4:1", "sv.json", "fel: hittade inga verser för Joh 4:1\n"},
      {"no verse in chapter", "Rom 8", "sv.json", "fel: hittade inga verser för Rom 8:1-65535\n"},
      {"unknown book", "Xyz 1", "sv.json", "fel: okänd bibelbok: Xyz\n"},
      {"missing module", "Joh 3:16", "saknas.json", "fel: kunde inte läsa bibelmodul: "},
      {"text after the module", "Joh 3:16", "trailing.json", "fel: ogiltig JSON: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = run({"bible", "lookup", c.reference, "--module", c.module});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    // Compared by prefix because the last two messages go on with details that the test does not
    // fix. The other expected texts end in a newline, so they still pin the whole first line.
    EXPECT_THAT(result.err, StartsWith(c.err));
  }
}

// Verses 16 and 17 of book 43, giving the count of 2 in the import messages below. The biblename
// attribute differs from the default name, which shows that the command does not take the name
// from the file here.
constexpr std::string_view kZefaniaBible = R"(<?xml version="1.0" encoding="utf-8"?>
<XMLBIBLE biblename="Svenska 1917">
 <BIBLEBOOK bnumber="43"><CHAPTER cnumber="3"><VERS vnumber="16">Ty så</VERS><VERS vnumber="17">Gud</VERS>
 </CHAPTER></BIBLEBOOK>
</XMLBIBLE>)";

// Covers the three sources of a module's fields: defaults, command-line options and the module
// file itself. The id option is also normalised, "SFB 1917" becoming "sfb-1917", while the name is
// written as given.
TEST_F(BibleCommands, ImportWritesAModuleFile) {
  write("zef.xml", std::string(kZefaniaBible));
  write("own.json", std::string(kBibleModule));
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string out;
    // The expected start of the file fixes the order of the keys as well as their values. In the
    // first two cases "verses" follows "permissions" directly, which proves that no certification
    // was written.
    std::string module_start;
  } cases[] = {
      {"defaults", {"zef.xml"}, "importerade 2 verser (Importerad bibel) till m.json\n",
       "{\n  \"id\": \"imported\",\n  \"name\": \"Importerad bibel\",\n  \"source_format\": \"zefania\",\n"
       "  \"permissions\": \"Visning på skärm i gudstjänst\",\n  \"verses\": ["},
      {"choices",
       {"zef.xml", "--id", "SFB 1917", "--name", "Svenska 1917", "--lang", "sv", "--copyright", "Fri",
        "--permissions", "Får visas"},
       "importerade 2 verser (Svenska 1917) till m.json\n",
       "{\n  \"id\": \"sfb-1917\",\n  \"name\": \"Svenska 1917\",\n  \"lang\": \"sv\",\n  \"copyright\": \"Fri\",\n"
       "  \"source_format\": \"zefania\",\n  \"permissions\": \"Får visas\",\n  \"verses\": ["},
      {"own module", {"own.json"}, "importerade 2 verser (Svenska) till m.json\n",
       "{\n  \"id\": \"sv\",\n  \"name\": \"Svenska\",\n  \"source_format\": \"json\",\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{"bible", "import"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // Each case writes to the same m.json, so the file read at the end of a round is the one this
    // run replaced. A run that fails to write could leave the former case's module there, which
    // the differing starts would reveal.
    args.insert(args.end(), {"--out", "m.json"});
    auto result = run(args);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, "");
    EXPECT_THAT(read(path("m.json")), StartsWith(c.module_start));
  }

  // Run apart from the table because the certification time is not known beforehand: the match
  // ends at the opening quote of its value.
  auto certified = run({"bible", "import", "zef.xml", "--out", "c.json", "--certified"});
  EXPECT_EQ(certified.exit_code, 0) << certified.err;
  EXPECT_THAT(read(path("c.json")), ::testing::HasSubstr("\"certified\": true,\n  \"certified_at\": \""));
}

// The output's folders are made (the first import into a fresh data folder); a failed write is
// told as a write and names what failed, never as a module that could not be read.
TEST_F(BibleCommands, ImportMakesTheFoldersOfItsOutputAndNamesAFailedWrite) {
  // Three things are prepared: a bible that imports well, a plain file where a folder would be
  // needed, and a folder where the output file should go. With a good input, the failures below
  // can come from the output alone.
  write("zef.xml", std::string(kZefaniaBible));
  write("fil", "inte en mapp");
  // The target name is taken by a folder, so its parent exists and it is the write itself that has
  // to fail.
  std::filesystem::create_directories(path("upptagen.json"));
  // Neither voved-data nor bibles was made above, so two levels of folders have to be created in
  // one run.
  auto made = run({"bible", "import", "zef.xml", "--out", "voved-data/bibles/sv.json"});
  EXPECT_EQ(made.exit_code, 0) << made.err;
  EXPECT_EQ(made.out, "importerade 2 verser (Importerad bibel) till voved-data/bibles/sv.json\n");
  EXPECT_THAT(read(path("voved-data/bibles/sv.json")), StartsWith("{\n  \"id\": \"imported\""));
  // The two errors name different things: the folder that could not be made, "fil/bibles", and the
  // file that could not be written, "upptagen.json". Each expected text stops before the system's
  // reason.
  const struct {
    const char* name;
    std::string out;
    std::string err;
  } cases[] = {
      {"folder under a file", "fil/bibles/sv.json", "fel: kunde inte skapa mappen «fil/bibles»: "},
      {"target is a folder", "upptagen.json", "fel: kunde inte skriva bibelmodul «upptagen.json»: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = run({"bible", "import", "zef.xml", "--out", c.out});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_THAT(result.err, StartsWith(c.err));
  }
}

// Verses passed over or cut are written as the import made them, and the user is told.
TEST_F(BibleCommands, ImportTellsOfSkippedAndCutVerses) {
  // Verse 16 is normal, verse 17 holds nothing but a note and is skipped, and verse 18 is one
  // character over the limit of 20 000 and is cut. A cut verse still counts, so 16 and 18 make the
  // 2 verses reported.
  write("zef.xml", "<XMLBIBLE><BIBLEBOOK bnumber=\"43\"><CHAPTER cnumber=\"3\"><VERS vnumber=\"16\">Ty så</VERS>"
                   "<VERS vnumber=\"17\"><NOTE>bara en not</NOTE></VERS><VERS vnumber=\"18\">" +
                       std::string(20'001, 'a') + "</VERS></CHAPTER></BIBLEBOOK></XMLBIBLE>");
  auto result = run({"bible", "import", "zef.xml", "--out", "m.json"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, "importerade 2 verser (Importerad bibel) till m.json\n");
  // The warnings go to standard error while the exit code stays 0 and standard output keeps its
  // usual line.
  EXPECT_EQ(result.err,
            "varning: 1 vers(er) hoppades över (saknade nummer eller text): Joh 3:17\n"
            "varning: 1 vers(er) var längre än 20 000 tecken och kortades\n");
}

// The warning of verses passed over names them in the file's order, the first ten, and counts the
// rest, also those whose number could not be read (which have no place to name).
TEST_F(BibleCommands, ImportNamesTheVersesItSkipped) {
  // Builds one chapter from pairs of verse number and text. The number is passed as text so that a
  // case can give "x" or nothing at all; both parts are inserted unescaped, so they must be valid
  // XML as they stand.
  auto verses = [](int chapter, std::initializer_list<std::pair<const char*, const char*>> rows) {
    std::string xml = "<CHAPTER cnumber=\"" + std::to_string(chapter) + "\">";
    for (const auto& [number, text] : rows) xml += std::string("<VERS vnumber=\"") + number + "\">" + text + "</VERS>";
    return xml + "</CHAPTER>";
  };
  // Verses 1 to 12 with a single space as text, which counts as empty. Together with the verse
  // numbered "x" they make 13 skipped verses; ten are named and 3 remain, the unnumbered one among
  // them.
  std::string twelve_empty;
  for (int v = 1; v <= 12; ++v) twelve_empty += "<VERS vnumber=\"" + std::to_string(v) + "\"> </VERS>";
  // The expected warnings are compared whole, so they fix order as well as wording: the book
  // outside the 66 is told before its skipped verse. When no skipped verse has a readable number,
  // the message ends without a colon or list.
  const struct {
    const char* name;
    std::string books;
    std::string warning;
  } cases[] = {
      {"three empty verses",
       "<BIBLEBOOK bnumber=\"1\">" + verses(5, {{"2", "Och Set"}, {"3", ""}, {"4", "  "}, {"5", "Adam"}, {"7", ""}}) +
           "</BIBLEBOOK>",
       "varning: 3 vers(er) hoppades över (saknade nummer eller text): 1 Mos 5:3, 1 Mos 5:4, 1 Mos 5:7\n"},
      {"more than ten, one without a number",
       "<BIBLEBOOK bnumber=\"1\">" + verses(1, {{"1", "I begynnelsen"}, {"x", "utan nummer"}}) +
           "</BIBLEBOOK><BIBLEBOOK bnumber=\"43\"><CHAPTER cnumber=\"1\">" + twelve_empty +
           "<VERS vnumber=\"13\">Ordet</VERS></CHAPTER></BIBLEBOOK>",
       "varning: 13 vers(er) hoppades över (saknade nummer eller text): Joh 1:1, Joh 1:2, Joh 1:3, Joh 1:4, "
       "Joh 1:5, Joh 1:6, Joh 1:7, Joh 1:8, Joh 1:9, Joh 1:10 och 3 till\n"},
      {"a book outside the 66",
       "<BIBLEBOOK bnumber=\"99\" bname=\"Tobit\">" + verses(2, {{"1", "t"}, {"2", ""}}) + "</BIBLEBOOK>",
       "varning: 1 bok/böcker utanför de 66 vanliga importerades under eget namn: Tobit\n"
       "varning: 1 vers(er) hoppades över (saknade nummer eller text): Tobit 2:2\n"},
      {"only numbers not read",
       "<BIBLEBOOK bnumber=\"1\">" + verses(1, {{"1", "I begynnelsen"}, {"", "utan nummer"}}) + "</BIBLEBOOK>",
       "varning: 1 vers(er) hoppades över (saknade nummer eller text)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The same input and output names are reused, so every round must rewrite the bible before it
    // runs.
    write("zef.xml", "<XMLBIBLE>" + c.books + "</XMLBIBLE>");
    auto result = run({"bible", "import", "zef.xml", "--out", "m.json"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err, c.warning);
  }
}

// A Zintra bible database made at `file`, holding John 3:16 and the metadata rows given.
void make_zintra_bible(const std::filesystem::path& file, const std::string& metadata) {
  // ASSERT_EQ may be used in this helper because it returns void; a failed open leaves before any
  // SQL is run.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  // The metadata argument is SQL placed between two statements, so it must be empty or end in a
  // semicolon, and it comes after the table it fills. The verse row points to book id 1, whose
  // reference id 43 marks it as John.
  const std::string sql =
      "CREATE TABLE metadata (key TEXT, value TEXT);" + metadata +
      "CREATE TABLE book (id INTEGER, name TEXT, book_reference_id INTEGER);"
      "CREATE TABLE verse (book_id INTEGER, chapter INTEGER, verse INTEGER, text TEXT);"
      "INSERT INTO book VALUES (1, 'Johannes', 43);"
      "INSERT INTO verse VALUES (1, 3, 16, 'Ty så älskade Gud världen');";
  // EXPECT rather than ASSERT, so that the connection is closed even when a statement fails.
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  // Closed before the program under test opens the same file, so that no lock or unwritten data is
  // left behind.
  sqlite3_close(db);
}

// The identity is looked for in steps: options first, then the metadata, then the file name.
// "Folkbibeln_2015.db" gives the name "Folkbibeln 2015" and the id "folkbibeln-2015". Every case
// is certified without the --certified option being passed.
TEST_F(BibleCommands, ImportOfAZintraDatabaseKeepsItsIdentityAndIsCertified) {
  make_zintra_bible(path("Folkbibeln_2015.db"), "");
  // The language is stored as the word "svenska" and must come out as the code "sv".
  make_zintra_bible(path("named.sqlite"),
                    "INSERT INTO metadata VALUES ('name', 'Bibel 2000'), ('language', 'svenska'),"
                    "('copyright', 'Bibelsällskapet');");
  const struct {
    const char* label;
    std::vector<std::string> args;
    std::string out;
    std::string module_start;
  } cases[] = {
      {"named after the file", {"Folkbibeln_2015.db"}, "importerade 1 verser (Folkbibeln 2015) till m.json\n",
       "{\n  \"id\": \"folkbibeln-2015\",\n  \"name\": \"Folkbibeln 2015\",\n"
       "  \"copyright\": \"Importerad från Zintra\",\n  \"permissions\": \"Visning på skärm i gudstjänst\",\n"
       "  \"certified\": true,\n  \"certified_at\": \""},
      {"named by its metadata", {"named.sqlite"}, "importerade 1 verser (Bibel 2000) till m.json\n",
       "{\n  \"id\": \"bibel-2000\",\n  \"name\": \"Bibel 2000\",\n  \"lang\": \"sv\",\n"
       "  \"copyright\": \"Bibelsällskapet\",\n  \"permissions\": \"Visning på skärm i gudstjänst\",\n"
       "  \"certified\": true,\n"},
      {"identity given", {"named.sqlite", "--id", "B2K", "--name", "Min bibel", "--permissions", "Får visas"},
       "importerade 1 verser (Min bibel) till m.json\n",
       "{\n  \"id\": \"b2k\",\n  \"name\": \"Min bibel\",\n  \"lang\": \"sv\",\n"
       "  \"copyright\": \"Bibelsällskapet\",\n  \"permissions\": \"Får visas\",\n  \"certified\": true,\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> args{"bible", "import"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"--out", "m.json"});
    auto result = run(args);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, "");
    EXPECT_THAT(read(path("m.json")), StartsWith(c.module_start));
  }
}

TEST_F(BibleCommands, ImportRefusalsWriteNothing) {
  // The four leading bytes are the signature of a zip entry. The rest is no valid archive, so the
  // refusal has to rest on the start of the file.
  write("backup.zip", std::string("PK\x03\x04", 4) + "rest");
  write("empty.xml", "");
  // Valid JSON without any field of a module, so parsing alone does not make it acceptable.
  write("other.json", R"({"hej":1})");
  // Over the cap, a file is refused after reading one byte more than the cap: an endless device
  // too, and a database, which is otherwise read whole.
  write("large.sqlite", "SQLite format 3");
  // The size is 150 * 1024 * 1024 + 1, one byte over the cap. Growing the file fills it with zero
  // bytes, and the first of them completes the 16-byte SQLite header begun above.
  std::filesystem::resize_file(path("large.sqlite"), 157'286'401);
  {
    // A real database that opens without trouble but has neither a book nor a verse table, so it
    // is refused for its content rather than its format.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path("songs.sqlite").c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "CREATE TABLE songs (title TEXT);", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  const struct {
    std::string file;
    // The entries holding just "fel: " accept any reason, since the exact wording is left open for
    // them; the others pin the message.
    std::string err;
  } cases[] = {
      {"backup.zip",
       "fel: det här är en Zintra-backup (zip) — använd: zintrax import-zintra FIL --data DIR (sånger och biblar "
       "kommer in utan intyg)\n"},
      {"empty.xml", "fel: filen är tom\n"},
      {"/dev/zero", "fel: filen är för stor (mer än 150 MB)\n"},
      {"large.sqlite", "fel: filen är för stor (mer än 150 MB)\n"},
      {"other.json", "fel: "},
      {"saknas.xml", "fel: "},
      {"songs.sqlite",
       "fel: filen är inte en Zintra-bibel (saknar book/verse) — hoppar över webb-biblar och list-databaser\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto result = run({"bible", "import", c.file, "--out", "m.json"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_THAT(result.err, StartsWith(c.err));
    // No case may create the output, so the file must still be absent after each one; a module
    // left by an earlier round would fail the later rounds as well.
    EXPECT_FALSE(std::filesystem::exists(path("m.json")));
  }
}

// A suite of its own for the present command, with the shared fixture unchanged.
class PresentCommand : public CommandFixture {};

TEST_F(PresentCommand, PrintsAllSlidesOrTheChosenOne) {
  // Two items with two slides and one, so numbering has to run across items: slide 3 is the first
  // slide of item B.
  write("s.json", R"({"format":"zintrax.service.v1","title":"G","items":[)"
                  R"({"id":"a-1","plugin":"custom","title":"A","notes":null,"slides":[)"
                  R"({"kind":"custom","title":"A","body":["ett"]},{"kind":"custom","title":"A","body":["två"]}]},)"
                  R"({"id":"b-2","plugin":"custom","title":"B","notes":null,"slides":[)"
                  R"({"kind":"custom","title":"B","body":["tre"]}]}]})");
  // A chosen slide is printed without the "--- slide" line. Number 0 gives the first slide, while
  // 4 lies past the end and gives a message with the range 1–3.
  const struct {
    std::vector<std::string> slide;
    std::string out;
    std::string err;
  } cases[] = {
      {{}, "--- slide 1/3 ---\n[A]\nett\n--- slide 2/3 ---\n[A]\ntvå\n--- slide 3/3 ---\n[B]\ntre\n", ""},
      {{"--slide", "3"}, "[B]\ntre\n", ""},
      {{"--slide", "0"}, "[A]\nett\n", ""},
      {{"--slide", "4"}, "", "finns ingen slide 4 (1–3)\n"},
  };
  for (const auto& c : cases) {
    // The emptiness test guards the index; slide[1] is the number that follows "--slide".
    SCOPED_TRACE(c.slide.empty() ? "all" : c.slide[1]);
    std::vector<std::string> args{"present", "s.json"};
    args.insert(args.end(), c.slide.begin(), c.slide.end());
    auto result = run(args);
    // Holds for slide 4 too: a number past the end is told on standard error but does not fail the
    // command.
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
  }
}

// The first file has an item but no slides in it, which shows that slides are counted and not
// items. The second does not exist, and its message is matched up to the system's reason.
TEST_F(PresentCommand, Refusals) {
  write("empty.json", R"({"format":"zintrax.service.v1","title":"G","items":[)"
                      R"({"id":"a-1","plugin":"custom","title":"A","notes":null,"slides":[]}]})");
  const struct {
    std::string file;
    std::string err;
  } cases[] = {
      {"empty.json", "fel: tjänsten har inga slides\n"},
      {"saknas.json", "fel: kunde inte läsa tjänstefil: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto result = run({"present", c.file});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_THAT(result.err, StartsWith(c.err));
  }
}

}  // namespace
}  // namespace zx::app::commands
