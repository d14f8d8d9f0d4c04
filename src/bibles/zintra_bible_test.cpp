/*
 * Builds small SQLite databases from SQL in a temporary folder, reads them by path or from their
 * bytes, and compares the resulting module or error with the expected one. Most tests are tables
 * of cases run in a loop, where the file is removed before it is built again under the same name.
 * File names matter throughout, because the stem becomes the module's name and id when the
 * metadata gives none. The byte tests also look at the folder that received the copy, which must
 * be empty afterwards. The last test leaves SQLite and checks how the folder import chooses
 * between a file's own identity and the caller's.
 */
#include "bibles/zintra_bible.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bibles/import.h"
#include "bibles/module_file.h"
#include "core/testing/sqlite_file.h"
#include "core/testing/temp_data_dir.h"

namespace zx::bibles {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using zx::testing::TempDataDir;

// Expected word for word when either table is missing, and also when the file turns out to be no
// database at all.
constexpr std::string_view kNoTables =
    "filen är inte en Zintra-bibel (saknar book/verse) — hoppar över webb-biblar och list-databaser";

// An expected error of kind Message, compared whole; errors of kind Sqlite are mostly compared by
// kind alone.
BibleError message(std::string text) { return BibleError{BibleError::Kind::Message, std::move(text)}; }

// Creates a database at `file` and runs `sql` in it.
void make_db(const std::filesystem::path& file, const std::string& sql) { zx::testing::run_sql_file(file, sql); }

// The two tables every bible has, with one verse of John 3:16.
const std::string kTables =
    "CREATE TABLE book (id INTEGER, name TEXT, book_reference_id INTEGER);"
    "CREATE TABLE verse (id INTEGER PRIMARY KEY, book_id INTEGER, chapter INTEGER, verse INTEGER, text TEXT);"
    "INSERT INTO book VALUES (43, 'Johannes', 43);"
    "INSERT INTO verse (book_id, chapter, verse, text) VALUES (43, 3, 16, 'Ty så älskade Gud världen');";

// Kept apart from kTables because a bible without a metadata table must read as well; tests add it
// together with the rows they need.
const std::string kMetadataTable = "CREATE TABLE metadata (key TEXT, value TEXT);";

std::string file_bytes(const std::filesystem::path& file) { return TempDataDir::read(file); }

// GoogleTest makes a new fixture object for each test, so the same file name in two tests means
// two different files.
class ZintraBibleTest : public ::testing::Test {
 protected:
  TempDataDir dir_;

