/*
 * Reads a bible from an SQLite database into a BibleModule. Bytes in memory are checked for
 * SQLite's header and written to a new file in a temporary folder, while a file on disk is opened
 * where it lies; both end in the read_zintra_bible_db that takes a stem. It reads the metadata,
 * then a map from the database's book ids to known books, then the verses, which are resolved
 * through that map. Rows that cannot be placed are passed over, but a failing query or a value of
 * the wrong type ends the import, as does a database that yields no verse.
 */
#include "bibles/zintra_bible.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <system_error>
#include <vector>

#include "bibles/books.h"
#include "bibles/module_file.h"
#include "bibles/module_query.h"
#include "core/ascii.h"
#include "core/io_error.h"
#include "core/outside_database.h"
#include "core/paths.h"
#include "core/sqlite.h"
#include "core/temp_dir.h"
#include "core/unicode.h"
#include "core/utc_time.h"
#include "core/utf8.h"

namespace zx::bibles {

namespace {

constexpr std::string_view kNotSqlite = "filen är inte en Zintra-bibel (inte SQLite)";
constexpr std::string_view kNoTables =
    "filen är inte en Zintra-bibel (saknar book/verse) — hoppar över webb-biblar och list-databaser";
constexpr std::string_view kDefaultCopyright = "Importerad från Zintra";

BibleError sqlite_error(std::string text) { return BibleError{BibleError::Kind::Sqlite, std::move(text)}; }
BibleError io_error(const IoError& error) { return BibleError{BibleError::Kind::Io, display_text(error)}; }

// SQLite's failures as the bible import words them: a refusal of the file is a Message; a
// column of the wrong storage class is named as before.
BibleError bible_error(const SqliteError& error) {
  switch (error.kind) {
    case SqliteError::Kind::Refused:
      return bible_message(error.text);
    case SqliteError::Kind::ColumnType: {
      const auto name = [](SqliteStorageClass type) { return ascii_lower(storage_class_name(type)); };
      return sqlite_error("invalid column type " + name(error.found) + " at index " + std::to_string(error.column) +
                          ", name " + error.column_name + ", expected " + name(error.expected));
    }
    // An open failure is the database's, as SQLite's own would be.
    case SqliteError::Kind::Io:
    case SqliteError::Kind::Sqlite: break;
  }
  return sqlite_error(error.text);
}

// A failure to prepare, bind or step counts as no such table, so the caller then reports missing
// tables rather than SQLite's error. The name must match in case, and views do not count.
bool table_exists(const SqliteDatabase& db, std::string_view table) {
  auto statement = SqliteStatement::prepare(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
  if (!statement || !statement->bind(1, table)) return false;
  const auto row = statement->step();
  return row && *row;
}

Result<BibleMetadata, BibleError> read_bible_metadata(const SqliteDatabase& db) {
  BibleMetadata metadata;
  // The table is optional: without it the map is empty and the caller's fallbacks apply.
  if (!table_exists(db, "metadata")) return metadata;
  auto statement = SqliteStatement::prepare(db, "SELECT key, value FROM metadata");
  if (!statement) return fail(bible_error(statement.error()));
  while (true) {
    const auto row = statement->step();
    if (!row) return fail(bible_error(row.error()));
    if (!*row) break;
    auto key = statement->text(0);
    if (!key) return fail(bible_error(key.error()));
    auto value = statement->optional_text(1);
    if (!value) return fail(bible_error(value.error()));
    // A null or blank value is left out, so that first_metadata_value goes on to the next key
    // instead of stopping at an empty text.
    if (!*value || is_blank(**value)) continue;
    metadata.insert_or_assign(ascii_lower(*key), std::string(**value));
  }
  return metadata;
}

using BookMap = std::unordered_map<std::int64_t, const BookInfo*>;

Result<BookMap, BibleError> read_bible_books(const SqliteDatabase& db) {
  BookMap books;
  auto statement = SqliteStatement::prepare(db, "SELECT id, name, book_reference_id FROM book");
  if (!statement) return fail(bible_error(statement.error()));
  while (true) {
    const auto row = statement->step();
    if (!row) return fail(bible_error(row.error()));
    if (!*row) break;
    const auto id = statement->integer(0);
    if (!id) return fail(bible_error(id.error()));
    const auto name = statement->text(1);
    if (!name) return fail(bible_error(name.error()));
    const auto reference = statement->optional_integer(2);
    if (!reference) return fail(bible_error(reference.error()));

    const BookInfo* book = nullptr;
    // Checked before the cast to one byte, since 257 would otherwise wrap to 1 and name the wrong
    // book.
    if (*reference && **reference >= 0 && **reference <= 255) {
      book = book_by_number(static_cast<std::uint8_t>(**reference));
    }
    // The name is tried when the reference is null, out of range or a number without a book. A row
    // that matches neither way stays out of the map, and its verses are then passed over.
    if (book == nullptr) book = find_book(*name);
    if (book != nullptr) books.insert_or_assign(*id, book);
  }
  return books;
}

Result<std::vector<StoredVerse>, BibleError> read_bible_verses(const SqliteDatabase& db, const BookMap& books) {
  std::vector<StoredVerse> verses;
  // The order follows the database's own book ids, so the module's books come in that order
  // whatever their numbers in the bible.
  auto statement = SqliteStatement::prepare(db, "SELECT book_id, chapter, verse, text FROM verse ORDER BY book_id, chapter, verse");
  if (!statement) return fail(bible_error(statement.error()));
  while (true) {
    const auto row = statement->step();
    if (!row) return fail(bible_error(row.error()));
    if (!*row) break;
    const auto book_id = statement->integer(0);
    if (!book_id) return fail(bible_error(book_id.error()));
    const auto book = books.find(*book_id);
    // Tested before the other columns are read, so a wrongly typed value in a book that is not
    // mapped does not end the import.
    if (book == books.end()) continue;
    const auto chapter = statement->integer(1);
    if (!chapter) return fail(bible_error(chapter.error()));
    const auto verse = statement->integer(2);
    if (!verse) return fail(bible_error(verse.error()));
    const auto text = statement->text(3);
    if (!text) return fail(bible_error(text.error()));

    const std::string_view trimmed = trim_white_space(*text);
    // The limits come before the casts to 16 bits: chapter 65536 would otherwise be stored as 0.
    // Zero itself is accepted for both numbers.
    if (trimmed.empty() || *chapter < 0 || *chapter > 65535 || *verse < 0 || *verse > 65535) continue;
    verses.push_back(StoredVerse{std::string(book->second->id), static_cast<std::uint16_t>(*chapter),
                                 static_cast<std::uint16_t>(*verse), std::string(trimmed)});
  }
  return verses;
}

// The stem of the database's file name when it is text: "Folkbibeln_2015" of "Folkbibeln_2015.db".
std::optional<std::string> file_stem_text(const std::filesystem::path& file) {
  std::string stem = file.stem().string();
  if (stem.empty() || !is_valid_utf8(stem)) return std::nullopt;
  return stem;
}

// Whether slugify keeps anything of the text rather than falling back to "bibel": with a digit
// behind it, a text that keeps nothing slugs to that digit alone.
bool has_slug(std::string_view text) { return slugify(std::string(text) + "-0") != "0"; }

// The private folder of one import: a name that tells where it came from, then a random part.
Result<TempDir, BibleError> make_temp_folder(const std::filesystem::path& parent) {
  // An existing parent is no error, and missing levels above it are made as well.
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  if (ec) return fail(io_error(IoError{ec}));
  auto folder = make_temp_dir_in(parent, "zintra-bible-bytes");
  if (!folder) return fail(io_error(folder.error()));
  return TempDir(std::move(*folder));
}

Result<void, BibleError> write_new_file(const std::filesystem::path& file, std::string_view bytes) {
  // O_EXCL makes the call fail rather than overwrite a file of that name, O_NOFOLLOW refuses a
  // symbolic link in its place, and 0600 leaves the file to its owner.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(io_error(last_io_error()));
  std::size_t written = 0;
  // write may take fewer bytes than asked: if it takes 4 of 10, the next call starts at byte 4 and
  // asks for 6.
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved before close, which may set errno anew.
      const IoError error = last_io_error();
      ::close(fd);
      return fail(io_error(error));
    }
    written += static_cast<std::size_t>(n);
  }
  // close can report a write that failed late, so its result counts as part of the writing.
  if (::close(fd) != 0) return fail(io_error(last_io_error()));
  return {};
}

// The copy's file name: the given name's last component when it names a database, else "bibel.sqlite".
std::string copy_file_name(std::optional<std::string_view> file_name) {
  if (file_name) {
    std::string_view last = *file_name;
    // Both kinds of slash are cut at, so "biblar\Folkbibeln.db" gives "Folkbibeln.db" on systems
    // where a backslash is an ordinary character.
    if (const std::size_t slash = last.find_last_of("/\\"); slash != std::string_view::npos) last.remove_prefix(slash + 1);
    // The endings are matched in lower case, so "A.DB" gives the default name. A NUL is refused
    // because open takes a C string and would end the name there.
    if ((last.ends_with(".sqlite") || last.ends_with(".db")) && last != "." && last != ".." &&
        last.find('\0') == std::string_view::npos) {
      return std::string(last);
    }
  }
  return "bibel.sqlite";
}

}  // namespace

