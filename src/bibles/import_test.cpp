/*
 * Runs the bible import on small files built in memory and checks the bible, warnings or error
 * text that comes out. Many inputs are string constants or archives from a zip writer that can
 * state false sizes. They often go through a helper that checks the import's general promises,
 * writes the bytes to disk, reads them back and imports them; tests of size limits, cut files and
 * handed-over bytes call the import directly. The last tests skip parsing and take a hand-made
 * bible to the module and the report made of it.
 */
#include "bibles/import.h"
#include "bibles/imported_bible_testing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bibles/module_file.h"
#include "core/paths.h"
#include "core/testing/temp_data_dir.h"
#include "core/utf8.h"

namespace zx::bibles {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// --- a small zip writer, so archives can be made with any names and declared sizes ---

struct ZipEntry {
  std::string name;
  std::string data;
  // False stores the data as it is; true compresses it, and the method in the headers follows. The
  // order of the members matters, since the tests fill entries by position: name, data, deflate,
  // declared size.
  bool deflate = false;
  std::optional<std::uint32_t> declared_size = std::nullopt;  // a false size written into both headers
};

// Zip headers hold numbers with the low byte first, whatever the machine: 0x0800 goes out as 00
// 08. Mask and shift do this without relying on how memory is laid out.
void put16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}
// The low half goes first, so the whole number is little-endian too: 0x04034b50 becomes 50 4B 03
// 04, the PK mark that opens a local header.
void put32(std::string& out, std::uint32_t v) {
  put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
  put16(out, static_cast<std::uint16_t>(v >> 16));
}

// Compresses in a single call to deflate. That works because the output is made deflateBound bytes
// long beforehand, so Z_FINISH has room for the worst case and needs no loop.
std::string raw_deflate(const std::string& data) {
  z_stream stream{};
  // The negative window size asks zlib for a bare deflate stream without zlib's own header and
  // checksum, the form zip entries hold. With a positive 15 both would be added and unpacking the
  // entry would fail.
  deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&stream, data.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  // total_out is the real length. Without this the unused tail of the bound would stay as zeros
  // and be counted as compressed data.
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// Builds the archive in the order local headers with their data, central directory, end record.
// The directory is gathered in a string of its own during the loop, because it needs the offset of
// each local header but has to follow all the data. With no entries the result is the end record
// alone, which the refusal tests use as an archive without entries.
std::string make_zip(const std::vector<ZipEntry>& entries) {
  std::string out;
  std::string central;
  for (const auto& entry : entries) {
    const std::string stored = entry.deflate ? raw_deflate(entry.data) : entry.data;
    // The checksum covers the original data, not the compressed bytes, as the zip format defines
    // it.
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(entry.data.data()), static_cast<uInt>(entry.data.size())));
    // Only the unpacked size can be false. The packed size stays true, so a reader still finds the
    // entry's bytes, and a test meets the size rules rather than a broken archive.
    const std::uint32_t size = entry.declared_size.value_or(static_cast<std::uint32_t>(entry.data.size()));
    // Read before the local header is appended, so it points at the first byte of that header;
    // taken later, the directory would lead readers to the wrong place.
    const auto offset = static_cast<std::uint32_t>(out.size());
    // Writes either kind of header, as the two share a long run of fields. The directory kind has
    // one more version field in front, and after the shared lengths it adds fields of its own,
    // ending with the offset of the local header.
    const auto header = [&](std::string& to, bool local) {
      put32(to, local ? 0x04034b50 : 0x02014b50);
      if (!local) put16(to, 20);
      put16(to, 20);
      put16(to, 0x0800);  // names in UTF-8
      put16(to, entry.deflate ? 8 : 0);
      put16(to, 0);
      put16(to, 0x21);
      put32(to, crc);
      put32(to, static_cast<std::uint32_t>(stored.size()));
      put32(to, size);
      put16(to, static_cast<std::uint16_t>(entry.name.size()));
      put16(to, 0);
      if (!local) {
        put16(to, 0);
        put16(to, 0);
        put16(to, 0);
        put32(to, 0);
        put32(to, offset);
      }
      to += entry.name;
    };
    header(out, true);
    out += stored;
    header(central, false);
  }
  // The directory starts where the entries end, so its offset has to be noted before it is
  // appended.
  const auto central_offset = static_cast<std::uint32_t>(out.size());
  out += central;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  // The entry count is written twice, for this disk and for the whole archive, which are the same
  // here. Both fields are 16 bits wide, so this writer suits at most 65,535 entries.
  put16(out, static_cast<std::uint16_t>(entries.size()));
  put16(out, static_cast<std::uint16_t>(entries.size()));
  put32(out, static_cast<std::uint32_t>(central.size()));
  put32(out, central_offset);
  put16(out, 0);
  return out;
}

// --- fixtures ---

const std::string kZefania =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<XMLBIBLE><BIBLEBOOK bnumber=\"1\"><CHAPTER cnumber=\"1\">"
    "<VERS vnumber=\"1\">I begynnelsen skapade Gud himmel och jord.</VERS></CHAPTER></BIBLEBOOK></XMLBIBLE>";
