/*
 * Runs the whole import against real SQLite files, zips and folders in temporary directories, and
 * checks the report, the files written and the library. The fixture gives each test an empty
 * library and an empty data folder, so listings can be compared in full. Some tests go through the
 * one-call import, others through prepare and finish separately, to see what has happened between
 * the two. The last two tests call the unpacking alone. Error texts and notes are compared word
 * for word, so changing one in the import means changing it here.
 */
#include "services/zintra_import.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bibles/import.h"
#include "core/testing/sqlite_file.h"
#include "core/testing/temp_data_dir.h"
#include "core/testing/zip_fixtures.h"
#include "songs/library.h"
#include "songs/zintra_songs.h"

namespace zx::services {
namespace {
namespace fs = std::filesystem;
using zx::testing::TempDataDir;

void make_db(const fs::path& file, const std::string& sql) { zx::testing::run_sql_file(file, sql); }

// One lasting song, the last column being the temporary flag at 0. The lyrics are an XML document
// with a single verse, so a successful import counts exactly one song.
const std::string kSong =
    "CREATE TABLE songs (id INTEGER PRIMARY KEY, title TEXT, lyrics TEXT, temporary BOOLEAN);"
    "INSERT INTO songs VALUES (7, 'Morgon', '<?xml version=\"1.0\" encoding=\"UTF-8\"?><song version=\"1.0\">"
    "<lyrics><verse label=\"1\" type=\"v\"><![CDATA[Rad ett]]></verse></lyrics></song>', 0);";

// A bible of one verse, John 3:16. The name in the metadata table is what the module id comes
// from: "Gamla bibeln" becomes "gamla-bibeln", which later tests expect as id and file name.
const std::string kBible =
    "CREATE TABLE book (id INTEGER, name TEXT, book_reference_id INTEGER);"
    "CREATE TABLE verse (id INTEGER PRIMARY KEY, book_id INTEGER, chapter INTEGER, verse INTEGER, text TEXT);"
    "CREATE TABLE metadata (key TEXT, value TEXT);"
    "INSERT INTO metadata VALUES ('name', 'Gamla bibeln');"
    "INSERT INTO book VALUES (43, 'Johannes', 43);"
    "INSERT INTO verse (book_id, chapter, verse, text) VALUES (43, 3, 16, 'Ty så älskade Gud världen');";

// Lists the plain names directly in a folder. The error code overload makes a missing folder an
// empty list instead of an exception, and sorting is needed because directory iteration has no
// fixed order.
std::vector<std::string> import_listing(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// This process's unpack folders in the system's temporary folder.
std::vector<std::string> unpack_folders() {
  std::vector<std::string> found;
  // The process id is part of the prefix, so test processes running at the same time do not see
  // each other's folders.
  const std::string prefix = "zintra-data-zip-" + std::to_string(::getpid()) + "-";
  for (const auto& name : import_listing(fs::temp_directory_path())) {
    if (name.starts_with(prefix)) found.push_back(name);
  }
  return found;
}

// Member order matters: the library file lies in `data` and the context refers to the library, so
// each must be built after what it uses. Destruction runs the other way, which closes the library
// before its folder is removed.
class ZintraImport : public ::testing::Test {
 protected:
  TempDataDir source;
  TempDataDir data;
  songs::SongLibrary library = songs::open_song_library(data / "library.sqlite").value();
  // The import writes below "kyrka" while the library file lies beside it, so listings of the data
  // folder hold only what the import made. The folder does not exist beforehand.
  ZintraImportContext context{data / "kyrka", library};

  // Returns the error text of an import that must fail. An unexpected success is recorded as a
  // failure and yields an empty string, so the caller's comparison fails too instead of reading an
  // error that is not there.
  std::string import_error(std::string_view bytes, std::optional<std::string_view> name) {
    auto report = import_zintra_data(bytes, name, context);
    EXPECT_FALSE(report);
    return report ? std::string() : display_text(report.error());
  }
};

// A full data folder imported twice. The import is given the parent of "Zintra", so it also has to
// find the data folder one level down.
TEST_F(ZintraImport, ImportsAWholeDataFolderOnceAndAgain) {
  const fs::path zintra = source / "Zintra";
  make_db(zintra / "data" / "songs.sqlite", kSong);
  make_db(zintra / "data" / "bibles" / "gammal.sqlite", kBible);
  // Cut-off markup that is no bible: it must raise the skipped count and leave the other bible
  // untouched.
  source.write("Zintra/data/bibles/trasig.xml", "<inte en bibel");
  // Five rows give four texts. Row 1 has a title to trim and two slide separators with only a
  // blank line between, row 2 has nothing but credits, row 3 is all blanks and is dropped, and the
  // last two share id and title, so their file names collide.
  make_db(zintra / "data" / "custom.sqlite",
          "CREATE TABLE custom_slide (id INTEGER, title TEXT, text TEXT, credits TEXT);"
          "INSERT INTO custom_slide VALUES (1, ' Hälsning ', 'A\r\n[---]\r\n\r\n[---]B', NULL);"
          "INSERT INTO custom_slide VALUES (2, '', '', 'X');"
          "INSERT INTO custom_slide VALUES (3, ' ', ' ', ' ');"
          "INSERT INTO custom_slide VALUES (7, 'Välkommen', 'Hej', NULL);"
          "INSERT INTO custom_slide VALUES (7, 'Välkommen', 'Igen', '');");
  source.write("Zintra/media/bild.jpg", "jpg");
  source.write("Zintra/media/sang.mp3", "mp3");
  // Has the same name as the real picture. It must not be copied: the picture count stays at 1 and
  // no "bild-2.jpg" appears in the first listing.
  source.write("Zintra/media/Thumbnails/bild.jpg", "liten");
  source.write("Zintra/media/program.docx", "docx");
  source.write("Zintra/services/sondag.zpk", "zpk");
  source.write("Zintra/themes/blå.json", "{}");
  // A hidden file beside the theme, which must not be counted: one theme is expected, not two.
  source.write("Zintra/themes/.DS_Store", "");

  auto report = import_zintra_folder(source.path(), context);
  ASSERT_TRUE(report) << display_text(report.error());
  EXPECT_EQ(report->songs.imported, 1u);
  ASSERT_EQ(report->bibles.size(), 1u);
  EXPECT_EQ(report->bibles_skipped, 1u);
  EXPECT_EQ(report->custom_imported, 4u);
  EXPECT_EQ(report->images_imported, 1u);
  EXPECT_EQ(report->audio_imported, 1u);
  EXPECT_EQ(report->documents_imported, 1u);
  EXPECT_EQ(report->services_imported, 1u);
  EXPECT_EQ(report->skipped_themes, 1u);
  EXPECT_EQ(report->notes, std::vector<std::string>{"1 Zintra-teman importeras inte ännu"});
  EXPECT_EQ(zintra_import_summary(*report),
            "Importerade 1 sång, 1 bibel, 4 texter, 3 mediafiler, 1 tjänst, 1 teman hoppades över "
            "(kommer i en senare milstolpe) från Zintra-backupen.");

  const fs::path media = context.data_dir / "media";
  // The file name is checked through the id in the report, so this test does not depend on how the
  // id is formed.
  const std::string id = report->bibles[0].id;
  EXPECT_EQ(import_listing(context.data_dir / "bibles"), std::vector<std::string>{id + ".json"});
  EXPECT_EQ(import_listing(context.data_dir / "services"), std::vector<std::string>{"sondag.zpk"});
  // Names are built from the row id and the simplified title, as in "1-halsning.txt". The untitled
  // row gets "text", and the second of the two equal names gets "-2".
  EXPECT_EQ(import_listing(media), (std::vector<std::string>{"1-halsning.txt", "2-text.txt", "7-valkommen-2.txt",
                                                      "7-valkommen.txt", "bild.jpg", "program.docx", "sang.mp3"}));
  // The title is trimmed, and the two separators with only line ends between them become a single
  // blank line, not two.
  EXPECT_EQ(TempDataDir::read(media / "1-halsning.txt"), "Hälsning\n\nA\n\nB");
  // Title and text are both empty, so only the blank line between them and the credits line are
  // left.
  EXPECT_EQ(TempDataDir::read(media / "2-text.txt"), "\n\n\u2014 X");
  EXPECT_EQ(TempDataDir::read(media / "7-valkommen-2.txt"), "Välkommen\n\nIgen");
  EXPECT_EQ(TempDataDir::read(media / "bild.jpg"), "jpg");

  // Again: the song is already there, everything else is stored a second time under new names.
  auto again = import_zintra_folder(source.path(), context);
  ASSERT_TRUE(again) << display_text(again.error());
  EXPECT_EQ(again->songs.imported, 0u);
  EXPECT_EQ(again->songs.skipped_existing, 1u);
  ASSERT_EQ(again->bibles.size(), 1u);
  // Only the file name gets the "-2"; the id in the report is the same as the first time.
  EXPECT_EQ(again->bibles[0].id, id);
  EXPECT_EQ(import_listing(context.data_dir / "bibles"), (std::vector<std::string>{id + "-2.json", id + ".json"}));
  EXPECT_EQ(import_listing(context.data_dir / "services"), (std::vector<std::string>{"sondag-2.zpk", "sondag.zpk"}));
  EXPECT_TRUE(fs::exists(media / "bild-2.jpg"));
  EXPECT_EQ(again->images_imported, 1u);
}

// A folder without anything usable is an error, but a song database that cannot be read is not: it
// becomes a note and the import succeeds. Temporary songs do not count as something found, nor
// does a file with an unknown ending.
TEST_F(ZintraImport, FoldersWithNothingToImport) {
  const struct {
    const char* name;
    std::string songs_sql;  // empty: no songs.sqlite
    std::string file;       // a file beside it
    std::string error;      // empty: success with only the song note
  } cases[] = {
      {"empty folder", "", "", "hittade inga sånger, biblar, text eller media i Zintra-backupen"},
      {"only temporary songs",
       "CREATE TABLE songs (id INTEGER PRIMARY KEY, title TEXT, lyrics TEXT, temporary BOOLEAN);"
       "INSERT INTO songs VALUES (1, 'T', '', 1);",
       "", "hittade inga sånger, biblar, text eller media i Zintra-backupen"},
      {"unknown files", "", "anteckning.xyz", "hittade inga sånger, biblar, text eller media i Zintra-backupen"},
      {"unreadable songs", "CREATE TABLE verse (id INTEGER);", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, so that no file of an earlier case is found by a later one.
    TempDataDir folder;
    if (!c.songs_sql.empty()) make_db(folder / "songs.sqlite", c.songs_sql);
    if (!c.file.empty()) folder.write(c.file, "x");
    auto report = import_zintra_folder(folder.path(), context);
    if (c.error.empty()) {
      ASSERT_TRUE(report) << display_text(report.error());
      ASSERT_EQ(report->notes.size(), 1u);
      EXPECT_TRUE(report->notes[0].starts_with("sånger: ")) << report->notes[0];
      EXPECT_EQ(report->songs.imported, 0u);
    } else {
      ASSERT_FALSE(report);
      EXPECT_EQ(display_text(report.error()), c.error);
    }
  }
}

TEST_F(ZintraImport, RefusesWhatItCannotImport) {
  // Only the end record of an archive without entries.
  const std::string empty_zip = std::string("PK\x05\x06", 4) + std::string(18, '\0');
  // The SQLite header is given with its length 16, because a plain literal would end at the NUL.
  // That case shows that the backup ending decides before the content does, in capitals too, while
  // the next one is recognised by the backup.json inside although it is named data.zip. An archive
  // without entries counts as a readable zip with nothing in it, not as an unknown file.
  const struct {
    const char* name;
    std::string bytes;
    std::optional<std::string_view> file_name;
    const char* error;
  } cases[] = {
      {"empty", "", "songs.sqlite", "tom fil"},
      {"backup by name", std::string("SQLite format 3\0", 16), "KYRKA.ZINXBAK",
       "det här är en zintrax-säkerhetskopia (.zinxbak) — använd Återställ"},
      {"own backup by content", zx::testing::make_zip({{"kyrka/backup.json", "{}"}, {"bild.jpg", "x"}}), "data.zip",
       "det här är en zintrax-säkerhetskopia (.zinxbak) — använd Återställ"},
      {"neither", "hej hej hej hej hej", "x.txt",
       "filen är varken Zintra:s songs.sqlite eller en zip/mapp från Zintra:s datamapp"},
      {"short", "SQL", std::nullopt,
       "filen är varken Zintra:s songs.sqlite eller en zip/mapp från Zintra:s datamapp"},
      {"empty zip", empty_zip, "data.zip", "hittade inga sånger, biblar, text eller media i Zintra-backupen"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(import_error(c.bytes, c.file_name), c.error);
  }
}

// The limit of 268435456 bytes is itself allowed. One byte more fails for its size; with that byte
// removed the same input passes the size check and is refused for its content instead.
TEST_F(ZintraImport, SizeLimitIsExact) {
  std::string bytes(kZintraMaxInput + 1, 'x');
  EXPECT_EQ(import_error(bytes, std::nullopt), "filen är större än 256 MB");
  bytes.pop_back();
  EXPECT_EQ(import_error(bytes, std::nullopt),
            "filen är varken Zintra:s songs.sqlite eller en zip/mapp från Zintra:s datamapp");
}

// Both inputs are SQLite files: one must end up as a bible module, the other in the song library
// with no bible reported.
TEST_F(ZintraImport, DatabaseBytesAreABibleOrSongs) {
  make_db(source / "gammal.sqlite", kBible);
  make_db(source / "songs.sqlite", kSong);
  const std::string bible = TempDataDir::read(source / "gammal.sqlite");

  auto first = import_zintra_data(bible, "gammal.sqlite", context);
  ASSERT_TRUE(first) << display_text(first.error());
  ASSERT_EQ(first->bibles.size(), 1u);
  const std::string id = first->bibles[0].id;
  // A repeated import is not taken as a duplicate: the module is saved again under a "-2" name.
  // Two files with the same id within one import are treated differently, as
  // BibleFilesGetRightsAndAnIdTakenOnce shows.
  auto second = import_zintra_data(bible, "gammal.sqlite", context);
  ASSERT_TRUE(second) << display_text(second.error());
  EXPECT_EQ(second->bibles.at(0).id, id);
  EXPECT_EQ(import_listing(context.data_dir / "bibles"), (std::vector<std::string>{id + "-2.json", id + ".json"}));

  auto songs = import_zintra_data(TempDataDir::read(source / "songs.sqlite"), "songs.sqlite", context);
  ASSERT_TRUE(songs) << display_text(songs.error());
  EXPECT_EQ(songs->songs.imported, 1u);
  EXPECT_TRUE(songs->bibles.empty());
}

TEST_F(ZintraImport, ZipIsUnpackedSafelyAndRemoved) {
  // Compared with the state afterwards instead of with an empty list, so that a folder already
  // there does not fail this test.
  const auto before = unpack_folders();
  // Of the six pictures only the one with backslashes may be unpacked; "a..b.jpg" goes too, since
  // two dots are refused anywhere in a name. The skipped entries leave no note, so the only one
  // expected is about the two themes.
  const std::string zip = zx::testing::make_zip({
      {"../ut.jpg", "x"},
      {"/rot.jpg", "x"},
      {"a/../b.jpg", "x"},
      {"a..b.jpg", "x"},
      {"C:/disk.jpg", "x"},
      {"dir\\sub\\bild.jpg", "bild"},
      {"themes/a.json", "{}"},
      {"themes/b.json", "{}"},
  });
  auto report = import_zintra_data(zip, "data.zip", context);
  ASSERT_TRUE(report) << display_text(report.error());
  EXPECT_EQ(report->images_imported, 1u);
  EXPECT_EQ(report->skipped_themes, 2u);
  EXPECT_EQ(report->notes, std::vector<std::string>{"2 Zintra-teman importeras inte ännu"});
  EXPECT_EQ(import_listing(context.data_dir / "media"), std::vector<std::string>{"bild.jpg"});
  EXPECT_EQ(TempDataDir::read(context.data_dir / "media" / "bild.jpg"), "bild");
  EXPECT_EQ(unpack_folders(), before);
}

// The songs of a zipped data folder go in batch by batch, the library held for each batch
// alone; the unpack folder lives until the last batch is read and goes afterwards.
TEST_F(ZintraImport, SongsGoInBatchByBatchWithTheLibraryHeldPerBatch) {
  const auto before = unpack_folders();
  // The recursive query makes 1400 songs. Numbers 1 to 150 have lyrics that break off and must
  // fail, which leaves 1250 to import. The table has no temporary column, so the import must cope
  // without it.
  make_db(source / "songs.sqlite",
          "CREATE TABLE songs (id INTEGER PRIMARY KEY, title TEXT, lyrics TEXT);"
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1400) "
          "INSERT INTO songs SELECT i, 'Sång ' || i, CASE WHEN i <= 150 THEN '<song><lyrics><verse>' ELSE "
          "'<song><lyrics><verse label=\"1\" type=\"v\"><![CDATA[Rad]]></verse></lyrics></song>' END FROM n;");
  const std::string zip = zx::testing::make_zip({{"Zintra/songs.sqlite", TempDataDir::read(source / "songs.sqlite")}});
  auto prepared = prepare_zintra_data(zip, "zintra.zip", context.data_dir);
  ASSERT_TRUE(prepared) << display_text(prepared.error());
  int held = 0;
  // Stands in for the server's lock: each call is one period of holding the library. The work must
  // run before the callback returns, and true reports that there was a library.
  auto report = finish_zintra_import(std::move(*prepared), [&](const std::function<void(songs::SongLibrary&)>& work) {
    ++held;
    work(library);
    return true;
  });
  ASSERT_TRUE(report) << display_text(report.error());
  EXPECT_EQ(report->songs.imported, 1250u);
  EXPECT_EQ(report->songs.failure_count(), 150u);
  // The list of failures stops at its limit, while failure_count above still gives all 150.
  EXPECT_EQ(report->songs.failed.size(), songs::kMostListedFailures);
  // Only a lower bound, because a batch is limited by bytes as well as by number of songs.
  EXPECT_GE(held, 3);
  // The prepared import was moved into the finish step, so its unpack folder must be gone once
  // that returns.
  EXPECT_EQ(unpack_folders(), before);

  // A database whose every song fails is reported with its failures, not as nothing found.
  make_db(source / "trasig.sqlite", "CREATE TABLE songs (id INTEGER PRIMARY KEY, title TEXT, lyrics TEXT);"
                                    "INSERT INTO songs VALUES (1, 'Trasig', '<song><lyrics><verse>');");
  const std::string broken = zx::testing::make_zip({{"Zintra/songs.sqlite", TempDataDir::read(source / "trasig.sqlite")}});
  auto failing = import_zintra_data(broken, "zintra.zip", context);
  ASSERT_TRUE(failing) << display_text(failing.error());
  EXPECT_EQ(failing->songs.failure_count(), 1u);

  // Without a library nothing is read into memory past the first batch, and nothing went in.
  auto again = prepare_zintra_data(zip, "zintra.zip", context.data_dir);
  ASSERT_TRUE(again);
  // Answers false without running the work, which is how a missing library is reported.
  auto none = finish_zintra_import(std::move(*again), [](const std::function<void(songs::SongLibrary&)>&) { return false; });
  ASSERT_TRUE(none);  // a data folder's song failure is a note
  EXPECT_EQ(none->notes.front(), "sånger: inget sångbibliotek — starta med --data ./voved-data");
}

// The XML has neither name nor rights, so both must be filled in by the import. Id and name come
// from the file name: "Ny-bok_2" gives the id "ny-bok-2" and the name "Ny bok 2". In the same way
// "Gamla_bibeln" gives the id the database already took, and the first one wins.
TEST_F(ZintraImport, BibleFilesGetRightsAndAnIdTakenOnce) {
  const std::string zefania =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<XMLBIBLE><BIBLEBOOK bnumber=\"1\"><CHAPTER cnumber=\"1\">"
      "<VERS vnumber=\"1\">I begynnelsen skapade Gud himmel och jord.</VERS></CHAPTER></BIBLEBOOK></XMLBIBLE>";
  make_db(source / "bible" / "a.sqlite", kBible);             // id gamla-bibeln
  source.write("bible/Gamla_bibeln.xml", zefania);           // the same id: left out
  source.write("bible/Ny-bok_2.xml", zefania);
  auto report = import_zintra_folder(source.path(), context);
  ASSERT_TRUE(report) << display_text(report.error());
  EXPECT_EQ(report->bibles_skipped, 1u);
  ASSERT_EQ(report->bibles.size(), 2u);
  EXPECT_EQ(report->bibles[0].id, "gamla-bibeln");
  const auto& file_module = report->bibles[1];
  EXPECT_EQ(file_module.id, "ny-bok-2");
  EXPECT_EQ(file_module.name, "Ny bok 2");
  EXPECT_EQ(file_module.copyright, "Importerad från Zintra");
  EXPECT_EQ(file_module.permissions, "Visning på skärm i gudstjänst");
  EXPECT_TRUE(file_module.certified);
  EXPECT_EQ(import_listing(context.data_dir / "bibles"), (std::vector<std::string>{"gamla-bibeln.json", "ny-bok-2.json"}));
}

// The file holds JSON despite its ending, and its own id is used. An id with path parts cannot
// name a module file, so the bible is skipped with a note while song and picture still come over.
TEST_F(ZintraImport, ABibleIdThatWouldLeaveTheFolderIsSkippedAndTheImportGoesOn) {
  make_db(source / "data" / "songs.sqlite", kSong);
  source.write("bible/ond.xml",
               "{\"id\": \"../../x\", \"name\": \"Ond\", \"verses\": "
               "[{\"book\": \"john\", \"chapter\": 3, \"verse\": 16, \"text\": \"Ty\"}]}");
  source.write("media/bild.jpg", "jpg");
  auto report = import_zintra_folder(source.path(), context);
  ASSERT_TRUE(report) << display_text(report.error());
  EXPECT_EQ(report->songs.imported, 1u);
  EXPECT_TRUE(report->bibles.empty());
  EXPECT_EQ(report->bibles_skipped, 1u);
  EXPECT_EQ(report->images_imported, 1u);
  EXPECT_EQ(report->notes, std::vector<std::string>{"bibel hoppades över: id «../../x» kan inte bli ett filnamn"});
  EXPECT_FALSE(fs::exists(context.data_dir / "bibles" / ".." / ".." / "x.json"));
}

// The casts store raw bytes as text: 48 C3 is an "H" followed by the start of an unfinished
// character. The whole text then counts as empty, not just the bad byte, so row 1 keeps only its
// title. In row 2 title and text are both invalid, which leaves nothing to save.
TEST_F(ZintraImport, CustomSlideTextThatIsNotUtf8CountsAsEmpty) {
  make_db(source / "custom.sqlite",
          "CREATE TABLE custom_slide (id INTEGER, title TEXT, text TEXT, credits TEXT);"
          "INSERT INTO custom_slide VALUES (1, 'Hälsning', CAST(X'48C3' AS TEXT), NULL);"
          "INSERT INTO custom_slide VALUES (2, CAST(X'FF' AS TEXT), CAST(X'FE' AS TEXT), NULL);");
  auto report = import_zintra_folder(source.path(), context);
  ASSERT_TRUE(report) << display_text(report.error());
  EXPECT_EQ(report->custom_imported, 1u);
  EXPECT_EQ(import_listing(context.data_dir / "media"), std::vector<std::string>{"1-halsning.txt"});
  EXPECT_EQ(TempDataDir::read(context.data_dir / "media" / "1-halsning.txt"), "Hälsning\n\n");
}

TEST_F(ZintraImport, LongMediaNamesAreCopiedAndDroppedNamesAreNamedInTheNote) {
  // 250 bytes: as long as names get on most file systems, with no room for a longer temporary.
  const std::string long_name = std::string(246, 'a') + ".jpg";
  source.write("media/" + long_name, "jpg");
  source.write("media/a:b.jpg", "kolon");
  auto report = import_zintra_folder(source.path(), context);
  ASSERT_TRUE(report) << display_text(report.error());
  EXPECT_EQ(report->images_imported, 1u);
  EXPECT_EQ(TempDataDir::read(context.data_dir / "media" / long_name), "jpg");
  // The note names the file by its path inside the imported folder, not only by its last part.
  EXPECT_EQ(report->notes, std::vector<std::string>{"«media/a:b.jpg»: filnamnet saknas"});
  // No temporary file is left beside the copies.
  EXPECT_EQ(import_listing(context.data_dir / "media"), std::vector<std::string>{long_name});
}

// The import reads and parses everything before it needs the library: the prepare step saves the
// bibles and media and holds the songs; only the finish step touches the library.
TEST_F(ZintraImport, EverythingIsReadBeforeTheLibraryIsNeeded) {
  make_db(source / "data" / "songs.sqlite", kSong);
  make_db(source / "bible" / "a.sqlite", kBible);
  source.write("media/bild.jpg", "jpg");
  const fs::path zip = source / "data.zip";
  {
    // The entries keep the relative paths of the source folder, so the zip unpacks to the same
    // layout.
    zx::testing::Entries entries;
    for (const char* name : {"data/songs.sqlite", "bible/a.sqlite", "media/bild.jpg"}) {
      entries.emplace_back(name, TempDataDir::read(source / name));
    }
    source.write("data.zip", zx::testing::make_zip(entries));
  }
  for (const bool on_disk : {false, true}) {
    SCOPED_TRACE(on_disk ? "file" : "bytes");
    // Each round needs its own folder and library; otherwise the second would find the song
    // already present and store its files under "-2" names.
    TempDataDir fresh;
    auto fresh_library = songs::open_song_library(fresh / "library.sqlite").value();
    auto prepared = on_disk ? prepare_zintra_file(zip, "data.zip", fresh / "kyrka")
                            : prepare_zintra_data(TempDataDir::read(zip), "data.zip", fresh / "kyrka");
    ASSERT_TRUE(prepared) << display_text(prepared.error());
    ASSERT_TRUE(prepared->songs);
    // The database must still be readable at this point, so this has to come before the prepared
    // import is moved into the finish step.
    EXPECT_EQ(songs::read_zintra_song_file(prepared->songs->db_path)->songs.size(), 1u);  // read when they go in
    // The song is found but not yet inserted, while the bible and the picture below are already on
    // disk.
    EXPECT_EQ(songs::count_songs(fresh_library).value(), 0);
    EXPECT_EQ(import_listing(fresh / "kyrka" / "bibles"), std::vector<std::string>{"gamla-bibeln.json"});
    EXPECT_EQ(import_listing(fresh / "kyrka" / "media"), std::vector<std::string>{"bild.jpg"});
    auto report = finish_zintra_import(std::move(*prepared), fresh_library);
    ASSERT_TRUE(report) << display_text(report.error());
    EXPECT_EQ(report->songs.imported, 1u);
    EXPECT_EQ(songs::count_songs(fresh_library).value(), 1);
  }
}

// An upload on disk is read from there: a bible database, a song database, and what is neither.
TEST_F(ZintraImport, FilesOnDiskAreBiblesSongsOrRefused) {
  make_db(source / "gammal.sqlite", kBible);
  make_db(source / "songs.sqlite", kSong);
  source.write("annat.txt", "hej");
  source.write("tom.db", "");
  auto bible = prepare_zintra_file(source / "gammal.sqlite", "gammal.sqlite", context.data_dir);
  ASSERT_TRUE(bible) << display_text(bible.error());
  // A bible is finished in the prepare step, so no song source is left for the finish step.
  EXPECT_FALSE(bible->songs);
  ASSERT_EQ(bible->report.bibles.size(), 1u);
  EXPECT_EQ(bible->report.bibles[0].id, "gamla-bibeln");
  auto songs = prepare_zintra_file(source / "songs.sqlite", "songs.sqlite", context.data_dir);
  ASSERT_TRUE(songs) << display_text(songs.error());
  ASSERT_TRUE(songs->songs);
  EXPECT_EQ(songs::read_zintra_song_file(songs->songs->db_path)->songs.size(), 1u);
  // An upload the server holds only by its descriptor (its file has no name left) reads alike.
  for (const char* name : {"gammal.sqlite", "songs.sqlite"}) {
    SCOPED_TRACE(name);
    // The copy is removed again in each round, which matters because copy_file fails when its
    // target exists.
    fs::copy_file(source / name, source / "namnlös");
    // On Linux an open descriptor keeps a removed file's content alive, and the path under
    // /proc/self/fd still opens it.
    const int fd = ::open((source / "namnlös").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    fs::remove(source / "namnlös");
    auto held = prepare_zintra_file("/proc/self/fd/" + std::to_string(fd), name, context.data_dir);
    ::close(fd);
    ASSERT_TRUE(held) << display_text(held.error());
    // The descriptor is closed by now, so only what the prepare step returned is checked. The name
    // is compared as a string because comparing the pointers would not compare the text.
    EXPECT_EQ(held->songs.has_value(), std::string(name) == "songs.sqlite");
    EXPECT_EQ(held->report.bibles.size(), std::string(name) == "songs.sqlite" ? 0u : 1u);
  }
  auto other = prepare_zintra_file(source / "annat.txt", "annat.txt", context.data_dir);
  ASSERT_FALSE(other);
  EXPECT_EQ(display_text(other.error()), "filen är varken Zintra:s songs.sqlite eller en zip/mapp från Zintra:s datamapp");
  // An empty file gets the same error as empty bytes, even with a database ending.
  auto empty = prepare_zintra_file(source / "tom.db", "tom.db", context.data_dir);
  ASSERT_FALSE(empty);
  EXPECT_EQ(display_text(empty.error()), "tom fil");
}

// Bible files inside the data have the bible budget: a larger one is skipped and named before any
// of it is read, and the rest of the folder still comes over.
TEST_F(ZintraImport, BibleFilesOverTheBibleBudgetAreSkippedUnread) {
  source.write("bible/stor.xml", std::string(bibles::kLargestBibleEntry + 1, ' '));
  {
    // Writes the 15 visible characters of the SQLite header. Growing the file below fills it with
    // zero bytes, which also supplies the NUL that ends the header, so it looks like a database of
    // one byte over the budget.
    std::ofstream grow(source / "bible" / "stor.sqlite");
    grow << "SQLite format 3";
  }
  fs::resize_file(source / "bible" / "stor.sqlite", bibles::kLargestBibleEntry + 1);
  source.write("media/bild.jpg", "jpg");
  auto report = import_zintra_folder(source.path(), context);
  ASSERT_TRUE(report) << display_text(report.error());
  EXPECT_EQ(report->bibles_skipped, 2u);
  EXPECT_TRUE(report->bibles.empty());
  EXPECT_EQ(report->images_imported, 1u);
  // The notes come in name order, "stor.sqlite" before "stor.xml", although the files were made
  // the other way round.
  EXPECT_EQ(report->notes, (std::vector<std::string>{"bibel hoppades över: «bible/stor.sqlite» är större än 20 MB",
                                                     "bibel hoppades över: «bible/stor.xml» är större än 20 MB"}));
}

// Media and service names are stored only under the one name rule: a name with a hidden control
// or one too long to be a file name is left out and listed, in a zip as in a folder, and the rest
// of the import goes on.
TEST_F(ZintraImport, NamesThatCannotBeStoredAreLeftOutAndListed) {
  // The last part is 304 characters long, more than a file name may have.
  const std::string too_long = "media/" + std::string(300, 'a') + ".jpg";
  // U+202E and U+2067 are invisible characters that change the reading direction, so a name could
  // look different from what it is.
  const std::string zip = zx::testing::make_zip({
      {"media/bild.jpg", "jpg"},
      {"media/a\u202Egpj.exe.jpg", "rtl"},
      {"media/b\u2067c.mp3", "isolate"},
      {"media/<i>fet.jpg", "markup"},
      {too_long, "lång"},
      {"services/s\u202Ex.zpk", "zpk"},
  });
  auto report = import_zintra_data(zip, "data.zip", context);
  ASSERT_TRUE(report) << display_text(report.error());
  // The long name comes first although it is fifth in the archive: it is dropped while unpacking,
  // the others only when the unpacked files are copied.
  EXPECT_EQ(report->left_out, (std::vector<std::string>{too_long, "media/a\u202Egpj.exe.jpg", "media/b\u2067c.mp3",
                                                        "services/s\u202Ex.zpk"}));
  EXPECT_EQ(report->images_imported, 2u);
  EXPECT_EQ(report->services_imported, 0u);
  // Markup is a file name like any other: the pages escape what they show.
  EXPECT_EQ(import_listing(context.data_dir / "media"), (std::vector<std::string>{"<i>fet.jpg", "bild.jpg"}));
}

// Unpacks into "u" but lists the whole directory above it, so a file that landed outside the
// target would show up in the list.
TEST(ZintraUnpack, WritesSafeEntriesOnly) {
  TempDataDir dir;
  // "dir\sub\x.txt" and "dir/sub/x.txt" are the same file once backslashes are read as slashes,
  // and the later entry replaces the earlier, hence "igen". The "." and the doubled slash in
  // "./punkt//y.txt" disappear, giving "punkt/y.txt".
  const std::string zip = zx::testing::make_zip({
      {"../ut.txt", "x"},
      {"/rot.txt", "x"},
      {"a/../b.txt", "x"},
      {"a..b.txt", "x"},
      {"C:/disk.txt", "x"},
      {"tom/", ""},
      {"dir\\sub\\x.txt", "x"},
      {"./punkt//y.txt", "y"},
      {"dir/sub/x.txt", "igen"},
  });
  // The unpacking expects its target folder to be made by the caller.
  fs::create_directories(dir / "u");
  auto unpacked = unpack_zintra_zip(zip, dir / "u");
  ASSERT_TRUE(unpacked) << display_text(unpacked.error());
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
    if (entry.is_regular_file()) files.push_back(entry.path().lexically_relative(dir.path()).generic_string());
  }
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"u/dir/sub/x.txt", "u/punkt/y.txt"}));
  EXPECT_EQ(TempDataDir::read(dir / "u" / "dir" / "sub" / "x.txt"), "igen");
}

// The budget covers all entries together: 600 + 400 bytes is exactly 1000 and passes, 600 + 401
// fails although each entry alone would fit. The message has a fixed text and says 512 MB whatever
// budget was passed.
TEST(ZintraUnpack, BudgetCountsDecompressedBytesExactly) {
  const std::string zip_at = zx::testing::make_zip({{"a.txt", std::string(600, 'a')}, {"b.txt", std::string(400, 'b')}});
  const std::string zip_over = zx::testing::make_zip({{"a.txt", std::string(600, 'a')}, {"b.txt", std::string(401, 'b')}});
  TempDataDir dir;
  EXPECT_TRUE(unpack_zintra_zip(zip_at, dir.path(), 1000));
  auto over = unpack_zintra_zip(zip_over, dir.path(), 1000);
  ASSERT_FALSE(over);
  EXPECT_EQ(display_text(over.error()), "Zintra-backupen är för stor att packa upp (max 512 MB)");
}

}  // namespace
}  // namespace zx::services