// The order of the keys is their priority, not the order of the rows in the database.
std::optional<std::string> first_metadata_value(const BibleMetadata& metadata,
                                                std::initializer_list<std::string_view> keys) {
  for (const std::string_view key : keys) {
    if (const auto found = metadata.find(std::string(key)); found != metadata.end()) return found->second;
  }
  return std::nullopt;
}

std::optional<std::string> map_bible_language(std::string_view value) {
  const std::string lower = ascii_lower(trim_white_space(value));
  // Two ASCII letters are taken as a code without being looked up, so "SV" gives "sv"; a longer
  // form such as "sv-SE" matches nothing below and gives none.
  if (lower.size() == 2 && is_ascii_letter(lower[0]) && is_ascii_letter(lower[1])) return lower;
  if (lower == "swedish" || lower == "svenska") return "sv";
  if (lower == "english" || lower == "engelska") return "en";
  if (lower == "arabic" || lower == "arabiska") return "ar";
  if (lower == "persian" || lower == "persiska" || lower == "farsi") return "fa";
  return std::nullopt;
}

Result<BibleModule, BibleError> read_zintra_bible_db(const std::filesystem::path& file) {
  return read_zintra_bible_db(file, file_stem_text(file));
}

// The stem is given apart from the file, so that a file stored under another name can still be
// named after the original.
Result<BibleModule, BibleError> read_zintra_bible_db(const std::filesystem::path& file,
                                                     const std::optional<std::string>& stem) {
  auto db = open_outside_database(file);
  if (!db) return fail(bible_error(db.error()));
  if (!table_exists(*db, "verse") || !table_exists(*db, "book")) return fail(bible_message(std::string(kNoTables)));

  auto metadata = read_bible_metadata(*db);
  if (!metadata) return fail(metadata.error());
  const auto stored_name = first_metadata_value(*metadata, {"name"});

  std::string name;
  if (stored_name) {
    name = cleaned_stored_text(*stored_name, kLongestBibleName);  // shown on every page
  } else if (stem) {
    name = cleaned_stored_text(*stem, kLongestBibleName);
    // Done for a stem but not for a stored name: "Folkbibeln_2015" is shown as "Folkbibeln 2015",
    // while the id is made from the stem as it was.
    for (char& c : name) {
      if (c == '-' || c == '_') c = ' ';
    }
  } else {
    name = "Zintra-bibel";
  }
  auto copyright = first_metadata_value(*metadata, {"copyright", "permissions_copyright", "version"});
  auto permissions = first_metadata_value(*metadata, {"permissions", "permission"});
  const auto language = first_metadata_value(*metadata, {"language", "lang", "language_code"});

  auto books = read_bible_books(*db);
  if (!books) return fail(books.error());
  auto verses = read_bible_verses(*db, *books);
  if (!verses) return fail(verses.error());
  // The message needs the name, which is why it is settled before the verses are read and moved
  // into the module afterwards.
  if (verses->empty()) return fail(bible_message("Zintra-bibeln «" + name + "» har inga verser som vi kan mappa"));

  BibleModule module;
  // A name in a script that leaves nothing for an id (Persian, Arabic) gives way to the file's
  // stem, so that two such bibles in one folder do not both become "bibel".
  if (stored_name && has_slug(*stored_name)) {
    module.id = slugify(*stored_name);
  } else if (stem && has_slug(*stem)) {
    module.id = slugify(*stem);
  } else {
    module.id = "bibel";
  }
  module.name = std::move(name);
  if (language) module.lang = map_bible_language(*language);
  module.copyright =
      copyright ? cleaned_stored_text(*copyright, kLongestBibleCopyright) : std::string(kDefaultCopyright);
  module.permissions =
      permissions ? cleaned_stored_text(*permissions, kLongestBibleCopyright) : std::string(kDefaultPermissions);
  module.certified = true;
  module.certified_at = utc_timestamp();
  module.verses = std::move(*verses);
  return module;
}