// This file and the next belong together: the book file gives ids their names and the verse file
// refers to the ids, so 43 in a verse row is Johannes. Alone, the book file is refused with a hint
// to zip the two.
const std::string kCsvBookFile = "id,testament,namn\n1,1,1 Mosebok\n43,2,Johannes\n";
const std::string kVerseFile = "1,1,1,I begynnelsen\n43,3,16,Ty så älskade Gud världen\n";

// Errors are compared whole, so an expected one needs the kind Message as well as the exact
// Swedish text.
BibleError message(std::string text) { return BibleError{BibleError::Kind::Message, std::move(text)}; }

using import_testing::positions;

// Writes the bytes to a file and imports what is read back, as the callers do with uploads.
Result<ImportedBible, BibleError> import_via_file(const std::string& bytes, const std::string& file_name) {
  // Comes before the import under test, so each input given through this helper is held to the
  // promises, also one that the test expects to be refused.
  import_testing::check_import_promises(bytes);
  const testing::TempDataDir dir;
  const auto path = dir.write("upload.bin", bytes);
  return import_bible_file(testing::TempDataDir::read(path), file_name);
}

// For inputs that must import. A refusal is recorded as a test failure with the error's text, yet
// an empty bible is returned and the test goes on, so a caller has to check that there are verses
// before it takes the first one.
ImportedBible imported(const std::string& bytes, const std::string& file_name = "Svenska 1917.xml") {
  auto result = import_via_file(bytes, file_name);
  if (!result) ADD_FAILURE() << debug_text(result.error());
  return result ? std::move(*result) : ImportedBible{};
}

// --- recognition and decoding ---

TEST(ImportBibleFile, RecognisesEachFormat) {
  struct Case {
    std::string name;
    std::string bytes;
    BibleImportFormat format;
  };
  // Each case is imported under the default name ending in .xml, the CSV and the zip too, so the
  // format has to come from the bytes. All of them begin with book number 1, which must become
  // gen.
  const Case cases[] = {
      {"Zefania", kZefania, BibleImportFormat::Zefania},
      {"blank lines before XML", "\n\r\n  \t" + kZefania, BibleImportFormat::Zefania},
      {"CSV", "1;1;1;I begynnelsen skapade Gud himmel och jord.\n", BibleImportFormat::Csv},
      {"zip with the Zintra pair", make_zip({{"books.csv", kCsvBookFile}, {"verses.csv", kVerseFile, true}}),
       BibleImportFormat::ZintraCsv},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bible = imported(c.bytes);
    EXPECT_EQ(bible.format, c.format);
    ASSERT_FALSE(bible.verses.empty());
    EXPECT_EQ(bible.verses.front().book, "gen");
  }
}

TEST(ImportBibleFile, Refusals) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string text;
  };
  // An empty file and one of only white space get different answers: the first is called empty,
  // the second an unknown format. The last three are recognised as CSV or XML and fail later, for
  // having no verses, so their text differs from that of plain text.
  const Case cases[] = {
      {"empty", "", "filen är tom"},
      {"lone book file", kCsvBookFile,
       "Det här ser ut som Zintra:s bokfil. Lägg bokfilen och versfilen tillsammans i en zip-fil och välj den i "
       "stället."},
      {"plain text", "Hej och välkommen\n", "okänt filformat — stödda format är Zefania, OSIS, OpenSong, USFX, CSV och zip"},
      {"only white space", "  \n ", "okänt filformat — stödda format är Zefania, OSIS, OpenSong, USFX, CSV och zip"},
      {"CSV without verses", "Book,Chapter,Verse,Text\n", "hittade inga verser i filen"},
      {"XML without verses", "<XMLBIBLE/>", "hittade inga verser i filen"},
      {"CSV of short rows", "a,b,c,d\n1,1\n", "hittade inga verser i filen"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = import_via_file(c.bytes, "bibel.txt");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), message(c.text));
  }
}

TEST(ImportBibleFile, ModuleFiles) {
  BibleModule module;
  module.id = "sv1917";
  module.name = "Svenska 1917";
  module.abbreviation = "SV17";
  module.lang = "svenska";
  module.copyright = "Fri";
  module.show_copyright = false;
  module.source_format = "osis";
  module.permissions = "fri";
  module.certified = true;
  module.extra_books = {{"x-tobit", "Tobit"}};
  module.verses = {{"gen", 1, 1, "I begynnelsen"}, {"x-tobit", 1, 1, "Tobit"}};

  // The file is called annat.json while the module has a name of its own, so the expected name
  // shows that the content wins over the file name. The language goes in as svenska and comes out
  // as the code sv.
  const auto bible = imported("\n  " + module_to_json(module), "annat.json");
  EXPECT_EQ(bible.format, BibleImportFormat::Json);
  EXPECT_EQ(bible.name, "Svenska 1917");
  EXPECT_EQ(bible.abbreviation, "SV17");
  EXPECT_EQ(bible.lang, "sv");
  EXPECT_EQ(bible.copyright, "Fri");
  EXPECT_EQ(bible.verses, module.verses);
  EXPECT_EQ(bible.extra_books, module.extra_books);
  EXPECT_THAT(bible.warnings, IsEmpty());

  // An archive entry may be a module file too, and its verses come through unchanged, those of
  // x-tobit included.
  const auto zipped = imported(make_zip({{"bibel.json", module_to_json(module), true}}), "x.zip");
  EXPECT_EQ(zipped.verses, module.verses);

  module.verses.clear();
  EXPECT_EQ(import_via_file(module_to_json(module), "tom.json").error(), message("bibelmodulen har inga verser"));
  // JSON with a name of the wrong type and a lone opening brace give the same message: the brace
  // is enough to take the file for JSON, and neither can be read as a module.
  EXPECT_EQ(import_via_file("{\"name\": 1}", "x.json").error(), message("filen ser ut som JSON men är ingen bibelmodul"));
  EXPECT_EQ(import_via_file("{", "x.json").error(), message("filen ser ut som JSON men är ingen bibelmodul"));
}

