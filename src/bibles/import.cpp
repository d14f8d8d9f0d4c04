#include "bibles/import.h"

#include <zip.h>

#include <algorithm>
#include <memory>
#include <set>

#include "bibles/books.h"
#include "bibles/import_csv.h"
#include "bibles/import_xml.h"
#include "bibles/imported_bible.h"
#include "bibles/module_file.h"
#include "bibles/module_query.h"
#include "bibles/osis.h"
#include "bibles/osis_text.h"
#include "bibles/text.h"
#include "bibles/zefania.h"
#include "bibles/zintra_bible.h"
#include "core/io_error.h"
#include "core/memory_allowance.h"
#include "core/paths.h"
#include "core/read_capped.h"
#include "core/unicode.h"
#include "core/utf8.h"
#include "core/zip.h"

namespace zx::bibles {

namespace {

constexpr std::size_t kMostArchiveEntries = 500;           // folders count
// A bible unpacks to some 5-20 MB; an archive entry is read whole into memory, so these bound
// what a small archive can make the import hold, from the declared sizes before anything is
// inflated.
constexpr std::size_t kLargestEntry = kLargestBibleEntry;  // 20 MiB unpacked
constexpr std::size_t kArchiveBudget = 67'108'864;         // 64 MiB unpacked, all entries read
// How much of an entry is looked at to decide whether it can be a bible at all.
constexpr std::size_t kPeekBytes = 4096;
constexpr std::size_t kReadChunk = 64 * 1024;

bool ascii_ends_with_ignoring_case(std::string_view name, std::string_view suffix) {
  return name.size() >= suffix.size() && text::equal_ignoring_ascii_case(name.substr(name.size() - suffix.size()), suffix);
}

bool looks_like_zip(std::string_view bytes) {
  return bytes.size() >= 4 && (bytes.starts_with(std::string_view("PK\x03\x04", 4)) ||
                               bytes.starts_with(std::string_view("PK\x05\x06", 4)));
}

BibleError too_many_files() { return bible_message("zip-filen innehåller för många filer"); }

// An archive opened over bytes held by the caller, or from a file; both only after the end
// record's entry count was found within the limit (libzip reads the whole central directory).
struct ZipArchive {
  struct Close {
    void operator()(zip_t* archive) const { zip_discard(archive); }
  };
  std::unique_ptr<zip_t, Close> handle;

  static std::optional<ZipArchive> open_file(const std::filesystem::path& file,
                                             std::uint64_t most_entries = kMostArchiveEntries) {
    if (!check_zip_file_directory(file, most_entries)) return std::nullopt;
    int error = 0;
    zip_t* archive = zip_open(file.c_str(), ZIP_RDONLY, &error);
    if (archive == nullptr) return std::nullopt;
    return ZipArchive{std::unique_ptr<zip_t, Close>(archive)};
  }

  static std::optional<ZipArchive> open(std::string_view bytes, std::uint64_t most_entries = kMostArchiveEntries) {
    if (!check_zip_directory(bytes, most_entries)) return std::nullopt;
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (source == nullptr) {
      zip_error_fini(&error);
      return std::nullopt;
    }
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    zip_error_fini(&error);
    if (archive == nullptr) {
      zip_source_free(source);
      return std::nullopt;
    }
    return ZipArchive{std::unique_ptr<zip_t, Close>(archive)};
  }

  std::size_t entry_count() const {
    const zip_int64_t count = zip_get_num_entries(handle.get(), 0);
    return count < 0 ? 0 : static_cast<std::size_t>(count);
  }

  std::optional<std::string> entry_name(std::size_t index) const {
    const char* name = zip_get_name(handle.get(), index, ZIP_FL_ENC_GUESS);
    if (name == nullptr) return std::nullopt;
    return std::string(name);
  }