  // Returns the path of the new database. Choose `name` with care: without a name in the metadata
  // its stem ends up in the module, so "Bibel.db" gives the name "Bibel" and the id "bibel".
  std::filesystem::path db(const std::string& name, const std::string& sql) {
    const auto file = dir_ / name;
    make_db(file, sql);
    return file;
  }
};

// The book and verse are the same in all cases; what varies is the file name and the metadata. A
// failing case therefore points at how a field is chosen, not at how verses are read.
TEST_F(ZintraBibleTest, ModuleFieldsComeFromTheMetadataOrTheirDefaults) {
  struct Case {
    const char* label;
    std::string file_name;
    std::string metadata;  // SQL after the tables; empty: no metadata table
    std::string name;
    std::string id;
    std::string copyright;
    std::string permissions;
    std::optional<std::string> lang;
  };
  const std::string rights = "Visning på skärm i gudstjänst";
  const std::string imported = "Importerad från Zintra";
  // Name and id are derived separately. "Bibel--ny_ver" becomes "Bibel  ny ver", with two spaces
  // for the two dashes, while the id turns that run into a single hyphen: "bibel-ny-ver". A
  // Persian name is kept as the name but leaves nothing for an id, so the id is made from the stem
  // "persisk-bibel", and from "bibel" when the stem is Persian too.
  const std::vector<Case> cases = {
      {"no metadata table", "Folkbibeln_2015.db", "", "Folkbibeln 2015", "folkbibeln-2015", imported, rights, {}},
      {"dashes and underscores become one space each", "Bibel--ny_ver.sqlite", "", "Bibel  ny ver", "bibel-ny-ver",
       imported, rights, {}},
      {"key in capitals, value kept with its spaces", "x.db",
       kMetadataTable + "INSERT INTO metadata VALUES ('NAME', '  Bibel 2000 ');", "  Bibel 2000 ", "bibel-2000",
       imported, rights, {}},
      {"a blank or null value counts as absent", "Stem.db",
       kMetadataTable + "INSERT INTO metadata VALUES ('Name', '   '), ('copyright', NULL);", "Stem", "stem",
       imported, rights, {}},
      {"the later of two rows wins", "x.db",
       kMetadataTable + "INSERT INTO metadata VALUES ('name', 'Först'), ('Name', 'Sedan');", "Sedan", "sedan",
       imported, rights, {}},
      {"copyright from permissions_copyright, permissions from permission", "x.db",
       kMetadataTable +
           "INSERT INTO metadata VALUES ('version', 'v1'), ('permissions_copyright', '© Förlaget'),"
           "('permission', 'Fri användning');",
       "x", "x", "© Förlaget", "Fri användning", {}},
      {"copyright from version", "x.db", kMetadataTable + "INSERT INTO metadata VALUES ('Version', 'SFB 2015');",
       "x", "x", "SFB 2015", rights, {}},
      {"copyright wins over the others", "x.db",
       kMetadataTable +
           "INSERT INTO metadata VALUES ('version', 'v1'), ('copyright', 'C'), ('permissions', 'P'),"
           "('language', 'Svenska');",
       "x", "x", "C", "P", "sv"},
      {"only the first language key present counts", "x.db",
       kMetadataTable + "INSERT INTO metadata VALUES ('language', 'Klingon'), ('lang', 'sv');", "x", "x", imported,
       rights, {}},
      {"language_code when no other is present", "x.db",
       kMetadataTable + "INSERT INTO metadata VALUES ('language_code', ' DE ');", "x", "x", imported, rights, "de"},
      {"a name that leaves nothing for an id gives way to the stem", "persisk-bibel.db",
       kMetadataTable + "INSERT INTO metadata VALUES ('name', 'کتاب مقدس');", "کتاب مقدس", "persisk-bibel", imported,
       rights, {}},
      {"and to bibel when the stem leaves nothing either", "مقدس.db",
       kMetadataTable + "INSERT INTO metadata VALUES ('name', 'کتاب مقدس');", "کتاب مقدس", "bibel", imported,
       rights, {}},
      {"a name that slugs to bibel is kept", "annan.db",
       kMetadataTable + "INSERT INTO metadata VALUES ('name', 'Bibel');", "Bibel", "bibel", imported, rights, {}},
      {"other tables are ignored", "x.db", "CREATE TABLE songs (title TEXT);", "x", "x", imported, rights, {}},
      {"a name loses what hides or turns text", "x.db",
       kMetadataTable + "INSERT INTO metadata VALUES ('name', 'Gamla' || char(8238) || ' bibeln' || char(7));",
       "Gamla bibeln", "gamla-bibeln", imported, rights, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto file = dir_ / c.file_name;
    // Many cases share "x.db". Without the removal a case would meet the tables and metadata rows
    // of the one before it.
    std::filesystem::remove(file);
    make_db(file, kTables + c.metadata);
    const auto module = read_zintra_bible_db(file);
    // An ASSERT, not an EXPECT: the lines below dereference the module, which holds no value after
    // a failed read.
    ASSERT_TRUE(module) << format_bible_error(module.error());
    EXPECT_EQ(module->name, c.name);
    EXPECT_EQ(module->id, c.id);
    EXPECT_EQ(module->copyright, c.copyright);
    EXPECT_EQ(module->permissions, c.permissions);
    EXPECT_EQ(module->lang, c.lang);
    // A Zintra database fills none of these three fields, whatever its metadata says, so they stay
    // absent rather than getting a default.
    EXPECT_EQ(module->abbreviation, std::nullopt);
    EXPECT_EQ(module->show_copyright, std::nullopt);
    EXPECT_EQ(module->source_format, std::nullopt);
    EXPECT_THAT(module->extra_books, IsEmpty());
    EXPECT_TRUE(module->certified);
    // The time is that of the read and differs from run to run, so its presence is all that can be
    // checked here.
    EXPECT_TRUE(module->certified_at.has_value());
    // Book 43 has reference number 43, which becomes "john"; the Swedish name 'Johannes' is not
    // needed for it.
    EXPECT_THAT(module->verses, ElementsAre(StoredVerse{"john", 3, 16, "Ty så älskade Gud världen"}));
  }
}

// Case and surrounding spaces do not matter, but the rest must match whole: "Svenska (Sverige)" is
// not cut down to "Svenska". "s1" has the right length but a digit in it, and "ö" is a single
// letter that takes two bytes in UTF-8, so a test of the byte length alone would let both through
// as codes.
TEST(MapBibleLanguage, TwoLettersAndTheKnownNames) {
  const struct {
    std::string_view value;
    std::optional<std::string> code;
  } cases[] = {
      {"Svenska", "sv"},  {" SV ", "sv"},     {"de", "de"},           {"swedish", "sv"},
      {"English", "en"},  {"engelska", "en"}, {"Arabiska", "ar"},     {"arabic", "ar"},
      {"Farsi", "fa"},    {"persiska", "fa"}, {"Persian", "fa"},      {"sv-SE", std::nullopt},
      {"swe", std::nullopt}, {"Svenska (Sverige)", std::nullopt}, {"", std::nullopt}, {"s1", std::nullopt},
      {"ö", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(map_bible_language(c.value), c.code);
  }
}

TEST(FirstMetadataValue, TakesTheFirstKeyPresent) {
  const BibleMetadata metadata = {{"version", "v"}, {"copyright", "c"}};
  EXPECT_EQ(first_metadata_value(metadata, {"permissions_copyright", "version", "copyright"}), "v");
  EXPECT_EQ(first_metadata_value(metadata, {"name"}), std::nullopt);
  EXPECT_EQ(first_metadata_value({}, {"name"}), std::nullopt);
}

// A reference number from 1 to 66 decides alone, so book 1 maps although its name is unknown. With
// 0, 67, 300, -1 or NULL the name is tried instead: 67 with 'Exodus' gives "exod". Books 7 and 8
// have neither a usable number nor a known name, and their verses are dropped without an error, as
// is the verse of book 11, which has no row in book.
TEST_F(ZintraBibleTest, BooksMapByReferenceNumberElseByName) {
  // The verses are inserted from book 10 down to book 1, with book 11 last, so a read that kept
  // the insertion order would fail the comparison below.
  const auto file = db("b.db",
                       "CREATE TABLE book (id INTEGER, name TEXT, book_reference_id INTEGER);"
                       "CREATE TABLE verse (book_id INTEGER, chapter INTEGER, verse INTEGER, text TEXT);"
                       "INSERT INTO book VALUES (1, 'Okänd', 1), (2, 'Genesis', 0), (3, 'Exodus', 67),"
                       "(4, 'Leviticus', 300), (5, 'Numbers', -1), (6, 'Deuteronomy', NULL), (7, 'Okänd', NULL),"
                       "(8, 'Okänd', 999), (9, 'Johannes', NULL), (10, 'John', 43);"
                       "INSERT INTO verse VALUES (10, 1, 1, 'b'), (9, 1, 1, 'a'), (8, 1, 1, 'borta'),"
                       "(7, 1, 1, 'borta'), (6, 1, 1, 'deut'), (5, 1, 1, 'num'), (4, 1, 1, 'lev'), (3, 1, 1, 'ex'),"
                       "(2, 1, 1, 'gen'), (1, 1, 1, 'gen genom nummer'), (11, 1, 1, 'ingen bok');");
  const auto module = read_zintra_bible_db(file);
  ASSERT_TRUE(module) << format_bible_error(module.error());
  // In the order of the database's book ids, not of the 66 books; both books of John kept.
  EXPECT_THAT(module->verses, ElementsAre(StoredVerse{"gen", 1, 1, "gen genom nummer"}, StoredVerse{"gen", 1, 1, "gen"},
                                          StoredVerse{"exod", 1, 1, "ex"}, StoredVerse{"lev", 1, 1, "lev"},
                                          StoredVerse{"num", 1, 1, "num"}, StoredVerse{"deut", 1, 1, "deut"},
                                          StoredVerse{"john", 1, 1, "a"}, StoredVerse{"john", 1, 1, "b"}));
}

// Chapter and verse may be 0 to 65535, both ends included. Anything outside is left out without
// failing the read: 70000 must be dropped, not cut to 16 bits, which would make it chapter 4464.
// Text of nothing but whitespace is dropped as well, and other text is trimmed.
TEST_F(ZintraBibleTest, VersesOutsideTheRangesOrBlankAreSkipped) {
  const auto file = db("v.db",
                       "CREATE TABLE book (id INTEGER, name TEXT, book_reference_id INTEGER);"
                       "CREATE TABLE verse (book_id INTEGER, chapter INTEGER, verse INTEGER, text TEXT);"
                       "INSERT INTO book VALUES (1, 'x', 1);"
                       "INSERT INTO verse VALUES (1, 0, 1, 'kapitel noll'), (1, 1, 0, 'vers noll'),"
                       "(1, 70000, 1, 'för stort'), (1, 1, -1, 'negativt'), (1, 65535, 65535, 'störst'),"
                       "(1, 2, 1, ' \t\n'), (1, 2, 2, '  trimmad  '), (1, 2, 2, 'dubblett');");
  const auto module = read_zintra_bible_db(file);
  ASSERT_TRUE(module) << format_bible_error(module.error());
  // Sorted by chapter and then verse, so 65535 comes last although it was inserted before chapter
  // 2. The two rows for 2:2 are both kept; a repeated verse neither replaces the first nor fails.
  EXPECT_THAT(module->verses,
              ElementsAre(StoredVerse{"gen", 0, 1, "kapitel noll"}, StoredVerse{"gen", 1, 0, "vers noll"},
                          StoredVerse{"gen", 2, 2, "trimmad"}, StoredVerse{"gen", 2, 2, "dubblett"},
                          StoredVerse{"gen", 65535, 65535, "störst"}));
}

// Separates what is not a usable bible (kind Message, with a text to compare) from a column
// holding a value of the wrong type (kind Sqlite). The second fails the whole read, unlike a
// number out of range or a blank text, which costs just that verse.
TEST_F(ZintraBibleTest, FailuresOfReading) {
  const std::string books = "CREATE TABLE book (id INTEGER, name TEXT, book_reference_id INTEGER);";
  const std::string verses = "CREATE TABLE verse (book_id INTEGER, chapter INTEGER, verse INTEGER, text TEXT);";
  struct Case {
    const char* label;
    std::string sql;
    BibleError::Kind kind;
    std::string cause;  // empty: only the kind is checked
  };
  // The INTEGER columns do not convert what they cannot: 'eins' stays text and 1.5 stays real,
  // which is how these cases get a wrong type past the declared one. The name in the "inga verser"
  // message is the module's, so it is "fel" from fel.sqlite until the metadata says 'Tom'.
  const std::vector<Case> cases = {
      {"no verse table", books, BibleError::Kind::Message, std::string(kNoTables)},
      {"no book table", verses, BibleError::Kind::Message, std::string(kNoTables)},
      {"a view is not a table", books + "CREATE VIEW verse AS SELECT 1 AS book_id;", BibleError::Kind::Message,
       std::string(kNoTables)},
      {"no book maps", books + verses + "INSERT INTO book VALUES (1, 'Okänd', 0); INSERT INTO verse VALUES (1,1,1,'a');",
       BibleError::Kind::Message, "Zintra-bibeln «fel» har inga verser som vi kan mappa"},
      {"no verses at all, named by the metadata",
       books + verses + kMetadataTable + "INSERT INTO metadata VALUES ('name', 'Tom');", BibleError::Kind::Message,
       "Zintra-bibeln «Tom» har inga verser som vi kan mappa"},
      {"a null metadata key", books + verses + kMetadataTable + "INSERT INTO metadata VALUES (NULL, 'x');",
       BibleError::Kind::Sqlite, ""},
      {"metadata without key and value", books + verses + "CREATE TABLE metadata (k TEXT, v TEXT);",
       BibleError::Kind::Sqlite, ""},
      {"a null verse text", books + verses + "INSERT INTO book VALUES (1, 'x', 1); INSERT INTO verse VALUES (1,1,1,NULL);",
       BibleError::Kind::Sqlite, ""},
      {"a text chapter", books + verses + "INSERT INTO book VALUES (1, 'x', 1); INSERT INTO verse VALUES (1,'eins',1,'a');",
       BibleError::Kind::Sqlite, ""},
      {"a real book id", books + verses + "INSERT INTO book VALUES (1.5, 'x', 1);", BibleError::Kind::Sqlite, ""},
      {"a text book reference", books + verses + "INSERT INTO book VALUES (1, 'x', 'eins');", BibleError::Kind::Sqlite,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto file = dir_ / "fel.sqlite";
    // All cases use the same file name because the first "inga verser" case expects its stem; each
    // must begin without the tables of the last.
    std::filesystem::remove(file);
    make_db(file, c.sql);
    const auto result = read_zintra_bible_db(file);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, c.kind) << format_bible_error(result.error());
    if (!c.cause.empty()) {
      EXPECT_EQ(result.error().cause, c.cause);
    }
  }
}

TEST_F(ZintraBibleTest, AValueOfAnotherStorageClassIsNamedWithItsColumn) {
  // No column has a declared type, so SQLite stores the values as written and the types in the
  // messages are those of the literals.
  const std::string tables = "CREATE TABLE book (id, name, book_reference_id); CREATE TABLE verse (book_id, chapter, verse, text);";
  struct Case {
    std::string rows;
    std::string cause;
  };
  // The index counts from zero in the order book_id, chapter, verse, text, or id, name,
  // book_reference_id: chapter is 1 and text is 3. Reading the columns in another order would
  // change these messages.
  const Case cases[] = {
      {"INSERT INTO book VALUES (1, 'x', 1); INSERT INTO verse VALUES (1, 'eins', 1, 'a');",
       "invalid column type text at index 1, name chapter, expected integer"},
      {"INSERT INTO book VALUES (1, x'00', 1);", "invalid column type blob at index 1, name name, expected text"},
      {"INSERT INTO book VALUES (1, 'x', 1.5);", "invalid column type real at index 2, name book_reference_id, expected integer"},
      {"INSERT INTO book VALUES (1, 'x', 1); INSERT INTO verse VALUES (1, 1, 1, NULL);",
       "invalid column type null at index 3, name text, expected text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rows);
    const auto file = dir_ / "typ.sqlite";
    std::filesystem::remove(file);
    make_db(file, tables + c.rows);
    const auto result = read_zintra_bible_db(file);
    ASSERT_FALSE(result);
    // Compares kind and cause together, so the wording of the message is fixed by this test.
    EXPECT_EQ(result.error(), (BibleError{BibleError::Kind::Sqlite, c.cause}));
  }
}

TEST_F(ZintraBibleTest, AVerseOfAnUnmappedBookIsNotReadFurther) {
  // Its text column holds a null, which would fail the read if it were looked at.
  const auto file = db("u.db", kTables + "INSERT INTO verse (book_id, chapter, verse, text) VALUES (99, 'x', 1, NULL);");
  const auto module = read_zintra_bible_db(file);
  ASSERT_TRUE(module) << format_bible_error(module.error());
  // What is left is John 3:16 from kTables. The extra row has a text chapter as well, so the book
  // must be looked up before either column is read.
  EXPECT_EQ(module->verses.size(), 1u);
}

// Two different failures: a file that is there but is no database gives the message about missing
// tables, while a missing file is an error from SQLite.
TEST_F(ZintraBibleTest, FilesThatAreNoDatabaseAreNotTouched) {
  const auto text_file = dir_.write("text.db", "det här är ingen databas, bara text som är lång nog att läsas");
  EXPECT_EQ(read_zintra_bible_db(text_file).error(), message(std::string(kNoTables)));
  EXPECT_EQ(file_bytes(text_file), "det här är ingen databas, bara text som är lång nog att läsas");

  const auto missing = dir_ / "saknas.db";
  const auto result = read_zintra_bible_db(missing);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, BibleError::Kind::Sqlite);
  // SQLite's default way of opening creates a file that does not exist, so this fails if the read
  // ever stops being read-only.
  EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST_F(ZintraBibleTest, AGeneratedColumnIsRefusedBeforeAnyVerseIsRead) {
  // A tiny file whose verse text would be computed far past any sane size.
  const auto file = db("stor.db",
                       "CREATE TABLE book (id INTEGER, name TEXT, book_reference_id INTEGER);"
                       "CREATE TABLE verse (id INTEGER PRIMARY KEY, book_id INTEGER, chapter INTEGER, verse INTEGER,"
                       " n INTEGER, text TEXT GENERATED ALWAYS AS (printf('%.*c', n, 'T')) VIRTUAL);"
                       "INSERT INTO book VALUES (43, 'Johannes', 43);"
                       "INSERT INTO verse (book_id, chapter, verse, n) VALUES (43, 3, 16, 20000000);");
  // A VIRTUAL column takes no room in the file and is computed when read. Here printf would repeat
  // 'T' n times, 20,000,000 characters for one verse, so the table's definition has to be checked
  // before its rows.
  const auto module = read_zintra_bible_db(file);
  ASSERT_FALSE(module);
  // The message names the full path and the table, not the module, as the refusal comes before any
  // name is needed.
  EXPECT_EQ(module.error(), message("databasen «" + file.string() +
                                    "» har beräknade kolumner (tabellen «verse») och läses inte"));
}

TEST_F(ZintraBibleTest, TheDatabaseIsOnlyRead) {
  const auto file = db("Bibel.db", kTables);
  // Taken before the read and compared byte for byte after it, so even a change in the database
  // header would show.
  const std::string before = file_bytes(file);
  ASSERT_TRUE(read_zintra_bible_db(file));
  EXPECT_EQ(file_bytes(file), before);

  // A database in write-ahead-log mode reads as well, from its file and from its bytes.
  const auto wal = db("Wal.db", "PRAGMA journal_mode=WAL;" + kTables);
  const auto by_path = read_zintra_bible_db(wal);
  ASSERT_TRUE(by_path) << format_bible_error(by_path.error());
  EXPECT_EQ(by_path->verses.size(), 1u);
  // Only the main file's bytes are passed on, without a "-wal" file beside them. That works
  // because SQLite moves the rows into the main file when the last connection closes, while the
  // header still marks the database as write-ahead-log.
  const auto by_bytes = import_zintra_bible_db(file_bytes(wal), "Wal.db", dir_ / "tmp");
  ASSERT_TRUE(by_bytes) << format_bible_error(by_bytes.error());
  EXPECT_EQ(by_bytes->verses.size(), 1u);
}

// The database has no metadata, so the name can come from nowhere but `file_name`, and "kalla"
// must not appear in any result.
TEST_F(ZintraBibleTest, BytesAreReadFromATemporaryCopyNamedAfterTheFile) {
  const std::string bytes = file_bytes(db("kalla.db", kTables));
  struct Case {
    std::optional<std::string_view> file_name;
    std::string name;
    std::string id;
  };
  // Both kinds of slash separate folders: "C:\\Biblar\\Bibel-2000.sqlite" leaves "Bibel-2000",
  // shown as "Bibel 2000". The ending is compared with case, so "Bibel.SQLITE" is refused as a
  // name and the copy is called "bibel.sqlite", which gives the lower-case "bibel". "mapp/" has an
  // empty last component and ends the same way.
  const Case cases[] = {
      {"Folkbibeln_2015.db", "Folkbibeln 2015", "folkbibeln-2015"},
      {"C:\\Biblar\\Bibel-2000.sqlite", "Bibel 2000", "bibel-2000"},
      {"mapp/under/Ny.db", "Ny", "ny"},
      {"Bibel.SQLITE", "bibel", "bibel"},
      {"Bibel.sqlite3", "bibel", "bibel"},
      {"Bibel.txt", "bibel", "bibel"},
      {"mapp/", "bibel", "bibel"},
      {std::nullopt, "bibel", "bibel"},
  };
  // Not created here: the import has to make it, and its private folder inside it.
  const auto temp = dir_ / "tmp";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file_name.value_or("(inget namn)"));
    const auto module = import_zintra_bible_db(bytes, c.file_name, temp);
    ASSERT_TRUE(module) << format_bible_error(module.error());
    EXPECT_EQ(module->name, c.name);
    EXPECT_EQ(module->id, c.id);
    EXPECT_EQ(module->verses.size(), 1u);
    // Checked after every case, since a copy left by one would otherwise be hidden by the next.
    // The folder itself stays; is_empty throws for a path that does not exist.
    EXPECT_TRUE(std::filesystem::is_empty(temp));
  }
}

// The cases follow the order of the checks: no bytes, then the header, then the tables. "SQLite
// format " stops at the header, whereas "SQLite format 3" gets past it and fails for want of
// tables.
TEST_F(ZintraBibleTest, BytesThatAreNoBibleAreRefusedAndLeaveNothingBehind) {
  const auto temp = dir_ / "tmp";
  const std::string no_tables = file_bytes(db("sanger.db", "CREATE TABLE songs (title TEXT);"));
  const struct {
    const char* label;
    std::string bytes;
    BibleError error;
  } cases[] = {
      {"empty", "", message("tom fil")},
      {"one byte", "S", message("filen är inte en Zintra-bibel (inte SQLite)")},
      {"fourteen bytes", "SQLite format ", message("filen är inte en Zintra-bibel (inte SQLite)")},
      {"another header", "SQLite format 4 och mer text", message("filen är inte en Zintra-bibel (inte SQLite)")},
      {"the header and nothing more", "SQLite format 3", message(std::string(kNoTables))},
      {"a database of something else", no_tables, message(std::string(kNoTables))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(import_zintra_bible_db(c.bytes, "x.db", temp).error(), c.error);
    // Bytes can be refused before any folder is made, and is_empty would throw on a missing one.
    if (std::filesystem::exists(temp)) {
      EXPECT_TRUE(std::filesystem::is_empty(temp));
    }
  }
}

TEST_F(ZintraBibleTest, ATemporaryFolderThatCannotBeMadeIsAnIoError) {
  const auto blocker = dir_.write("fil", "inte en mapp");
  // A folder cannot be made beneath a plain file, and the bytes are those of a readable bible, so
  // the error can come only from making the folder. Its text depends on the system, which is why
  // just the kind is compared.
  const auto result = import_zintra_bible_db(file_bytes(db("a.db", kTables)), "a.db", blocker / "tmp");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, BibleError::Kind::Io);
}

TEST_F(ZintraBibleTest, AModuleReadFromADatabaseIsSavedWithItsRights) {
  auto module = read_zintra_bible_db(db("Bibel.db", kTables + kMetadataTable +
                                                      "INSERT INTO metadata VALUES ('language', 'svenska');"));
  ASSERT_TRUE(module);
  // Replaces the time of the read with a fixed one, as the saved file is compared as a whole.
  module->certified_at = "2024-05-01T09:30:00Z";
  const auto target = dir_ / "bibles" / "bibel.json";
  std::filesystem::create_directories(target.parent_path());
  ASSERT_TRUE(write_bible_module(*module, target));
  // Fields without a value, such as abbreviation and show_copyright, leave no key behind instead
  // of a null. The name is the stem of Bibel.db, "sv" comes from 'svenska', and the text ends at
  // the closing brace without a line break.
  EXPECT_EQ(file_bytes(target),
            "{\n"
            "  \"id\": \"bibel\",\n"
            "  \"name\": \"Bibel\",\n"
            "  \"lang\": \"sv\",\n"
            "  \"copyright\": \"Importerad från Zintra\",\n"
            "  \"permissions\": \"Visning på skärm i gudstjänst\",\n"
            "  \"certified\": true,\n"
            "  \"certified_at\": \"2024-05-01T09:30:00Z\",\n"
            "  \"verses\": [\n"
            "    {\n"
            "      \"book\": \"john\",\n"
            "      \"chapter\": 3,\n"
            "      \"verse\": 16,\n"
            "      \"text\": \"Ty så älskade Gud världen\"\n"
            "    }\n"
            "  ]\n"
            "}");
}

TEST(ImportFolderBibleFile, OtherFormatsTakeTheCallersIdentityOwnModulesKeepTheirs) {
  // The file carries a name of its own, "Egen", to show that the caller's name goes before it.
  const std::string zefania =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<XMLBIBLE biblename=\"Egen\"><BIBLEBOOK bnumber=\"1\">"
      "<CHAPTER cnumber=\"1\"><VERS vnumber=\"1\">I begynnelsen</VERS></CHAPTER></BIBLEBOOK></XMLBIBLE>";
  const auto xml = import_folder_bible_file(zefania, " sfb ", " Svenska Folkbibeln ");
  ASSERT_TRUE(xml) << format_bible_error(xml.error());
  EXPECT_EQ(xml->id, "sfb");
  EXPECT_EQ(xml->name, "Svenska Folkbibeln");
  // Unlike a Zintra database, a bible of another format is not certified by being imported and
  // gets no default permissions.
  EXPECT_FALSE(xml->certified);
  EXPECT_EQ(xml->permissions, std::nullopt);
  EXPECT_EQ(xml->show_copyright, std::nullopt);
  EXPECT_EQ(xml->source_format, "zefania");
  EXPECT_THAT(xml->verses, ElementsAre(StoredVerse{"gen", 1, 1, "I begynnelsen"}));

  // Blank arguments count as absent and give fixed defaults; the name does not fall back to the
  // "Egen" in the file.
  const auto blank = import_folder_bible_file(zefania, " ", "");
  ASSERT_TRUE(blank);
  EXPECT_EQ(blank->id, "bibel");
  EXPECT_EQ(blank->name, "Importerad bibel");

  BibleModule own;
  own.id = "egen-bibel";
  own.name = "Egen bibel";
  own.permissions = "Fri";
  // Set to false rather than left empty, so the test can tell a kept value from one that was lost
  // on the way.
  own.show_copyright = false;
  own.certified = true;
  own.certified_at = "2024-05-01T09:30:00Z";
  own.verses = {StoredVerse{"john", 3, 16, "Ty så"}};
  // The module goes through its own JSON form, and here "fil" and "Filnamn" must be ignored
  // because the file has both an id and a name.
  const auto json = import_folder_bible_file(module_to_json(own), "fil", "Filnamn");
  ASSERT_TRUE(json) << format_bible_error(json.error());
  EXPECT_EQ(json->id, "egen-bibel");
  EXPECT_EQ(json->name, "Egen bibel");
  EXPECT_EQ(json->permissions, "Fri");
  EXPECT_EQ(json->show_copyright, false);
  EXPECT_TRUE(json->certified);
  EXPECT_EQ(json->certified_at, "2024-05-01T09:30:00Z");

  // The caller's values fill in for an own module only where its id or name is blank, and a single
  // space counts as blank just as the empty string does.
  own.id = " ";
  own.name = "";
  const auto unnamed = import_folder_bible_file(module_to_json(own), "fil", "Filnamn");
  ASSERT_TRUE(unnamed);
  EXPECT_EQ(unnamed->id, "fil");
  EXPECT_EQ(unnamed->name, "Filnamn");

  EXPECT_EQ(import_folder_bible_file("", "fil", "Filnamn").error().kind, BibleError::Kind::Message);
}

}  // namespace
}  // namespace zx::bibles