TEST(ImportBibleFile, ReadsAZintraDatabaseKeepingItsTextsButNotItsIdentity) {
  const testing::TempDataDir dir;
  const auto file = dir / "Folkbibeln_2015.db";
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TABLE metadata (key TEXT, value TEXT);"
                           "INSERT INTO metadata VALUES ('language', 'Svenska'), ('copyright', 'Förlaget');"
                           "CREATE TABLE book (id INTEGER, name TEXT, book_reference_id INTEGER);"
                           "CREATE TABLE verse (book_id INTEGER, chapter INTEGER, verse INTEGER, text TEXT);"
                           "INSERT INTO book VALUES (1, 'Johannes', 43);"
                           "INSERT INTO verse VALUES (1, 3, 16, 'Ty så älskade Gud världen');",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // Closed before the file is read back, so that the bytes on disk are the complete database.
    sqlite3_close(db);
  }
  const auto bible = import_via_file(testing::TempDataDir::read(file), "Folkbibeln_2015.db");
  ASSERT_TRUE(bible) << format_bible_error(bible.error());
  EXPECT_EQ(bible->format, BibleImportFormat::ZintraSqlite);
  // The metadata holds no name, so the name comes from the file name, its underscore turned into a
  // space. The book's own id is 1, yet its verse must land in john, so that id cannot be taken for
  // the book number.
  EXPECT_EQ(bible->name, "Folkbibeln 2015");
  EXPECT_EQ(bible->lang, "sv");
  EXPECT_EQ(bible->copyright, "Förlaget");
  EXPECT_THAT(bible->verses, ElementsAre(StoredVerse{"john", 3, 16, "Ty så älskade Gud världen"}));

  const auto module = apply_import_options(*bible, BibleImportOptions{});
  // The id is made from the name: Folkbibeln 2015 gives folkbibeln-2015.
  EXPECT_EQ(module.id, "folkbibeln-2015");
  EXPECT_FALSE(module.certified);
  EXPECT_EQ(module.permissions, std::nullopt);

  // The length is given because the text contains a zero byte: 15 characters, the zero, then four
  // more. Without it the string would end at the zero and lose the last five bytes.
  EXPECT_EQ(import_via_file(std::string("SQLite format 3\0rest", 20), "bibel.sqlite").error(),
            message("filen är inte en Zintra-bibel (saknar book/verse) — hoppar över webb-biblar och list-databaser"));
}

TEST(ImportBibleFile, SizeLimitIsCheckedBeforeReading) {
  // The archive marks make the size check the only work done on these bytes.
  std::string bytes(157'286'401, '\0');
  bytes.replace(0, 4, "PK\x05\x06");
  // The limit is 150 * 1024 * 1024 = 157,286,400 bytes and is itself allowed: a file of that size
  // gets as far as failing to open. The whole string, one byte longer, gives the size error.
  EXPECT_EQ(import_bible_file(std::string_view(bytes).substr(0, 157'286'400), "x.zip").error(),
            message("zip-filen går inte att öppna"));
  EXPECT_EQ(import_bible_file(bytes, "x.zip").error(), message("filen är för stor (mer än 150 MB)"));
}

// A file that is no archive is held whole like one entry, so it has an entry's budget; the
// archive around entries keeps the file's own limit.
TEST(ImportBibleFile, APlainFileHasTheBudgetOfAnEntry) {
  // The bible is followed by spaces up to exactly kLargestBibleEntry, which XML allows after the
  // root element. That size is accepted, and the one space added afterwards passes the limit.
  std::string plain(kLargestBibleEntry, ' ');
  plain.replace(0, kZefania.size(), kZefania);
  EXPECT_TRUE(import_bible_file(plain, "bibel.xml"));
  plain.push_back(' ');
  EXPECT_EQ(import_bible_file(plain, "bibel.xml").error(), message("filen är för stor (mer än 20 MB)"));
}