  // Unpacks at most `cap` bytes; none on a read failure. The declared size is never trusted.
  // Up to `cap` bytes of the entry, each chunk counted in `held` (the memory budget lent to this
  // thread) before it is inflated; none when the entry does not read or `held` has no room
  // (`refused` then set).
  std::optional<std::string> read(std::size_t index, std::size_t cap, MemoryAllowance::Held& held,
                                  bool& refused) const {
    zip_file_t* file = zip_fopen_index(handle.get(), index, 0);
    if (file == nullptr) return std::nullopt;
    std::string out;
    bool failed = false;
    while (out.size() < cap) {
      const std::size_t want = std::min(kReadChunk, cap - out.size());
      if (!held.take(want)) {
        refused = true;
        failed = true;
        break;
      }
      const std::size_t had = out.size();
      out.resize(had + want);
      const zip_int64_t got = zip_fread(file, out.data() + had, want);
      if (got < 0) {
        failed = true;
        break;
      }
      out.resize(had + static_cast<std::size_t>(got));
      if (got == 0) break;
    }
    zip_fclose(file);
    if (failed) return std::nullopt;
    return out;
  }
};

bool is_invalid_path(std::string_view name) {
  if (name.starts_with('/')) return true;
  for (std::size_t pos = 0; pos <= name.size();) {
    std::size_t end = name.find('/', pos);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(pos, end - pos) == "..") return true;
    pos = end + 1;
  }
  return false;
}

bool is_passed_over(std::string_view name) {
  if (name.starts_with("__MACOSX/")) return true;
  const std::size_t slash = name.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
  return last.starts_with('.');
}

ImportedBible imported_from_module(BibleModule module, BibleImportFormat format) {
  ImportedBible bible;
  bible.name = std::move(module.name);
  bible.verses = std::move(module.verses);
  bible.extra_books = std::move(module.extra_books);
  bible.abbreviation = std::move(module.abbreviation);
  bible.lang = std::move(module.lang);
  bible.copyright = std::move(module.copyright);
  bible.format = format;
  return bible;
}

// Whether the first bytes of an entry can start a bible file of a format the import reads: a
// Zintra database, UTF-16 text, XML or JSON, or text without control characters (CSV). Anything
// else (binary data, a run of zeros) is passed over without being unpacked.
bool may_start_bible(std::string_view head) {
  if (head.starts_with("SQLite format 3")) return true;
  if (head.starts_with("\xFF\xFE") || head.starts_with("\xFE\xFF")) return true;
  head = strip_utf8_bom(head);
  std::size_t start = 0;
  while (start < head.size() && (head[start] == ' ' || head[start] == '\t' || head[start] == '\r' || head[start] == '\n')) {
    ++start;
  }
  if (start == head.size()) return true;
  if (head[start] == '<' || head[start] == '{') return true;
  return std::none_of(head.begin(), head.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f') || u == 0x7F;
  });
}

bool is_text_name(std::string_view name) {
  return ascii_ends_with_ignoring_case(name, ".csv") || ascii_ends_with_ignoring_case(name, ".txt") ||
         ascii_ends_with_ignoring_case(name, ".tsv");
}

// An entry of the archive that may be read: its index, its name ("/"-separated) and the size it
// declares, which bounds what is read of it.
struct ListedEntry {
  std::size_t index;
  std::string name;
  std::size_t declared;
};