Result<BibleModule, BibleError> import_zintra_bible_db(std::string_view bytes, std::optional<std::string_view> file_name,
                                                       const std::filesystem::path& temp_folder) {
  if (bytes.empty()) return fail(bible_message("tom fil"));
  // Compares the 15 visible characters of SQLite's header; damage further in comes to light when
  // the copy is opened and read.
  if (bytes.size() < 15 || !bytes.starts_with("SQLite format 3")) return fail(bible_message(std::string(kNotSqlite)));

  // Held in a local until the read below has returned, since the copy lies inside this folder.
  auto folder = make_temp_folder(temp_folder);
  if (!folder) return fail(folder.error());

  const std::filesystem::path copy = folder->path() / copy_file_name(file_name);
  if (auto written = write_new_file(copy, bytes); !written) return fail(written.error());
  return read_zintra_bible_db(copy);
}

Result<BibleModule, BibleError> import_zintra_bible_file(const std::filesystem::path& file,
                                                         std::optional<std::string_view> file_name) {
  // The file is opened in place, with no copy, and file_name supplies just the stem: without a
  // usable one it is "bibel", whatever the file on disk is called.
  return read_zintra_bible_db(file, file_stem_text(std::filesystem::path(copy_file_name(file_name))));
}

Result<BibleModule, BibleError> import_zintra_bible_db(std::string_view bytes, std::optional<std::string_view> file_name) {
  std::error_code ec;
  // The form with an error code is used so that a missing temporary folder comes back as an error
  // instead of an exception.
  const std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
  if (ec) return fail(io_error(IoError{ec}));
  return import_zintra_bible_db(bytes, file_name, temp);
}

}  // namespace zx::bibles