// A bible's own name and copyright are shown on every page: what hides or turns text goes.
TEST(ImportBibleFile, NamesLoseWhatHidesOrTurnsText) {
  std::string zefania = kZefania;
  // 10 is the length of the bare root tag, so the whole tag is swapped for one with a name and a
  // rights element after it. U+202E and U+2067 change the direction of text; they go, while the
  // space after each stays and keeps the words apart.
  zefania.replace(zefania.find("<XMLBIBLE>"), 10,
                  "<XMLBIBLE biblename=\"Gamla\u202E bibeln\"><INFORMATION><rights>Fri\u2067 text</rights>"
                  "</INFORMATION>");
  const auto imported = import_bible_file(zefania, "bibel.xml");
  ASSERT_TRUE(imported) << format_bible_error(imported.error());
  EXPECT_EQ(imported->name, "Gamla bibeln");
  EXPECT_EQ(imported->copyright, "Fri text");
  // A name of ten thousand combining marks on one letter keeps the handful a letter may carry
  // (kMostMarksPerLetter); a copyright of as many letters is cut to its length in characters.
  std::string marks;
  for (int i = 0; i < 10'000; ++i) marks += "\u0301";
  std::string heavy = kZefania;
  heavy.replace(heavy.find("<XMLBIBLE>"), 10,
                "<XMLBIBLE biblename=\"A" + marks + "\"><INFORMATION><rights>" + std::string(10'000, 'r') +
                    "</rights></INFORMATION>");
  const auto cut = import_bible_file(heavy, "bibel.xml");
  ASSERT_TRUE(cut) << format_bible_error(cut.error());
  // U+0301 takes two bytes in UTF-8, so the number of marks kept is multiplied by that length to
  // give a cut in bytes that falls between two marks.
  EXPECT_EQ(cut->name, "A" + marks.substr(0, kMostMarksPerLetter * std::string_view("\u0301").size()));
  ASSERT_TRUE(cut->copyright);
  EXPECT_EQ(count_scalars(*cut->copyright), kLongestBibleCopyright);
}

// A file on disk (an upload the server kept there) is read as the bytes would be: an archive
// entry by entry from the file, any other file only within the budget, before reading it.
TEST(ImportBibleFileAt, ReadsArchivesFromTheFileAndPlainFilesWithinTheBudget) {
  zx::testing::TempDataDir dir;
  const auto zip = dir.write("bibel.zip", make_zip({{"a/bibel.xml", kZefania, true}}));
  const auto plain = dir.write("bibel.xml", kZefania);
  // The entry's name alone makes this a database archive: its content is a short text, not a
  // database that could be opened.
  const auto database_zip = dir.write("zintra.zip", make_zip({{"bibles/a.sqlite", "SQLite format 3", true}}));
  const auto empty = dir.write("tom.xml", "");
  const auto large = dir.write("stor.xml", "");
  // Stretches the empty file to one byte over the budget, so the test need not build that much
  // content in memory.
  std::filesystem::resize_file(large, kLargestBibleEntry + 1);

  // The archive and the plain file must each give the same bible from their path as from their
  // bytes. Both calls get the same name, bibel, so a name taken from it cannot differ.
  for (const auto& file : {zip, plain}) {
    SCOPED_TRACE(file.filename().string());
    auto from_file = import_bible_file_at(file, "bibel");
    ASSERT_TRUE(from_file) << format_bible_error(from_file.error());
    auto from_bytes = import_bible_file(zx::testing::TempDataDir::read(file), "bibel");
    ASSERT_TRUE(from_bytes);
    EXPECT_EQ(from_file->verses, from_bytes->verses);
    EXPECT_EQ(from_file->name, from_bytes->name);
  }
  EXPECT_EQ(import_bible_file_at(empty, "tom").error(), message("filen är tom"));
  EXPECT_EQ(import_bible_file_at(large, "stor").error(), message("filen är för stor (mer än 20 MB)"));
  EXPECT_TRUE(zip_file_contains_database(database_zip));
  EXPECT_FALSE(zip_file_contains_database(zip));
  EXPECT_FALSE(zip_file_contains_database(plain));
}

TEST(DecodeBibleText, ByteOrderMarksAndWindows1252) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string text;
    bool warning;
  };
  // In the Windows-1252 case 0x80 becomes the euro sign, while 0x81, which has no character there,
  // becomes U+0081, two bytes in UTF-8. In the big-endian case D8 00 is half of a surrogate pair
  // and turns into U+FFFD, and the ninth byte, half a unit, is dropped. The UTF-16 strings carry
  // their lengths because they contain zero bytes. Some literals are split after a hex escape,
  // which would otherwise swallow a following F as one more digit.
  const Case cases[] = {
      {"UTF-8", "Första", "Första", false},
      {"UTF-8 with a mark", "\xEF\xBB\xBF" "Första", "Första", false},
      {"Windows-1252", "F\xF6rsta Mosebok \x80\x81", "Första Mosebok €\xC2\x81", true},
      {"UTF-16 little-endian", std::string("\xFF\xFE" "F\0\xF6\0r\0", 8), "För", false},
      {"UTF-16 big-endian, odd byte, lone surrogate", std::string("\xFE\xFF\0F\xD8\0\0r\0", 9), "F\xEF\xBF\xBDr",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto decoded = decode_bible_text(c.bytes);
    EXPECT_EQ(decoded.text, c.text);
    if (c.warning) {
      EXPECT_EQ(decoded.warning, "Filen var inte UTF-8 — tolkades som Windows-teckenuppsättning, kontrollera å, ä och ö");
    } else {
      EXPECT_EQ(decoded.warning, std::nullopt);
    }
  }
}

TEST(ImportBibleFile, DecodingWarningComesFirst) {
  // The byte F6 makes the file Windows-1252 and verse 0 is passed over, so two warnings arise; the
  // one on decoding has to stand before the one on verses.
  const auto bible = imported("1;1;1;F\xF6rsta Mosebok\n1;1;0;noll\n", "bibel.csv");
  EXPECT_THAT(positions(bible), ElementsAre("gen 1:1 Första Mosebok"));
  EXPECT_THAT(bible.warnings,
              ElementsAre("Filen var inte UTF-8 — tolkades som Windows-teckenuppsättning, kontrollera å, ä och ö",
                          "1 vers(er) hoppades över (saknade nummer eller text): 1 Mos 1:0"));
  // UTF-16 with its mark imports without a warning.
  std::string utf16 = "\xFF\xFE";
  // A zero after each byte makes little-endian UTF-16 only because kZefania is plain ASCII. The
  // text still declares utf-8, so the mark has to outweigh that declaration.
  for (const char c : kZefania) {
    utf16 += c;
    utf16 += '\0';
  }
  const auto from_utf16 = imported(utf16);
  EXPECT_THAT(positions(from_utf16), ElementsAre("gen 1:1 I begynnelsen skapade Gud himmel och jord."));
  EXPECT_THAT(from_utf16.warnings, IsEmpty());
}

// --- tidying ---

// Handed-over bytes are decoded and read inside themselves (or freed once converted); the
// result is the same as when the caller keeps them.
TEST(ImportBibleFile, BytesHandedOverReadAsKeptOnes) {
  const std::string latin1 =
      "<XMLBIBLE biblename='F\xF6rsta'><BIBLEBOOK bnumber='1'><CHAPTER cnumber='1'>"
      "<VERS vnumber='1'>I b\xF6rjan<![CDATA[ & ]]>slut</VERS></CHAPTER></BIBLEBOOK></XMLBIBLE>";
  std::string utf16 = "\xFF\xFE";
  // The letter F6 has the same number in Windows-1252 and in Unicode, so a zero byte after it is
  // correct UTF-16 too. Bytes such as 0x80, whose numbers differ, could not be converted this way.
  for (const char c : latin1) utf16 += std::string{c, '\0'};
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"UTF-8", kZefania},
      {"UTF-8 with a mark", "\xEF\xBB\xBF" + kZefania},
      {"Windows-1252", latin1},
      {"UTF-16", utf16},
      {"external DTD cut out",
       "<?xml version='1.0'?><!DOCTYPE XMLBIBLE SYSTEM 'zef.dtd'>" + kZefania.substr(kZefania.find("<XMLBIBLE"))},
      {"not well-formed", "<XMLBIBLE>\n<BIBLEBOOK bnumber='1'>\n</XMLBIBLE>"},
      {"CSV", "1;1;1;I begynnelsen\n"},
      {"zip", make_zip({{"a.xml", kZefania, true}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The string_view leaves the bytes with the caller, while the std::string below is a temporary
    // the import may use up. It is a copy, so c.bytes stays whole.
    const auto kept = import_bible_file(std::string_view(c.bytes), "prov.xml");
    const auto handed = import_bible_file(std::string(c.bytes), "prov.xml");
    ASSERT_EQ(handed.has_value(), kept.has_value());
    if (!kept) {
      EXPECT_EQ(handed.error(), kept.error());
      continue;
    }
    EXPECT_EQ(handed->verses, kept->verses);
    EXPECT_EQ(handed->name, kept->name);
    EXPECT_EQ(handed->warnings, kept->warnings);
    EXPECT_EQ(handed->format, kept->format);
  }
  // Two equal results could both be wrong, so the UTF-16 case is also checked against its expected
  // text: the ö decoded, and the ampersand of the CDATA section kept between its spaces.
  const auto utf16_bible = import_bible_file(std::string(utf16), "prov.xml");
  ASSERT_TRUE(utf16_bible.has_value());
  EXPECT_THAT(positions(*utf16_bible), ElementsAre("gen 1:1 I början & slut"));
  EXPECT_EQ(utf16_bible->name, "Första");
}

TEST(ImportBibleFile, TidiesNameLanguageCopyrightAndAbbreviation) {
  // Runs of white space, a line break among them, shrink to one space, and the ends are trimmed.
  const auto bible = imported(
      "<osis><osisText osisIDWork='  KJV  ' xml:lang='Svenska'><header><work><title>  Svenska \n 1917 </title>"
      "<rights> ©  Rätt </rights></work></header><verse osisID='Gen.1.1'>a</verse></osisText></osis>");
  EXPECT_EQ(bible.name, "Svenska 1917");
  EXPECT_EQ(bible.lang, "sv");
  EXPECT_EQ(bible.copyright, "© Rätt");
  EXPECT_EQ(bible.abbreviation, "KJV");

  // There is no title here, the abbreviation is blank and tyska is no known language. The name
  // falls back to the file name without its Windows folders and ending, and the other two become
  // absent rather than blank or unknown text.
  const auto unnamed = imported(
      "<osis><osisText osisIDWork='   ' xml:lang='tyska'><verse osisID='Gen.1.1'>a</verse></osisText></osis>",
      "C:\\Biblar\\svenska_folkbibeln-2015.xml");
  EXPECT_EQ(unnamed.name, "svenska folkbibeln 2015");
  EXPECT_EQ(unnamed.lang, std::nullopt);
  EXPECT_EQ(unnamed.abbreviation, std::nullopt);
}

TEST(BibleNameFromFileName, CutsShortEndingsAndSpacesSeparators) {
  struct Case {
    std::string_view file_name;
    std::string_view name;
  };
  // An ending of six letters is cut (osisxm) and one of seven stays (zefania). A name that is
  // nothing but an ending is kept whole, while one of separators alone has nothing left and gets
  // the default name, as an empty one does.
  const Case cases[] = {
      {"C:\\Biblar\\svenska_folkbibeln-2015.xml", "svenska folkbibeln 2015"},
      {"Svenska 1917.xml", "Svenska 1917"},
      {"bibel.zefania", "bibel.zefania"},
      {"bibel.osisxm", "bibel"},
      {".xml", ".xml"},
      {"___.csv", "Importerad bibel"},
      {"", "Importerad bibel"},
      {"mapp/under/  Min   bibel .csv", "Min bibel"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file_name);
    EXPECT_EQ(bible_name_from_file_name(c.file_name), c.name);
  }
}

// --- zip archives ---

TEST(ImportBibleFile, ArchivesImportTheFirstGoodEntry) {
  struct Case {
    std::string name;
    std::vector<ZipEntry> entries;
    BibleImportFormat format;
  };
  // In the first case an entry of unknown format must not end the search. In the second, the
  // entries to pass over hold x or nothing, so the last one has to supply the verses. In the
  // third, the verse file comes before the book file that explains its numbers.
  const Case cases[] = {
      {"unknown first, XML second", {{"readme.txt", "Läs mig"}, {"a\\b.xml", kZefania, true}}, BibleImportFormat::Zefania},
      {"folders, hidden files and Mac resources passed over",
       {{"bibel/", ""}, {"__MACOSX/bibel.xml", "x"}, {"bibel/._bibel.xml", "x"}, {"x\\.DS_Store", "x"},
        {"tom.xml", ""}, {"bibel/bibel.xml", kZefania}},
       BibleImportFormat::Zefania},
      {"pair in folders, any order", {{"export/verser.TXT", kVerseFile}, {"export/bocker.csv", kCsvBookFile}},
       BibleImportFormat::ZintraCsv},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bible = imported(make_zip(c.entries), "arkiv/Min bibel.zip");
    EXPECT_EQ(bible.format, c.format);
    // The name comes from the archive, without its folder and ending, not from the entry that was
    // read, such as b.xml.
    EXPECT_EQ(bible.name, "Min bibel");
    ASSERT_FALSE(bible.verses.empty());
    EXPECT_EQ(bible.verses.front().book, "gen");
  }
}

TEST(ImportBibleFile, ArchiveRefusals) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string text;
  };
  // Folder entries hold nothing to import but still count towards the limit, so 501 of them are
  // refused for their number and not as an empty archive.
  std::vector<ZipEntry> many;
  for (int i = 0; i < 501; ++i) many.push_back({"mapp" + std::to_string(i) + "/", ""});
  // Leaves out the last two folders: 499 folders and the bible make exactly 500 entries, which is
  // allowed.
  std::vector<ZipEntry> enough(many.begin(), many.end() - 2);
  enough.push_back({"bibel.xml", kZefania});
  const std::string lone_book_hint =
      "Det här ser ut som Zintra:s bokfil. Lägg bokfilen och versfilen tillsammans i en zip-fil och välj den i "
      "stället.";
  // A bad path refuses the whole archive even when a good entry comes first, so an early success
  // must not hide it. When no entry imports, the error of the last one is given, which is why a
  // book file and a note give different texts in the two orders. The declared 125,829,121 bytes is
  // one more than 120 MiB.
  const Case cases[] = {
      {"not an archive", std::string("PK\x03\x04", 4) + "trasig", "zip-filen går inte att öppna"},
      {"501 entries", make_zip(many), "zip-filen innehåller för många filer"},
      {"only passed-over entries",
       make_zip({{"__MACOSX/a.xml", "x"}, {"._bibel.xml", "x"}, {".DS_Store", "x"}, {"mapp/", ""}}),
       "zip-filen är tom"},
      {"only an empty file", make_zip({{"bibel.xml", ""}}), "zip-filen är tom"},
      {"no entries at all", make_zip({}), "zip-filen är tom"},
      {"parent folder after a good entry", make_zip({{"bibel.xml", kZefania}, {"a/../b.xml", kZefania}}),
       "zip-filen innehåller en ogiltig sökväg"},
      {"parent folder with backslashes", make_zip({{"a\\..\\b.xml", kZefania}}), "zip-filen innehåller en ogiltig sökväg"},
      {"absolute path", make_zip({{"/b.xml", kZefania}}), "zip-filen innehåller en ogiltig sökväg"},
      {"declared too large", make_zip({{"b.xml", "x", false, 125'829'121}}),
       "zip-filen blir för stor när den packas upp"},
      {"pair without its verse file: the last entry's failure", make_zip({{"notes.txt", "hej"}, {"books.csv", kCsvBookFile}}),
       lone_book_hint},
      {"last entry's failure", make_zip({{"books.csv", kCsvBookFile}, {"notes.txt", "hej"}}),
       "okänt filformat — stödda format är Zefania, OSIS, OpenSong, USFX, CSV och zip"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = import_via_file(c.bytes, "bibel.zip");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), message(c.text));
  }
  EXPECT_EQ(imported(make_zip(enough)).format, BibleImportFormat::Zefania);  // 500 entries are read
}

