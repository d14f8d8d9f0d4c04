/*
 * Checks the zip layer by round trips, damaged input and an outside reader. Archives come from the
 * fixture helpers or a ZipWriter, are opened again from memory or from a file, and read_all drains
 * an entry so its contents can be compared. Info-ZIP's zipinfo and unzip, started through run,
 * judge the written format independently of libzip, so the shell must find both. The limit tests
 * instead use flooded or forged end records, which are judged before the archive is opened.
 */
#include "core/zip.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>

#include "core/testing/temp_data_dir.h"
#include "core/testing/zip_fixtures.h"

namespace zx {
namespace {

using testing::make_zip;

// Drains an entry in pieces of at most 1000 bytes, so larger entries also exercise repeated reads.
// A failed read throws, because ASSERT macros work only in functions returning void; gtest reports
// the exception as a failure of the running test.
std::string read_all(ZipEntry& entry) {
  std::string out;
  char buf[1000];
  for (;;) {
    auto n = entry.read(buf, sizeof buf);
    if (!n) throw std::runtime_error(display_text(n.error()));
    if (*n == 0) return out;
    out.append(buf, *n);
  }
}

// Gives the command's standard output. A pipe that cannot be opened gives an empty string, which
// then fails the callers' searches for expected text.
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  ::pclose(pipe);
  return out;
}

TEST(ZipArchive, EntriesReadBackInOrder) {
  std::string big(300000, 'x');
  // Kept in a local because the reader needs these bytes as long as it lives. The entries cover a
  // short text, a name with a folder, a space and a non-ASCII letter, and an empty file.
  std::string zip = make_zip({{"a.txt", "alfa"}, {"mapp/b ä.bin", big}, {"tom", ""}});
  auto reader = ZipReader::open(zip);
  ASSERT_TRUE(reader);
  ASSERT_EQ(reader->entry_count(), 3u);
  const std::pair<std::string, std::string> expected[] = {
      {"a.txt", "alfa"}, {"mapp/b ä.bin", big}, {"tom", ""}};
  for (std::uint64_t i = 0; i < 3; ++i) {
    // Scoped to the loop body, so the entry is dropped before the next one is opened, as the
    // reader requires.
    auto entry = reader->open_entry(i);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->name(), expected[i].first);
    EXPECT_EQ(reader->entry_name(i).value_or(""), expected[i].first);
    EXPECT_EQ(read_all(*entry), expected[i].second);
  }
  // Index 3 is one past the last of the three entries.
  EXPECT_FALSE(reader->entry_name(3));
}

TEST(ZipArchive, RefusesWhatIsNoArchive) {
  // None of these holds an end record, so the directory check lets them pass and the refusal comes
  // from the opening itself. The last starts with a local file header's signature, which alone
  // must not be enough.
  for (std::string bytes : {std::string(), std::string("PK"), std::string("PK\x03\x04skräp")}) {
    SCOPED_TRACE(bytes);
    auto reader = ZipReader::open(bytes);
    ASSERT_FALSE(reader);
    EXPECT_EQ(reader.error().kind, ZipError::Kind::Zip);
    EXPECT_EQ(reader.error().cause, "filen är inget zip-arkiv");
  }
}

// Every code this libzip knows has a Swedish text of its own, never libzip's English one; a code
// from a later libzip is named by its number.
TEST(ZipArchive, EveryLibzipCodeIsToldInSwedish) {
  std::set<std::string> seen;
  // Starts after ZIP_ER_OK, which is no failure.
  for (int code = ZIP_ER_MULTIDISK; code <= ZIP_ER_CANCELLED; ++code) {
    SCOPED_TRACE(code);
    const auto text = zip_reason_text(code);
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    const std::string english = zip_error_strerror(&error);
    zip_error_fini(&error);
    // Searching for our text inside the English one also catches an empty text, since an empty
    // string is found at position 0.
    EXPECT_EQ(english.find(text), std::string::npos) << english;
    // "fel N" is the fallback for unknown codes; finding it here means a known code has no text of
    // its own.
    EXPECT_EQ(text.find("fel " + std::to_string(code)), std::string::npos) << text;
    // This code may share its text with another, so it is left out of the uniqueness check only.
    if (code != ZIP_ER_WRONGPASSWD) {
      EXPECT_TRUE(seen.insert(text).second) << text;
    }
  }
  EXPECT_EQ(zip_reason_text(ZIP_ER_CANCELLED + 100),
            "zip-arkivet kunde inte läsas (fel " + std::to_string(ZIP_ER_CANCELLED + 100) + ")");
}