Result<ImportedBible, BibleError> import_archive(const std::optional<ZipArchive>& archive, std::string_view file_name) {
  if (!archive) return fail(bible_message("zip-filen går inte att öppna"));
  const std::size_t count = archive->entry_count();
  if (count > kMostArchiveEntries) return fail(too_many_files());

  const auto unreadable = [] { return bible_message("en fil i zip-filen går inte att läsa"); };
  const auto too_large = [] { return bible_message("zip-filen blir för stor när den packas upp"); };
  // Every entry that may be read is checked against the limits from its declared size first.
  std::vector<ListedEntry> listed;
  std::size_t declared_total = 0;
  for (std::size_t i = 0; i < count; ++i) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive->handle.get(), i, 0, &stat) != 0) return fail(unreadable());
    auto name = archive->entry_name(i);
    if (!name) return fail(unreadable());
    std::replace(name->begin(), name->end(), '\\', '/');
    if (name->ends_with('/')) continue;
    if (is_invalid_path(*name)) return fail(bible_message("zip-filen innehåller en ogiltig sökväg"));
    if (is_passed_over(*name)) continue;
    const std::uint64_t size = (stat.valid & ZIP_STAT_SIZE) != 0 ? stat.size : kLargestEntry;
    if (size > kLargestEntry) return fail(too_large());
    declared_total += static_cast<std::size_t>(size);
    if (declared_total > kArchiveBudget) return fail(too_large());
    listed.push_back(ListedEntry{i, std::move(*name), static_cast<std::size_t>(size)});
  }

  // An entry is never unpacked past the size it declares: one that holds more is refused as soon
  // as that shows.
  // What an entry's text holds is counted in the memory budget lent to this thread until the text
  // is dropped.
  struct EntryText {
    std::string bytes;
    MemoryAllowance::Held held;
  };
  const auto read_entry = [&](const ListedEntry& entry) -> Result<EntryText, BibleError> {
    EntryText text;
    bool refused = false;
    auto unpacked = archive->read(entry.index, entry.declared + 1, text.held, refused);
    if (refused) return fail(bible_message(std::string(kMemoryBudgetFullText)));
    if (!unpacked) return fail(unreadable());
    if (unpacked->size() > entry.declared) return fail(too_large());
    text.bytes = std::move(*unpacked);
    return text;
  };
  const auto peek = [&](const ListedEntry& entry) -> Result<bool, BibleError> {
    MemoryAllowance::Held held;
    bool refused = false;
    auto head = archive->read(entry.index, std::min(kPeekBytes, entry.declared + 1), held, refused);
    if (refused) return fail(bible_message(std::string(kMemoryBudgetFullText)));
    if (!head) return fail(unreadable());
    if (head->size() > entry.declared) return fail(too_large());
    return may_start_bible(*head);
  };

  // Empty entries are no candidates.
  std::vector<ListedEntry> candidates;
  for (auto& entry : listed) {
    if (entry.declared == 0) {
      auto unpacked = read_entry(entry);
      if (!unpacked) return fail(unpacked.error());
      continue;
    }
    candidates.push_back(std::move(entry));
  }
  if (candidates.empty()) return fail(bible_message("zip-filen är tom"));

  // The Zintra CSV pair: the first text that looks like a book file, with every other text that
  // has a row of four or more fields. One text in memory besides the book file.
  std::optional<std::string> book_file;
  MemoryAllowance::Held book_held;
  std::size_t book_at = 0;
  for (std::size_t c = 0; c < candidates.size() && !book_file; ++c) {
    if (!is_text_name(candidates[c].name)) continue;
    auto unpacked = read_entry(candidates[c]);
    if (!unpacked) return fail(unpacked.error());
    auto text = decode_bible_text(unpacked->bytes).text;
    if (looks_like_zintra_book_file(text)) {
      book_file = std::move(text);
      book_held = std::move(unpacked->held);
      book_at = c;
    }
  }
  if (book_file) {
    for (std::size_t c = 0; c < candidates.size(); ++c) {
      if (c == book_at || !is_text_name(candidates[c].name)) continue;
      auto unpacked = read_entry(candidates[c]);
      if (!unpacked) return fail(unpacked.error());
      const auto text = decode_bible_text(unpacked->bytes).text;
      if (!csv_has_row_of_four(text)) continue;
      if (auto pair = import_zintra_csv_pair(*book_file, text)) return pair;
    }
    book_file.reset();
  }

  Result<ImportedBible, BibleError> last = fail(bible_message("zip-filen är tom"));
  for (const auto& candidate : candidates) {
    auto may_be = peek(candidate);
    if (!may_be) return fail(may_be.error());
    if (!*may_be) {
      last = fail(bible_message("okänt filformat — stödda format är Zefania, OSIS, OpenSong, USFX, CSV och zip"));
      continue;
    }
    auto unpacked = read_entry(candidate);
    if (!unpacked) return fail(unpacked.error());
    last = import_bible_bytes(std::move(unpacked->bytes), candidate.name);
    if (last) {
      if (trim_white_space(last->name).empty()) last->name = bible_name_from_file_name(file_name);
      return last;
    }
  }
  return last;
}

// The decoded text: a view of `bytes` when they are UTF-8 already, else of `converted`, which
// receives the decoded text (a large file is not copied needlessly).
std::string_view decode_text_view(std::string_view bytes, std::string& converted, std::optional<std::string>& warning) {
  if (bytes.size() >= 2 && bytes.starts_with("\xFF\xFE")) {
    converted = decode_utf16_lossy(bytes.substr(2), ByteOrder::LittleEndian);
    return converted;
  }
  if (bytes.size() >= 2 && bytes.starts_with("\xFE\xFF")) {
    converted = decode_utf16_lossy(bytes.substr(2), ByteOrder::BigEndian);
    return converted;
  }
  bytes = strip_utf8_bom(bytes);
  if (is_valid_utf8(bytes)) return bytes;
  converted = decode_windows_1252(bytes);
  warning = "Filen var inte UTF-8 — tolkades som Windows-teckenuppsättning, kontrollera å, ä och ö";
  return converted;
}