TEST(ImportBibleFile, ArchiveEntryLargerThanItsDeclaredSizeIsStopped) {
  // Inflating more than an entry may hold is stopped at the limit, whatever the header claims.
  const std::string big(125'829'121, ' ');
  // Spaces compress to very little, so the archive is small although its entry unpacks to over 120
  // MiB. The claimed 10 bytes pass a check of declared sizes, so the stop has to come while
  // unpacking.
  const auto result = import_bible_file(make_zip({{"b.csv", big, true, 10}}), "bomb.zip");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), message("zip-filen blir för stor när den packas upp"));
}

// A bible unpacks to some 20 MB at most: an archive is refused from the sizes its entries declare
// (20 MiB an entry, 64 MiB those that may be read), before anything is inflated, and an entry is
// never inflated past the size it declares. Entries whose first bytes start no bible file (a run
// of zeros) are passed over unread.
TEST(ImportBibleFile, ArchivesAreBoundedByTheirDeclaredSizes) {
  constexpr std::uint32_t kMiB = 1024 * 1024;
  const std::string too_large = "zip-filen blir för stor när den packas upp";
  const std::string unknown = "okänt filformat — stödda format är Zefania, OSIS, OpenSong, USFX, CSV och zip";
  // Four entries of 17 MiB are each within 20 MiB but add up to 68, over 64, so that case meets
  // the total alone. The entry declared one byte over 20 MiB really holds a tiny bible and is
  // refused for its declaration. The lying entry begins like XML, so it is unpacked, and it fails
  // on passing its declared 1000 bytes.
  const struct {
    const char* name;
    std::string bytes;
    std::optional<std::string> error;  // none: the bible is imported
  } cases[] = {
      {"two entries of 120 MiB declared", make_zip({{"a.xml", "x", true, 120 * kMiB}, {"b.xml", "x", true, 120 * kMiB}}),
       too_large},
      {"an entry over 20 MiB declared", make_zip({{"a.xml", kZefania, true, 20 * kMiB + 1}}), too_large},
      {"four entries of 17 MiB declared", make_zip({{"a.xml", "x", true, 17 * kMiB}, {"b.xml", "x", true, 17 * kMiB},
                                                    {"c.xml", "x", true, 17 * kMiB}, {"d.xml", "x", true, 17 * kMiB}}),
       too_large},
      {"passed-over entries do not count",
       make_zip({{"__MACOSX/a.xml", "x", true, 120 * kMiB}, {".a.xml", "x", true, 120 * kMiB}, {"b.xml", kZefania, true}}),
       std::nullopt},
      {"an XML entry lying about its size", make_zip({{"a.xml", "<" + std::string(4 * kMiB, ' '), true, 1000}}), too_large},
      {"zeros are passed over unread", make_zip({{"a.bin", std::string(8 * kMiB, '\0'), true}}), unknown},
      {"zeros before the bible", make_zip({{"a.bin", std::string(8 * kMiB, '\0'), true}, {"b.xml", kZefania, true}}),
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = import_bible_file(c.bytes, "bibel.zip");
    if (c.error) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), message(*c.error));
    } else {
      ASSERT_TRUE(result) << format_bible_error(result.error());
      EXPECT_EQ(result->format, BibleImportFormat::Zefania);
    }
  }
}