TEST(ZipArchive, DamagedChecksumFailsTheReadWithIo) {
  std::string zip = make_zip({{"bild.jpg", std::string(5000, 'b')}});
  testing::patch_field(zip, "bild.jpg", zx::testing::Field::Crc, 0x12345678);
  auto reader = ZipReader::open(zip);
  ASSERT_TRUE(reader);
  auto entry = reader->open_entry(0);
  ASSERT_TRUE(entry);
  char buf[8192];
  // Starts at 1 so that the loop is entered. The checksum can be judged only once all the data has
  // passed, so a first read may well deliver the 5000 bytes and a later one fail.
  Result<std::size_t, ZipError> n = std::size_t{1};
  while (n && *n > 0) n = entry->read(buf, sizeof buf);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().kind, ZipError::Kind::Io);
  EXPECT_EQ(n.error().cause, "en fil i zip-arkivet är skadad (fel kontrollsumma)");
}

// Info-ZIP's own reading of what we write: fixed date, mode 0644, deflate, no extra fields.
TEST(ZipArchive, WrittenEntriesCarryFixedDateModeAndNoExtraFields) {
  zx::testing::TempDataDir dir;
  auto file = dir.write("a.zip", make_zip({{"gudstjanst.json", "{}"},
                                           {"LASMIG.txt", std::string(2000, 'l')},
                                           {"media/001-bild.jpg", std::string(100, '\x01')}}));
  std::string listing = run("zipinfo -l '" + file.string() + "'");
  const char* names[] = {"gudstjanst.json", "LASMIG.txt", "media/001-bild.jpg"};
  std::size_t previous = 0;
  for (const char* name : names) {
    SCOPED_TRACE(name);
    // One search ties method, date and name together: "defN" is zipinfo's mark for deflate at
    // normal level.
    std::size_t at = listing.find(std::string("defN 80-Jan-01 00:00 ") + name + "\n");
    ASSERT_NE(at, std::string::npos) << listing;
    EXPECT_GT(at, previous);  // in the order written
    previous = at;
    // Steps back to the start of the entry's line, where the mode stands; on the first line rfind
    // gives npos, and adding 1 wraps to 0.
    std::size_t line = listing.rfind('\n', at) + 1;
    EXPECT_EQ(listing.compare(line, 20, "-rw-r--r--  6.3 unx "), 0) << listing;
  }

  auto count = [](const std::string& text, std::string_view what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  std::string verbose = run("zipinfo -v '" + file.string() + "'");
  // The spacing is zipinfo's own column layout and must match exactly. Three hits mean one for
  // each entry.
  EXPECT_EQ(count(verbose, "length of extra field:                          0 bytes"), 3u) << verbose;
  EXPECT_EQ(count(verbose, "Unix file attributes (100644 octal):"), 3u);
  EXPECT_EQ(count(verbose, "file last modified on (DOS date/time):          1980 Jan 1 00:00:00"), 3u);
  EXPECT_EQ(count(verbose, "compression sub-type (deflation):               normal"), 3u);
  EXPECT_EQ(count(verbose, "length of file comment:                         0 characters"), 3u);
  EXPECT_NE(verbose.find("There is no zipfile comment."), std::string::npos);
  // No folder entries: exactly the three files.
  EXPECT_NE(listing.find("3 files,"), std::string::npos) << listing;
  EXPECT_NE(run("unzip -tq '" + file.string() + "'").find("No errors detected"), std::string::npos);
}

TEST(ZipArchive, WritesIntoAFileFromFiles) {
  zx::testing::TempDataDir dir;
  auto source = dir.write("film.mp4", std::string(70000, 'f'));
  auto writer = ZipWriter::create_file(dir / "ut.zip");
  ASSERT_TRUE(writer);
  // An empty entry comes first, so the file's entry has index 1 below.
  ASSERT_TRUE(writer->add("media/film.mp4", ""));
  ASSERT_TRUE(writer->add_file("media/film2.mp4", source));
  ASSERT_TRUE(writer->finish());
  auto reader = ZipReader::open_file(dir / "ut.zip");
  ASSERT_TRUE(reader);
  auto entry = reader->open_entry(1);
  ASSERT_TRUE(entry);
  EXPECT_EQ(read_all(*entry), std::string(70000, 'f'));
}

TEST(ZipArchive, MissingSourceFileFailsTheFinishWithIoAndLeavesNoFile) {
  zx::testing::TempDataDir dir;
  auto writer = ZipWriter::create_file(dir / "ut.zip");
  ASSERT_TRUE(writer);
  auto added = writer->add_file("x", dir / "saknas.mp4");
  // A missing source may be noticed when it is added or not until the archive is finished; either
  // is accepted as long as the kind is Io.
  if (added) {
    auto finished = writer->finish();
    ASSERT_FALSE(finished);
    EXPECT_EQ(finished.error().kind, ZipError::Kind::Io);
  } else {
    EXPECT_EQ(added.error().kind, ZipError::Kind::Io);
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "ut.zip"));
}