// The decoded text as a string of its own for parsing inside it: the converted text, or the
// caller's bytes when they may be used up (a byte-order mark cut off), else a copy. Bytes that
// were converted are freed.
std::string take_text(std::string_view text, std::string& converted, std::string* owned) {
  if (text.data() == converted.data()) {
    if (owned != nullptr) std::string().swap(*owned);
    return std::move(converted);
  }
  if (owned != nullptr) {
    owned->erase(0, static_cast<std::size_t>(text.data() - owned->data()));
    return std::move(*owned);
  }
  return std::string(text);
}

void tidy_imported_bible(ImportedBible& imported, std::string_view file_name) {
  // The name and copyright are shown on every page: what hides or turns text goes (core's one
  // rule for texts from outside).
  imported.name = collapse_white_space(cleaned_stored_text(imported.name, kLongestBibleName));
  if (imported.copyright) imported.copyright = cleaned_stored_text(*imported.copyright, kLongestBibleCopyright);
  if (imported.abbreviation) imported.abbreviation = without_hidden_controls(*imported.abbreviation);
  if (imported.name.empty()) imported.name = bible_name_from_file_name(file_name);
  if (imported.lang) imported.lang = normalize_language(*imported.lang);
  if (imported.copyright) {
    std::string collapsed = collapse_white_space(*imported.copyright);
    imported.copyright = collapsed.empty() ? std::nullopt : std::optional(std::move(collapsed));
  }
  if (imported.abbreviation) {
    const std::string_view trimmed = trim_white_space(*imported.abbreviation);
    if (trimmed.empty() || count_scalars(trimmed) > kLongestAbbreviation) {
      imported.abbreviation.reset();
    } else {
      imported.abbreviation = std::string(trimmed);
    }
  }
}

}  // namespace

DecodedText decode_bible_text(std::string_view bytes) {
  DecodedText decoded;
  std::string converted;
  decoded.text = std::string(decode_text_view(bytes, converted, decoded.warning));
  return decoded;
}

std::string bible_name_from_file_name(std::string_view file_name) {
  const std::size_t separator = file_name.find_last_of("/\\");
  std::string_view base = separator == std::string_view::npos ? file_name : file_name.substr(separator + 1);
  const std::size_t dot = base.rfind('.');
  if (dot != std::string_view::npos && dot != 0 && base.size() - dot - 1 <= 6) base = base.substr(0, dot);
  std::string spaced(base);
  std::replace(spaced.begin(), spaced.end(), '-', ' ');
  std::replace(spaced.begin(), spaced.end(), '_', ' ');
  std::string name = collapse_white_space(spaced);
  if (name.empty()) return "Importerad bibel";
  return name;
}