TEST(ImportBibleFile, EveryCutOfAGoodFileEndsWithAResultOrAnError) {
  const std::string files[] = {
      kZefania,
      make_zip({{"books.csv", kCsvBookFile}, {"verses.csv", kVerseFile, true}, {"b.xml", kZefania, true}}),
      "<osis><osisText><p><verse sID='Gen.1.1' osisID='Gen.1.1'/>a<verse eID='Gen.1.1'/></p></osisText></osis>",
      "<usfx><book id='GEN'><c id='1'/><v id='1'/>a<f>b</f></book></usfx>",
  };
  for (const auto& file : files) {
    // Runs from the empty prefix to the whole file. Getting through without a crash is the main
    // check; a cut file may still import, but then it has to hold verses.
    for (std::size_t length = 0; length <= file.size(); ++length) {
      const auto result = import_bible_file(std::string_view(file).substr(0, length), "x");
      if (result) {
        EXPECT_FALSE(result->verses.empty());
      }
    }
  }
}

TEST(ZipContainsDatabase, LooksAtEntryNames) {
  // The ending decides, in upper or lower case and inside folders; the content, here x or nothing,
  // plays no part. b.db.txt does not count, since .db is not its last ending.
  EXPECT_TRUE(zip_contains_database(make_zip({{"a.xml", "x"}, {"data/Bibel.SQLITE", "x"}})));
  EXPECT_TRUE(zip_contains_database(make_zip({{"x.db", ""}})));
  EXPECT_TRUE(zip_contains_database(make_zip({{"mapp/data.SQLite3", ""}})));
  EXPECT_FALSE(zip_contains_database(make_zip({{"a.xml", "x"}, {"b.db.txt", "x"}})));
  // Bytes that cannot be opened as an archive give false rather than an error, even with x.db in
  // them and the archive mark in front.
  EXPECT_FALSE(zip_contains_database("x.db"));
  EXPECT_FALSE(zip_contains_database(std::string("PK\x03\x04", 4) + "x.db"));
}

