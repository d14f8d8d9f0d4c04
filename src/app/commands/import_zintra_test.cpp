// The top-level `import-zintra` end to end through the built program.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "app/commands/command_fixture.h"
#include "core/testing/sqlite_file.h"
#include "core/testing/zip_fixtures.h"
#include "songs/library.h"

namespace zx::app::commands {
namespace {

namespace fs = std::filesystem;
using ::testing::StartsWith;

// Runs the SQL against the file at that path. The statements create the table themselves, so the
// path has to be one where no such table exists yet.
void make_db(const fs::path& file, const std::string& sql) { zx::testing::run_sql_file(file, sql); }

// Gives a song's lyrics as XML with a single verse. The line sits in a CDATA section and needs no
// XML escaping, but "]]>" inside it would end the section early. Callers paste the result between
// single quotes in SQL, so the line must not hold an apostrophe either.
std::string lyrics(std::string_view line) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><song version=\"1.0\"><lyrics><verse label=\"1\" type=\"v\">"
         "<![CDATA[" + std::string(line) + "]]></verse></lyrics></song>";
}

// Two songs, one temporary song.
const std::string kSongs =
    "CREATE TABLE songs (id INTEGER PRIMARY KEY, title TEXT, lyrics TEXT, temporary BOOLEAN);"
    "INSERT INTO songs VALUES (7, 'Morgon', '" + lyrics("Rad ett") + "', 0);"
    "INSERT INTO songs VALUES (8, 'Kväll', '" + lyrics("Rad två") + "', 0);"
    "INSERT INTO songs VALUES (9, 'Tillfällig', '" + lyrics("Rad tre") + "', 1);";

class ImportZintraCommand : public CommandFixture {};

// The same data is imported in three forms. Songs 7 and 8 are stored, while song 9 has temporary =
// 1 and is only counted in the message about skipped songs. The theme is reported on standard
// error and does not make the command fail.
TEST_F(ImportZintraCommand, ImportsAFolderAZipOrADatabase) {
  make_db(path("Zintra/data/songs.sqlite"), kSongs);
  write("Zintra/media/bild.jpg", "jpg");
  write("Zintra/themes/blå.json", "{}");
  // The zip takes the bytes of the database made above, so that database has to be written first.
  write("zintra.zip", testing::make_zip({{"Zintra/data/songs.sqlite", read(path("Zintra/data/songs.sqlite"))},
                                         {"Zintra/media/bild.jpg", "jpg"},
                                         {"Zintra/themes/blå.json", "{}"}}));
  const struct {
    const char* name;
    std::string file;
    std::string out;
    std::string err;
  } cases[] = {
      {"folder", "Zintra",
       "Importerade 2 sånger, 1 mediafil, 1 teman hoppades över (kommer i en senare milstolpe) från "
       "Zintra-backupen.\nhoppade över 1 tillfälliga sånger\n",
       "1 Zintra-teman importeras inte ännu\n"},
      {"zip", "zintra.zip",
       "Importerade 2 sånger, 1 mediafil, 1 teman hoppades över (kommer i en senare milstolpe) från "
       "Zintra-backupen.\nhoppade över 1 tillfälliga sånger\n",
       "1 Zintra-teman importeras inte ännu\n"},
      {"database", "Zintra/data/songs.sqlite",
       "Importerade 2 sånger från Zintra-backupen.\nhoppade över 1 tillfälliga sånger\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The data folder is removed before each run. Otherwise the library would still hold the songs
    // of the run before, and a count of 2 would not prove that this form was imported.
    fs::remove_all(path("d"));
    // Neither "d" nor "d/ny" exists at this point, so the import has to create both levels.
    auto result = run({"import-zintra", c.file, "--data", "d/ny"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    // The library is opened from disk once the program has ended, so the count checks what was
    // stored and not just what was printed.
    auto library = songs::open_song_library(path("d/ny/library.sqlite"));
    ASSERT_TRUE(library.has_value());
    auto count = songs::count_songs(*library);
    ASSERT_TRUE(count.has_value());
    EXPECT_EQ(*count, 2);
    // The expected error text also tells the cases apart: it is non-empty for the folder and the
    // zip, which bring their media along. Given only the database, the import must leave out
    // bild.jpg, even though Zintra/media lies right beside the database's folder.
    EXPECT_EQ(fs::exists(path("d/ny/media/bild.jpg")), c.err != "");
  }
}

TEST_F(ImportZintraCommand, SongsThatFailAreListedAndTheRestIsKept) {
  // Song 12 has lyrics that break off inside the first tag and cannot be parsed as XML; song 7 is
  // whole. One of two is therefore imported, and the exit code stays 0.
  make_db(path("songs.sqlite"),
          "CREATE TABLE songs (id INTEGER PRIMARY KEY, title TEXT, lyrics TEXT, temporary BOOLEAN);"
          "INSERT INTO songs VALUES (7, 'Morgon', '" + lyrics("Rad ett") + "', 0);"
          "INSERT INTO songs VALUES (12, 'Trasig', '<song', 0);");
  auto result = run({"import-zintra", "songs.sqlite", "--data", "d"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_THAT(result.out, StartsWith("Importerade 1 sång"));
  // The failed song is named by its id in the source database. Just the start of the line is
  // compared, which leaves the wording of the reason open.
  EXPECT_THAT(result.err, StartsWith("sång 12: "));
}

TEST_F(ImportZintraCommand, Refusals) {
  write("fil.txt", "hej hej hej hej hej");
  // A plain file stands where the last case wants its data folder. That case also uses fil.txt,
  // which is refused on its own in the case before, so the expected message shows that the data
  // folder is dealt with before the source's content is judged.
  write("d-fil", "x");
  write("tom.zip", "");
  fs::create_directories(path("tom-mapp"));
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {"missing path", {"import-zintra", "saknas.zip", "--data", "d"}, "fel: hittade inte filen saknas.zip\n"},
      {"empty file", {"import-zintra", "tom.zip", "--data", "d"}, "fel: tom fil\n"},
      {"empty folder", {"import-zintra", "tom-mapp", "--data", "d"},
       "fel: hittade inga sånger, biblar, text eller media i Zintra-backupen\n"},
      {"neither database nor zip", {"import-zintra", "fil.txt", "--data", "d"},
       "fel: filen är varken Zintra:s songs.sqlite eller en zip/mapp från Zintra:s datamapp\n"},
      {"data folder is a file", {"import-zintra", "fil.txt", "--data", "d-fil"}, "fel: d-fil: en del av sökvägen är ingen mapp\n"},
  };
  // The rows share the folder "d" and nothing removes it between runs, so their order matters: the
  // three cases that check that "d" is absent come before the one with a readable source of the
  // wrong kind.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = run(c.args);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
    // Nothing is created for a missing or empty source.
    if (std::string_view(c.name).find("empty") == 0 || std::string_view(c.name) == "missing path") {
      EXPECT_FALSE(fs::exists(path("d")));
    }
  }
}

TEST_F(ImportZintraCommand, AFileNameThatIsNotTextIsPassedAsNoName) {
  // With its name the file would be refused as a backup (".zinxbak"); without a name it is read
  // by its content. A name that is not valid UTF-8 is never guessed at.
  make_db(path("songs.sqlite"), kSongs);
  // The byte 0xFF cannot occur in valid UTF-8. The escape ends at the dot, which is not a hex
  // digit.
  write("s\xff.zinxbak", read(path("songs.sqlite")));
  auto result = run({"import-zintra", "s\xff.zinxbak", "--data", "d"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_THAT(result.out, StartsWith("Importerade 2 sånger"));
}

}  // namespace
}  // namespace zx::app::commands