// Writes the bytes over whatever the file held, so the cases below can reuse one name.
std::string written_zip_file(const std::filesystem::path& file, const std::string& bytes) {
  FILE* out = std::fopen(file.c_str(), "wb");
  if (out == nullptr) throw std::runtime_error("cannot write " + file.string());
  std::fwrite(bytes.data(), 1, bytes.size(), out);
  std::fclose(out);
  return file.string();
}

// The entry count comes from the end records, before libzip reads the central directory: an
// archive over the limit is refused from its bytes and from its file alike, one at the limit opens.
TEST(ZipArchive, EntryCountIsCheckedFromTheEndRecordBeforeOpening) {
  zx::testing::TempDataDir dir;
  struct Case {
    std::size_t entries;
    std::uint64_t most;
    bool refused;
  };
  // The limit is inclusive: 500 of 500 opens, 501 is refused. 70'000 exceeds 65'535, the most a
  // 16-bit count can hold.
  const Case cases[] = {
      {500, 500, false},
      {501, 500, true},
      {70'000, 100'000, false},  // the count lives in the zip64 end record
      {70'000, 69'999, true},
      {kMostZipEntries + 1, kMostZipEntries, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entries);
    const std::string zip = zx::testing::make_flood_zip(c.entries);
    EXPECT_EQ(read_zip_directory_figures(zip).entries, c.entries);
    const auto file = written_zip_file(dir.path() / "flood.zip", zip);
    auto from_bytes = ZipReader::open(zip, c.most);
    auto from_file = ZipReader::open_file(file, c.most);
    // Must stop the test on a mismatch, since the branches below take the error or the reader for
    // granted.
    ASSERT_EQ(!from_bytes, c.refused);
    ASSERT_EQ(!from_file, c.refused);
    if (c.refused) {
      for (const auto& error : {from_bytes.error(), from_file.error()}) {
        EXPECT_TRUE(error.too_many_entries);
        EXPECT_EQ(display_text(error), "zip-filen innehåller för många filer (max " + std::to_string(c.most) + ")");
      }
    } else {
      EXPECT_EQ(from_bytes->entry_count(), c.entries);
      EXPECT_EQ(from_file->entry_count(), c.entries);
    }
  }
  // The default is the one limit of every archive the program reads.
  EXPECT_FALSE(ZipReader::open(zx::testing::make_flood_zip(kMostZipEntries + 1)));
}

// Every place a reader may take for the end record counts: one hidden in the comment of a small
// archive, and a central directory declared larger than the budget.
TEST(ZipArchive, EveryCandidateEndRecordCounts) {
  std::string zip = make_zip({{"a.txt", "alfa"}});
  std::string fake = "PK\x05\x06";
  // The fields after the signature: disk numbers, entries on this disk, entries in total,
  // directory size, directory offset and comment length, 22 bytes in all.
  zx::testing::append_le(fake, 0, 4);
  zx::testing::append_le(fake, 60'000, 2);
  zx::testing::append_le(fake, 60'000, 2);
  zx::testing::append_le(fake, 100, 4);
  zx::testing::append_le(fake, 0, 4);
  zx::testing::append_le(fake, 0, 2);
  // Works because the archive has no comment, so its last two bytes are the comment length, here
  // changed from 0 to 22. The real record still says 1 entry, yet the hidden 60'000 must win.
  zip.resize(zip.size() - 2);  // the comment's length, then the comment
  zx::testing::append_le(zip, fake.size(), 2);
  zip += fake;
  EXPECT_EQ(read_zip_directory_figures(zip).entries, 60'000u);
  EXPECT_TRUE(check_zip_directory(zip, 1000).error().too_many_entries);

  std::string wide = make_zip({{"a.txt", "alfa"}});
  // The directory size lies 12 bytes into the 22-byte end record, thus 10 from the end. The entry
  // count stays 1, so only the size can cause the refusal.
  zx::testing::write_u32(wide, wide.size() - 10, static_cast<std::uint32_t>(kLargestZipDirectory + 1));
  EXPECT_TRUE(check_zip_directory(wide).error().too_many_entries);
  // Bytes without any end record are left to the opening, which refuses them as it always has.
  EXPECT_TRUE(check_zip_directory("no archive at all"));
}

}  // namespace
}  // namespace zx