// --- options and report ---

ImportedBible sample_bible() {
  // Four verses in three books, two of them among the usual 66: the counts expected of the report
  // rest on these numbers. The verses name the extra book by its id, and extra_books ties that id
  // to Tobit.
  ImportedBible bible;
  bible.name = "Svenska 1917";
  bible.format = BibleImportFormat::Osis;
  bible.lang = "sv";
  bible.abbreviation = "SV17";
  bible.copyright = "Fri";
  bible.verses = {{"gen", 1, 1, "a"}, {"gen", 1, 2, "b"}, {"exod", 1, 1, "c"}, {"x-tobit", 1, 1, "d"}};
  bible.extra_books = {{"x-tobit", "Tobit"}};
  bible.warnings = {"1 bok/böcker utanför de 66 vanliga importerades under eget namn: Tobit"};
  return bible;
}

TEST(ApplyImportOptions, UsersChoicesOverTheFile) {
  struct Case {
    std::string name;
    BibleImportOptions options;
    std::string module_name;
    std::optional<std::string> lang;
    std::optional<std::string> copyright;
  };
  const Case cases[] = {
      {"nothing chosen", {}, "Svenska 1917", "sv", "Fri"},
      {"name trimmed", {" Folkbibeln ", std::nullopt, std::nullopt, std::nullopt}, "Folkbibeln", "sv", "Fri"},
      {"blank name", {"  ", std::nullopt, std::nullopt, std::nullopt}, "Svenska 1917", "sv", "Fri"},
      {"blank copyright removes it", {std::nullopt, std::nullopt, "  ", std::nullopt}, "Svenska 1917", "sv", std::nullopt},
      {"copyright trimmed", {std::nullopt, std::nullopt, " © Bibelsällskapet ", std::nullopt}, "Svenska 1917", "sv",
       "© Bibelsällskapet"},
      {"unknown language keeps the file's", {std::nullopt, "tyska", std::nullopt, std::nullopt}, "Svenska 1917", "sv",
       "Fri"},
      {"language name", {std::nullopt, "English", std::nullopt, std::nullopt}, "Svenska 1917", "en", "Fri"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const BibleModule module = apply_import_options(sample_bible(), c.options);
    EXPECT_EQ(module.name, c.module_name);
    EXPECT_EQ(module.lang, c.lang);
    EXPECT_EQ(module.copyright, c.copyright);
  }
  BibleImportOptions options;
  options.show_copyright = false;
  const BibleModule module = apply_import_options(sample_bible(), options);
  EXPECT_EQ(module.id, "svenska-1917");
  EXPECT_EQ(module.abbreviation, "SV17");
  EXPECT_EQ(module.show_copyright, false);
  EXPECT_EQ(module.source_format, "osis");
  EXPECT_EQ(module.verses, sample_bible().verses);
  EXPECT_EQ(module.extra_books, sample_bible().extra_books);
  EXPECT_EQ(module.permissions, std::nullopt);
  EXPECT_FALSE(module.certified);
  EXPECT_EQ(module.certified_at, std::nullopt);
}

TEST(DescribeImport, CountsBooksAndNamesWhatItFound) {
  BibleImportReport expected;
  expected.format = "osis";
  expected.format_label = "OSIS XML";
  expected.name = "Svenska 1917";
  expected.abbreviation = "SV17";
  expected.language = "sv";
  expected.books = 3;
  expected.canonical_books = 2;
  expected.verses = 4;
  expected.copyright = "Fri";
  // The report lists extra books by name, so x-tobit appears as Tobit.
  expected.extra_books = {"Tobit"};
  expected.warnings = {"1 bok/böcker utanför de 66 vanliga importerades under eget namn: Tobit"};
  EXPECT_EQ(describe_import(sample_bible()), expected);

  // The format is left as the struct starts out, which the report shows as csv. Without verses the
  // counts are zero, and absent labels stay absent.
  ImportedBible bare;
  bare.name = "Bibel";
  BibleImportReport nothing;
  nothing.format = "csv";
  nothing.format_label = "CSV";
  nothing.name = "Bibel";
  EXPECT_EQ(describe_import(bare), nothing);
}

}  // namespace
}  // namespace zx::bibles