namespace {

// `bytes`, which `owned` holds when they may be used up.
Result<ImportedBible, BibleError> import_entry(std::string_view bytes, std::string* owned, std::string_view name) {
  if (bytes.size() >= 15 && bytes.starts_with("SQLite format 3")) {
    auto module = import_zintra_bible_db(bytes, name);  // its id and rights are not kept
    if (!module) return fail(module.error());
    return imported_from_module(std::move(*module), BibleImportFormat::ZintraSqlite);
  }

  std::string converted;
  std::optional<std::string> warning;
  const std::string_view text = decode_text_view(bytes, converted, warning);
  std::size_t start = 0;  // the first character that is not white space
  char32_t first = 0;    // none when there is none
  for (std::size_t pos = 0; pos < text.size();) {
    start = pos;
    const char32_t c = text::next_scalar(text, pos);
    if (!is_white_space(c)) {
      first = c;
      break;
    }
  }

  Result<ImportedBible, BibleError> result = fail(bible_message(""));
  if (first == U'<') {
    // A Zefania or OSIS file of the usual shape is read where it lies (the text is UTF-8 here); any other
    // is parsed inside a string of its own.
    if (auto read = read_zefania_text(text)) {
      result = std::move(*read);
    } else if (auto osis = read_osis_text(text)) {
      result = std::move(*osis);
    } else {
      result = import_bible_xml_by_tree(take_text(text, converted, owned));
    }
  } else if (first == U'{') {
    auto module = module_from_json(text.substr(start));
    if (!module) return fail(bible_message("filen ser ut som JSON men är ingen bibelmodul"));
    if (module->verses.empty()) return fail(bible_message("bibelmodulen har inga verser"));
    result = imported_from_module(std::move(*module), BibleImportFormat::Json);
  } else {
    if (looks_like_zintra_book_file(text)) {
      return fail(
          bible_message("Det här ser ut som Zintra:s bokfil. Lägg bokfilen och versfilen tillsammans i en zip-fil "
                        "och välj den i stället."));
    }
    if (!csv_has_verse_columns(text)) {
      return fail(bible_message("okänt filformat — stödda format är Zefania, OSIS, OpenSong, USFX, CSV och zip"));
    }
    result = import_bible_csv_text(text);
  }
  if (!result) return result;
  if (warning) result->warnings.insert(result->warnings.begin(), std::move(*warning));
  if (result->verses.empty()) return fail(bible_message("hittade inga verser i filen"));
  return result;
}

BibleError file_too_large() { return bible_message("filen är för stor (mer än 150 MB)"); }
// A file that is no archive is read whole like one archive entry, so it has the entry's budget.
BibleError plain_file_too_large() { return bible_message("filen är för stor (mer än 20 MB)"); }

Result<ImportedBible, BibleError> import_file(std::string_view bytes, std::string* owned, std::string_view file_name) {
  if (bytes.empty()) return fail(bible_message("filen är tom"));
  if (bytes.size() > kLargestBibleFile) return fail(file_too_large());
  const bool zip = looks_like_zip(bytes);
  if (!zip && bytes.size() > kLargestBibleEntry) return fail(plain_file_too_large());
  if (zip && !check_zip_directory(bytes, kMostArchiveEntries)) return fail(too_many_files());
  auto result = zip ? import_archive(ZipArchive::open(bytes), file_name) : import_entry(bytes, owned, file_name);
  if (result) tidy_imported_bible(*result, file_name);
  return result;
}

}  // namespace

Result<ImportedBible, BibleError> import_bible_bytes(std::string_view bytes, std::string_view name) {
  return import_entry(bytes, nullptr, name);
}

Result<ImportedBible, BibleError> import_bible_bytes(std::string&& bytes, std::string_view name) {
  std::string held = std::move(bytes);
  return import_entry(held, &held, name);
}

Result<ImportedBible, BibleError> import_bible_file(std::string_view bytes, std::string_view file_name) {
  return import_file(bytes, nullptr, file_name);
}

Result<ImportedBible, BibleError> import_bible_file(std::string&& bytes, std::string_view file_name) {
  std::string held = std::move(bytes);
  return import_file(held, &held, file_name);
}

Result<ImportedBible, BibleError> import_bible_file_at(const std::filesystem::path& file, std::string_view file_name) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  if (ec) return fail(BibleError{BibleError::Kind::Io, file_error_text(file, IoError{ec})});
  if (size == 0) return fail(bible_message("filen är tom"));
  if (size > kLargestBibleFile) return fail(file_too_large());
  auto head = read_file_capped(file, 4);
  if (!head) return fail(BibleError{BibleError::Kind::Io, file_error_text(file, head.error())});
  if (looks_like_zip(*head)) {
    if (!check_zip_file_directory(file, kMostArchiveEntries)) return fail(too_many_files());
    auto result = import_archive(ZipArchive::open_file(file), file_name);
    if (result) tidy_imported_bible(*result, file_name);
    return result;
  }
  if (size > kLargestBibleEntry) return fail(plain_file_too_large());
  auto bytes = read_file_capped(file, kLargestBibleEntry);
  if (!bytes) return fail(BibleError{BibleError::Kind::Io, file_error_text(file, bytes.error())});
  if (bytes->size() > kLargestBibleEntry) return fail(plain_file_too_large());
  return import_file(*bytes, &*bytes, file_name);
}

BibleModule apply_import_options(ImportedBible imported, BibleImportOptions options) {
  BibleModule module;
  const std::string_view chosen_name = options.name ? trim_white_space(*options.name) : std::string_view{};
  module.name = chosen_name.empty() ? std::move(imported.name) : std::string(chosen_name);
  module.id = slugify(module.name);
  module.abbreviation = std::move(imported.abbreviation);
  std::optional<std::string> chosen_language;
  if (options.language && !trim_white_space(*options.language).empty())
    chosen_language = normalize_language(*options.language);
  module.lang = chosen_language ? std::move(chosen_language) : std::move(imported.lang);
  if (options.copyright) {
    const std::string_view trimmed = trim_white_space(*options.copyright);
    if (!trimmed.empty()) module.copyright = std::string(trimmed);
  } else {
    module.copyright = std::move(imported.copyright);
  }
  module.show_copyright = options.show_copyright;
  module.source_format = std::string(format_id(imported.format));
  module.extra_books = std::move(imported.extra_books);
  module.verses = std::move(imported.verses);
  return module;
}

BibleImportReport describe_import(const ImportedBible& imported) {
  BibleImportReport report;
  report.format = std::string(format_id(imported.format));
  report.format_label = std::string(format_label(imported.format));
  report.name = imported.name;
  report.abbreviation = imported.abbreviation;
  report.language = imported.lang;
  report.copyright = imported.copyright;
  std::set<std::string_view> books;
  for (const auto& verse : imported.verses) books.insert(verse.book);
  report.books = books.size();
  report.canonical_books = static_cast<std::size_t>(std::count_if(books.begin(), books.end(), [](std::string_view id) {
    return std::any_of(kBooks.begin(), kBooks.end(), [id](const BookInfo& book) { return book.id == id; });
  }));
  report.verses = imported.verses.size();
  for (const auto& book : imported.extra_books) report.extra_books.push_back(book.name);
  report.warnings = imported.warnings;
  return report;
}

namespace {

bool has_database_entry(const std::optional<ZipArchive>& archive) {
  if (!archive) return false;
  for (std::size_t i = 0; i < archive->entry_count(); ++i) {
    const auto name = archive->entry_name(i);
    if (!name) continue;
    if (ascii_ends_with_ignoring_case(*name, ".sqlite") || ascii_ends_with_ignoring_case(*name, ".sqlite3") ||
        ascii_ends_with_ignoring_case(*name, ".db")) {
      return true;
    }
  }
  return false;
}

}  // namespace

// The Zintra import takes archives of up to kMostZipEntries entries; one past that is no
// database archive, and the bible import refuses it for its own, smaller, count.
bool zip_contains_database(std::string_view bytes) {
  if (!looks_like_zip(bytes) || !check_zip_directory(bytes)) return false;
  return has_database_entry(ZipArchive::open(bytes, kMostZipEntries));
}

bool zip_file_contains_database(const std::filesystem::path& file) {
  auto head = read_file_capped(file, 4);
  if (!head || !looks_like_zip(*head) || !check_zip_file_directory(file)) return false;
  return has_database_entry(ZipArchive::open_file(file, kMostZipEntries));
}

Result<BibleModule, BibleError> import_folder_bible_file(std::string_view bytes, std::string_view id_hint,
                                                         std::string_view display_name) {
  const std::string id_default = trim_or_default(id_hint, "bibel");
  const std::string name_default = trim_or_default(display_name, "Importerad bibel");

  auto imported = import_bible_file(bytes, name_default);
  if (!imported) return fail(imported.error());
  const bool own_format = imported->format == BibleImportFormat::Json;
  BibleModule module = apply_import_options(std::move(*imported), BibleImportOptions{});
  module.show_copyright.reset();

  if (own_format) {
    const std::string text = decode_bible_text(bytes).text;
    if (auto own = module_from_json(trim_white_space(text))) {
      module.id = std::move(own->id);
      module.permissions = std::move(own->permissions);
      module.certified = own->certified;
      module.certified_at = std::move(own->certified_at);
      module.show_copyright = own->show_copyright;
    }
  }
  if (!own_format || is_blank(module.id)) module.id = id_default;
  if (!own_format || is_blank(module.name)) module.name = name_default;
  return module;
}

}  // namespace zx::bibles
