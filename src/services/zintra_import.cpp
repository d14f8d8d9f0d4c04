/*
 * Brings a Zintra backup into the data directory in two stages joined by PreparedZintraImport. The
 * first stage looks at the input's header, unpacks a zip into a temporary folder when needed, and
 * writes bibles, slides, media and service files to disk while collecting counts and notes in one
 * report. Songs are only located at that point; the second stage reads them in batches, inserts
 * them into the library and completes the report. It must therefore run after the first, and any
 * temporary directory the song source depends on has to live until then. In a folder, one
 * unreadable item becomes a count or a note, while failing to create a folder or to save a bible
 * ends the import.
 */
#include "services/zintra_import.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "bibles/bible_error.h"
#include "bibles/import.h"
#include "bibles/module_file.h"
#include "bibles/module_query.h"
#include "bibles/zintra_bible.h"
#include "core/ascii.h"
#include "core/io_error.h"
#include "core/outside_database.h"
#include "core/paths.h"
#include "core/read_capped.h"
#include "core/sqlite.h"
#include "core/temp_dir.h"
#include "core/unicode.h"
#include "core/utf8.h"
#include "core/write_atomic.h"
#include "core/zip.h"
#include "services/backup.h"
#include "services/file_kind.h"
#include "services/package.h"
#include "services/zintra_data_search.h"
#include "services/zip_errors.h"
#include "songs/library.h"
#include "songs/song_error.h"
#include "songs/song_source.h"
#include "songs/zintra_songs.h"

namespace zx::services {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNothingFound = "hittade inga sånger, biblar, text eller media i Zintra-backupen";

// For the bare codes that std::filesystem calls hand back; wrapping the code in IoError gives
// these errors Swedish text as well.
ServiceError io_error(const std::error_code& code) {
  return ServiceError{ServiceError::Kind::Io, swedish_reason(IoError{code})};
}
ServiceError io_error(const IoError& error) { return ServiceError{ServiceError::Kind::Io, display_text(error)}; }

// A folder that already exists is no error for create_directories, so callers can run this before
// each write without testing first.
Result<void, ServiceError> import_create_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(io_error(ec));
  return {};
}

// One import's state: the report being built and the bible ids tested so far.
struct FolderImport {
  // A reference to the caller's path, which must outlive this struct.
  const fs::path& data_dir;
  ZintraImportReport report;
  // Shared by the database pass and the file pass, so the first source to bring an id keeps it
  // whatever kind it is.
  std::set<std::string> bible_ids;
};

// Takes the module by value because it ends up in the report. Any failure here is an error for the
// caller, not a skipped bible.
Result<void, ServiceError> save_bible_module(const fs::path& data_dir, ZintraImportReport& report,
                                             bibles::BibleModule module) {
  const fs::path folder = data_dir / "bibles";
  if (auto made = import_create_folder(folder); !made) return fail(made.error());
  auto path = unique_bible_path(folder, module.id);
  if (!path) return fail(path.error());
  if (auto written = bibles::write_bible_module(module, *path); !written) {
    return fail(service_message(bibles::format_bible_error(written.error())));
  }
  // Moved last: the id and the contents are still needed for the path and the write, and this way
  // the report lists just the modules that reached the disk.
  report.bibles.push_back(std::move(module));
  return {};
}

// A skipped bible returns success so that the caller's loop goes on; an error comes back only when
// saving fails, and that ends the folder import.
Result<void, ServiceError> save_new_bible_module(FolderImport& import, bibles::BibleModule module) {
  // An id that is no single safe file name (one that would leave the bibles folder) skips only
  // this bible: the songs are already in the library and the rest of the folder still counts.
  if (!safe_component(module.id)) {
    ++import.report.bibles_skipped;
    import.report.notes.push_back("bibel hoppades över: id «" + decode_utf8_lossy(module.id) +
                                  "» kan inte bli ett filnamn");
    return {};
  }
  // insert reports false in second when the id is already in the set. If two files both give the
  // id "psalm", the first is saved and the second only raises bibles_skipped, without a note.
  if (!import.bible_ids.insert(module.id).second) {
    ++import.report.bibles_skipped;
    return {};
  }
  return save_bible_module(import.data_dir, import.report, std::move(module));
}

// Whether a bible file or database fits the bible budget; one that does not is skipped and named
// in a note before anything of it is read.
bool fits_bible_budget(FolderImport& import, const fs::path& folder, const fs::path& file) {
  std::error_code ec;
  // A size that cannot be read leaves ec set and counts as not fitting. A file of exactly the
  // budget still passes.
  const auto size = fs::file_size(file, ec);
  if (!ec && size <= bibles::kLargestBibleEntry) return true;
  ++import.report.bibles_skipped;
  // lexically_relative gives an empty path when no relative form exists; the full path is shown
  // then, so the note still names a file.
  fs::path shown = file.lexically_relative(folder);
  if (shown.empty()) shown = file;
  import.report.notes.push_back("bibel hoppades över: «" + without_hidden_controls(shown.native()) +
                                "» är större än 20 MB");
  return false;
}

// A bible file is read only up to the bible budget; the size was checked before.
std::optional<std::string> read_bible_file(const fs::path& file) {
  auto bytes = read_file_capped(file, bibles::kLargestBibleEntry);
  // The file may have grown since it was measured, so the length is tested again on the bytes
  // actually read. The caller counts an empty result as a skipped bible.
  if (!bytes || bytes->size() > bibles::kLargestBibleEntry) return std::nullopt;
  return std::move(*bytes);
}

// Whether a name found in the data can be stored as it is; one that cannot (a hidden control, a
// name too long) is listed in the report's `left_out` by its path below the folder.
bool keeps_name(ZintraImportReport& report, const fs::path& folder, const fs::path& file) {
  const std::string name = file.filename().native();
  // Names that are no file name at all (":", a leading dot) get unique_file_path's own note.
  if (!safe_component(name) || safe_file_name(name)) return true;
  fs::path shown = file.lexically_relative(folder);
  if (shown.empty()) shown = file;
  report.left_out.push_back(shown.native());
  return false;
}

// Turns one slide text into plain paragraphs: CRLF becomes LF (a lone CR stays), the text is split
// at "[---]", and the trimmed pieces that are not empty are joined by a blank line. "A\r\nB[---]
// [---]C" has the pieces "A\nB", " " and "C" and gives "A\nB\n\nC", so an empty slide leaves no
// gap.
std::string custom_body(std::string_view text) {
  std::string unix_text;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    unix_text += text[i];
  }
  std::string body;
  std::size_t start = 0;
  for (;;) {
    auto marker = unix_text.find("[---]", start);
    auto piece = trim_white_space(std::string_view(unix_text).substr(
        start, marker == std::string::npos ? std::string::npos : marker - start));
    if (!piece.empty()) {
      if (!body.empty()) body += "\n\n";
      body += piece;
    }
    if (marker == std::string::npos) break;
    // The marker is 5 characters long. When it ends the text, start equals the length, which
    // substr accepts, and the last piece is simply empty.
    start = marker + 5;
  }
  return body;
}

// Writes the custom slides of `custom.sqlite` as texts into `media`; the number written.
Result<std::uint64_t, ServiceError> import_custom_slides(const fs::path& file, const fs::path& media) {
  auto db = open_outside_database(file);
  if (!db) return fail(service_message(db.error().text));
  // Tested before the query is prepared so that a database without the table gets its own message
  // instead of SQLite's.
  if (!songs::table_exists(*db, "custom_slide")) {
    return fail(service_message("custom.sqlite saknar tabellen custom_slide"));
  }
  auto statement = SqliteStatement::prepare(*db, "SELECT id, title, text, credits FROM custom_slide");
  if (!statement) return fail(service_message(statement.error().text));
  std::uint64_t written = 0;
  for (;;) {
    auto row = statement->step();
    if (!row) return fail(service_message(row.error().text));
    // A step that succeeds but yields false means there are no more rows; a failed step was
    // returned just above.
    if (!*row) break;
    // A value that is not text, or not valid UTF-8, counts as empty.
    const auto text_of = [&](int column) {
      const std::string_view value = statement->text(column).value_or(std::string_view());
      return is_valid_utf8(value) ? value : std::string_view();
    };
    const std::int64_t id = statement->integer(0).value_or(0);
    const std::string title(trim_white_space(text_of(1)));
    const std::string body = custom_body(text_of(2));
    std::optional<std::string> credits = trimmed_nonempty(text_of(3));

    // Title T, body B and credits C become "T", "B" and "— C" with blank lines between them. A row
    // where all three are empty is passed over and not counted, while credits alone are enough for
    // a file.
    std::string content;
    if (!title.empty()) content = title + "\n\n";
    content += body;
    if (credits) content += "\n\n\u2014 " + *credits;
    if (trim_white_space(content).empty()) continue;

    // The id in front keeps slides with equal titles apart. An untitled slide with id 7 gets "7-",
    // the slug of the word "text" and ".txt".
    const std::string name =
        std::to_string(id) + "-" + bibles::slugify(title.empty() ? std::string_view("text") : title) + ".txt";
    auto path = unique_file_path(media, name);
    if (!path) return fail(path.error());
    if (auto saved = write_atomic(*path, content); !saved) return fail(io_error(saved.error()));
    ++written;
  }
  return written;
}

// Returns a pointer into the report so that the caller can choose the counter before the copy and
// raise it only once the copy succeeded. Null means the kind has no counter: such a file is still
// copied, just not counted. The pointer is valid while the report stays in place.
std::uint64_t* media_counter(ZintraImportReport& report, DropKind kind) {
  switch (kind) {
    case DropKind::Image: return &report.images_imported;
    case DropKind::Audio: return &report.audio_imported;
    case DropKind::Video: return &report.video_imported;
    case DropKind::Presentation: return &report.presentations_imported;
    case DropKind::Text:
    case DropKind::Word: return &report.documents_imported;
    case DropKind::Other: break;
  }
  return nullptr;
}

// A copy's failure, naming the file by its path below the imported folder.
std::string note_for_file(const fs::path& folder, const fs::path& file, const std::string& text) {
  fs::path shown = file.lexically_relative(folder);
  if (shown.empty()) shown = file;
  return "«" + decode_utf8_lossy(shown.native()) + "»: " + text;
}

// Both the slug and the display name of a bible file are built from this, so a stem that is not
// valid UTF-8 is replaced by a fixed word. Several such files then reach the importer under the
// same name.
std::string stem_text(const fs::path& path) {
  std::string stem = path.stem().native();
  return is_valid_utf8(stem) ? stem : std::string("bibel");
}

}  // namespace

namespace {

// Whether every part of a relative path is short enough to be a file name.
bool parts_fit(const fs::path& relative) {
  // The size is in bytes, not characters: in UTF-8 a part made of "å" repeated uses up two bytes
  // of the limit per letter.
  return std::all_of(relative.begin(), relative.end(),
                     [](const fs::path& part) { return part.native().size() <= kLongestFileName; });
}

// Takes the result of opening, failed or not, so that archives from memory and from disk share one
// error mapping. The entry count, the declared total and the names are all checked before the
// first file is created. A later failure leaves the files written so far in the folder, which the
// caller owns and clears. Returns the names left out for being too long.
Result<std::vector<std::string>, ServiceError> unpack_from(Result<ZipReader, ZipError> archive, const fs::path& folder,
                                                           std::uint64_t budget) {
  const auto too_many = [] { return service_message("Zintra-backupen innehåller för många filer (max 50000)"); };
  // The entry count was read from the end record before the archive was opened.
  if (!archive) return fail(archive.error().too_many_entries ? too_many() : service_error_from_zip(archive.error()));
  std::vector<std::string> left_out;
  const auto too_large = [] { return service_message("Zintra-backupen är för stor att packa upp (max 512 MB)"); };
  // Refused from the declared sizes before anything is inflated; every entry then goes straight
  // to its file, one chunk in memory.
  if (archive->entry_count() > kMostArchiveEntries) return fail(too_many());
  if (archive->declared_total() > budget) return fail(too_large());
  // What the names would make on disk, from the central directory alone.
  {
    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(archive->entry_count()));
    for (std::uint64_t index = 0; index < archive->entry_count(); ++index) {
      auto name = archive->entry_name(index);
      if (!name) return fail(service_error_from_zip(name.error()));
      names.push_back(std::move(*name));
    }
    if (auto fits = check_archive_paths(names); !fits) return fail(fits.error());
  }
  // Bytes inflated from the entries done so far. It stays at or below budget, because an entry
  // that would pass it returns an error first, so budget - total below cannot wrap.
  std::uint64_t total = 0;
  const std::uint64_t count = archive->entry_count();
  for (std::uint64_t index = 0; index < count; ++index) {
    auto entry = archive->open_entry(index);
    if (!entry) return fail(service_error_from_zip(entry.error()));
    std::string name = entry->name();
    // A directory entry creates nothing by itself; folders are made from the parent paths of the
    // files in them.
    if (name.empty() || name.back() == '/' || name.back() == '\\') continue;
    // Done before the checks below, so that "a\..\b" and "\a" meet the same tests as their
    // forward-slash forms.
    for (auto& c : name) {
      if (c == '\\') c = '/';
    }
    // The test is for the two dots anywhere in the name, so "a..b" is passed over as well. Entries
    // dropped here, or by the two path checks that follow, are not listed in left_out.
    if (name.find("..") != std::string::npos || name.front() == '/') continue;
    // Also refuses NUL and a drive prefix such as "C:".
    auto relative = safe_relative_path(name);
    if (!relative) continue;
    // A name the file system cannot hold is left out and listed, not the whole archive refused.
    if (!parts_fit(*relative)) {
      left_out.push_back(name);
      continue;
    }
    const fs::path target = folder / *relative;
    if (!is_within(folder, target)) continue;

    if (auto made = import_create_folder(target.parent_path()); !made) return fail(made.error());
    // O_NOFOLLOW makes the open fail if the last part of the path is a symbolic link, O_TRUNC
    // starts an existing file over from empty, and mode 0600 gives access to the owner alone.
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return fail(io_error(last_io_error()));
    // Closes the descriptor on the early returns in the loop below.
    struct Closer {
      int fd;
      ~Closer() { ::close(fd); }
    } closer{fd};

    // Never more than one byte past the budget, one chunk in memory, straight to the file; what
    // lies past the declared size is counted, not written (the entry then ends as damage).
    const std::uint64_t allowed = budget - total + 1;
    const std::uint64_t declared = entry->declared_size();
    std::uint64_t inflated = 0;
    std::vector<char> buffer(std::size_t{1} << 16);
    while (inflated < allowed) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), allowed - inflated));
      auto got = entry->read(buffer.data(), want);
      if (!got) return fail(ServiceError{ServiceError::Kind::Io, got.error().cause});
      if (*got == 0) break;
      // With 10 bytes declared, 8 already inflated and 5 just read, kept is 2 and the other 3 are
      // only counted. Once inflated has reached declared, kept is 0; the comparison comes first
      // because the unsigned subtraction would otherwise wrap.
      const std::size_t kept =
          inflated < declared ? static_cast<std::size_t>(std::min<std::uint64_t>(*got, declared - inflated)) : 0;
      inflated += *got;
      // Tested before the write, so the chunk that breaks the budget does not reach the disk.
      if (inflated > budget - total) return fail(too_large());
      // write may take fewer bytes than asked, so the loop goes on from done; an EINTR is retried
      // from the same place.
      for (std::size_t done = 0; done < kept;) {
        ssize_t w = ::write(fd, buffer.data() + done, kept - done);
        if (w < 0) {
          if (errno == EINTR) continue;
          return fail(io_error(last_io_error()));
        }
        done += static_cast<std::size_t>(w);
      }
    }
    total += inflated;
    // Closed by hand because a write error can show up as late as close, and a destructor could
    // not report it. The exchange leaves -1 in closer, so the descriptor is not closed a second
    // time.
    if (::close(std::exchange(closer.fd, -1)) != 0) return fail(io_error(last_io_error()));
  }
  return left_out;
}

}  // namespace

Result<std::vector<std::string>, ServiceError> unpack_zintra_zip(std::string_view bytes, const fs::path& folder,
                                                                 std::uint64_t budget) {
  return unpack_from(ZipReader::open(bytes), folder, budget);
}

Result<std::vector<std::string>, ServiceError> unpack_zintra_zip_file(const fs::path& archive, const fs::path& folder,
                                                                      std::uint64_t budget) {
  return unpack_from(ZipReader::open_file(archive), folder, budget);
}

// Does everything in a folder import that needs no song library. The steps run from the song
// source through bibles, slides, media and service files to the theme count, and they share one
// report. Nothing already written is taken back when a later step fails.
Result<PreparedZintraImport, ServiceError> prepare_zintra_folder(const fs::path& folder, const fs::path& data_dir) {
  if (auto made = import_create_folder(data_dir); !made) return fail(made.error());
  const fs::path media = data_dir / "media";
  if (auto made = import_create_folder(media); !made) return fail(made.error());
  FolderImport import{data_dir, {}, {}};
  // An alias into import, so the save helpers and the code below add to the same report until it
  // is moved out at the end.
  ZintraImportReport& report = import.report;
  PreparedZintraImport prepared;
  prepared.folder = true;

  // Only the source is located here; its songs are read in finish_zintra_import. A database that
  // cannot be used becomes a note and the rest of the folder goes on.
  if (auto songs_db = find_file_named(folder, "songs.sqlite")) {
    auto source = songs::find_song_source(*songs_db);
    if (source) {
      prepared.songs = std::move(*source);
    } else {
      report.notes.push_back("sånger: " + songs::display_text(source.error()));
    }
  }

  // Databases go before the loose files, so when both hold the same bible id the one from the
  // database is kept.
  for (const auto& path : collect_bible_databases(folder)) {
    if (!fits_bible_budget(import, folder, path)) continue;
    auto module = bibles::read_zintra_bible_db(path);
    if (!module) {
      ++report.bibles_skipped;
      continue;
    }
    if (auto saved = save_new_bible_module(import, std::move(*module)); !saved) return fail(saved.error());
  }

  for (const auto& path : collect_bible_files(folder)) {
    if (!fits_bible_budget(import, folder, path)) continue;
    auto bytes = read_bible_file(path);
    if (!bytes) {
      ++report.bibles_skipped;
      continue;
    }
    const std::string stem = stem_text(path);
    std::string display_name = stem;
    // A file stem "min_bibel-2" is shown as "min bibel 2", while the slug passed along with it is
    // made from the untouched stem.
    for (auto& c : display_name) {
      if (c == '-' || c == '_') c = ' ';
    }
    auto module = bibles::import_folder_bible_file(*bytes, bibles::slugify(stem), display_name);
    // Frees the raw file, which can be as large as the whole bible budget, before the parsed
    // module is written.
    bytes.reset();
    if (!module) {
      ++report.bibles_skipped;
      continue;
    }
    // Only modules from loose files are stamped with this rights text; those from databases are
    // saved as their reader returned them.
    auto rights = bibles::set_module_rights(std::move(*module), std::string("Importerad från Zintra"),
                                            std::string(bibles::kDefaultPermissions), true);
    if (auto saved = save_new_bible_module(import, std::move(rights)); !saved) return fail(saved.error());
  }

  if (auto custom = find_file_named(folder, "custom.sqlite")) {
    auto written = import_custom_slides(*custom, media);
    if (written) {
      report.custom_imported = *written;
    } else {
      report.notes.push_back("text: " + display_text(written.error()));
    }
  }

  for (const auto& path : collect_media_files(folder)) {
    if (!keeps_name(report, folder, path)) continue;
    const std::string name = path.filename().native();
    // The name is lowered first so that "BILD.JPG" and "bild.jpg" are counted alike; the copy
    // itself keeps the original spelling.
    std::uint64_t* counter = media_counter(report, file_kind_by_extension(ascii_lower(name)));
    auto copied = copy_with_unique_name(path, media, name);
    // The copy returns either a text, which is the failure to note, or a bool. A false bool adds
    // neither a note nor a count.
    if (auto* text = std::get_if<std::string>(&copied)) {
      report.notes.push_back(note_for_file(folder, path, *text));
    } else if (std::get<bool>(copied) && counter) {
      ++*counter;
    }
  }

  const fs::path services = data_dir / "services";
  for (const auto& path : collect_service_files(folder)) {
    if (!keeps_name(report, folder, path)) continue;
    // Made inside the loop, so a backup without service files leaves no empty services folder
    // behind.
    if (auto made = import_create_folder(services); !made) return fail(made.error());
    auto copied = copy_with_unique_name(path, services, path.filename().native());
    if (auto* text = std::get_if<std::string>(&copied)) {
      report.notes.push_back(note_for_file(folder, path, *text));
    } else if (std::get<bool>(copied)) {
      ++report.services_imported;
    }
  }

  // Themes are counted and not copied; finish_zintra_import turns the number into a note.
  report.skipped_themes = collect_theme_files(folder).size();
  prepared.report = std::move(report);
  return prepared;
}

// For a caller that already holds the library: the wrapper runs the work at once and always
// reports that a library was there.
Result<ZintraImportReport, ServiceError> finish_zintra_import(PreparedZintraImport prepared,
                                                              songs::SongLibrary& library) {
  return finish_zintra_import(std::move(prepared), [&library](const std::function<void(songs::SongLibrary&)>& work) {
    work(library);
    return true;
  });
}

// with_library is called once for each batch that has songs, so the library is needed during the
// inserts and not while the source is being read. It must run the work before it returns true, and
// return false when there is no library.
Result<ZintraImportReport, ServiceError> finish_zintra_import(PreparedZintraImport prepared,
                                                              const WithSongLibrary& with_library) {
  ZintraImportReport& report = prepared.report;
  if (prepared.songs) {
    songs::SongImportReport total;
    bool songs_went_in = false;
    auto read = prepared.songs->read([&](songs::SongImportBatch batch) -> Result<void, songs::SongError> {
      songs::SongImportReport part;
      if (batch.songs.empty()) {  // failures and skipped ones only: the library is not needed
        part.failed = std::move(batch.failed);
        part.skipped_temporary = batch.skipped_temporary;
      } else {
        // The callback passed to with_library returns nothing, so the insert's result is carried
        // out through this optional. It is empty until the work has run, which is why held is
        // tested before it is dereferenced.
        std::optional<Result<songs::SongImportReport, songs::SongError>> inserted;
        const bool held = with_library([&](songs::SongLibrary& library) {
          inserted.emplace(songs::import_stored_songs(library, std::move(batch)));
        });
        if (!held) return fail(songs::message_error("inget sångbibliotek — starta med --data ./voved-data"));
        if (!*inserted) return fail(inserted->error());
        part = std::move(**inserted);
        songs_went_in = true;
      }
      // Reached only when the batch went well, so total never includes a batch that ended in an
      // error.
      songs::add_import_report(total, std::move(part));
      return {};
    });
    if (read) {
      report.songs = std::move(total);
    } else if (prepared.folder || songs_went_in) {
      // The songs came first in the data folder: their note does too.
      report.songs = std::move(total);
      report.notes.insert(report.notes.begin(), "sånger: " + songs::display_text(read.error()));
    } else {
      return fail(service_message(songs::display_text(read.error())));
    }
  }
  // A single database skips the test for an empty result, so one without songs still gives a
  // report. The move is written out because report is a reference and would otherwise be copied.
  if (!prepared.folder) return std::move(report);

  // Songs that failed were found: the report names them rather than nothing.
  const bool nothing = report.songs.imported == 0 && report.songs.skipped_existing == 0 &&
                       report.songs.failure_count() == 0 && report.bibles.empty() &&
                       report.custom_imported == 0 && zintra_media_count(report) == 0 &&
                       report.services_imported == 0 && report.skipped_themes == 0 && report.notes.empty() &&
                       report.left_out.empty();
  if (nothing) return fail(service_message(std::string(kNothingFound)));
  if (report.skipped_themes > 0) {
    report.notes.push_back(std::to_string(report.skipped_themes) + " Zintra-teman importeras inte ännu");
  }
  return std::move(report);
}

Result<ZintraImportReport, ServiceError> import_zintra_folder(const fs::path& folder,
                                                              const ZintraImportContext& context) {
  auto prepared = prepare_zintra_folder(folder, context.data_dir);
  if (!prepared) return fail(prepared.error());
  return finish_zintra_import(std::move(*prepared), context.library);
}

namespace {

constexpr std::string_view kNeither = "filen är varken Zintra:s songs.sqlite eller en zip/mapp från Zintra:s datamapp";

ServiceError backup_refused() {
  return service_message("det här är en zintrax-säkerhetskopia (.zinxbak) — använd Återställ");
}

// The ending is compared without regard to ASCII case. With no name given the answer is false, and
// the callers then judge by the content.
bool named_as_backup(std::optional<std::string_view> file_name) {
  return file_name && ascii_lower(*file_name).ends_with(".zinxbak");
}

// A data folder's zip unpacked into a private temporary folder (removed on every way out), then
// prepared; names the unpack could not keep come first among those left out.
template <class Unpack>
Result<PreparedZintraImport, ServiceError> prepare_unpacked(const fs::path& data_dir, Unpack unpack) {
  // unpack is called once with the temporary folder and returns the names it left out. The folder
  // must stay until prepare_zintra_folder has copied what it wants.
  auto temp = make_owned_temp_dir("zintra-data-zip");
  if (!temp) return fail(io_error(temp.error()));
  auto left_out = unpack(temp->path());
  if (!left_out) return fail(left_out.error());
  auto prepared = prepare_zintra_folder(temp->path(), data_dir);
  if (!prepared) return fail(prepared.error());
  // A song database unpacked here is read when the songs go in: the folder lives as long.
  if (prepared->songs && !prepared->songs->temp_dir) {
    prepared->songs->temp_dir = std::make_shared<TempDir>(std::move(*temp));
  }
  auto& listed = prepared->report.left_out;
  listed.insert(listed.begin(), left_out->begin(), left_out->end());
  return prepared;
}

}  // namespace

// The order of the tests matters: a zintrax backup is itself a zip, so it is refused before the
// zip branch could unpack it as Zintra data.
Result<PreparedZintraImport, ServiceError> prepare_zintra_data(std::string_view bytes,
                                                               std::optional<std::string_view> file_name,
                                                               const fs::path& data_dir) {
  if (bytes.empty()) return fail(service_message("tom fil"));
  if (bytes.size() > kZintraMaxInput) return fail(service_message("filen är större än 256 MB"));
  if (named_as_backup(file_name) || is_backup_zip(bytes)) return fail(backup_refused());

  if (bytes.size() >= 15 && songs::is_sqlite_header(bytes)) {
    PreparedZintraImport prepared;
    // A bible database is read whole: only one within the bible budget is taken for one.
    if (bytes.size() <= bibles::kLargestBibleEntry) {
      // Failing to read as a bible is no error here; the same bytes are then tried as a song
      // database, and only that second failure is reported.
      if (auto module = bibles::import_zintra_bible_db(bytes, file_name)) {
        if (auto saved = save_bible_module(data_dir, prepared.report, std::move(*module)); !saved) {
          return fail(saved.error());
        }
        // songs is empty and folder is false, so finish_zintra_import hands this report back
        // unchanged.
        return prepared;
      }
    }
    auto songs = songs::resolve_import_database(bytes, file_name);
    if (!songs) return fail(service_message(songs::display_text(songs.error())));
    prepared.songs = std::move(*songs);
    return prepared;
  }

  if (bytes.size() >= 4 && songs::is_zip_header(bytes)) {
    return prepare_unpacked(data_dir, [&](const fs::path& folder) { return unpack_zintra_zip(bytes, folder); });
  }
  return fail(service_message(std::string(kNeither)));
}

// Makes the same decisions as prepare_zintra_data for input on disk, without loading the whole
// file. file_name is passed separately because the path may be a descriptor that says nothing
// about the uploaded name.
Result<PreparedZintraImport, ServiceError> prepare_zintra_file(const fs::path& file,
                                                               std::optional<std::string_view> file_name,
                                                               const fs::path& data_dir) {
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  if (ec) return fail(io_error(ec));
  if (size == 0) return fail(service_message("tom fil"));
  if (size > kZintraMaxInput) return fail(service_message("filen är större än 256 MB"));
  // The first 16 bytes are enough for both header tests below.
  auto head = read_file_capped(file, 16);
  if (!head) return fail(io_error(head.error()));
  // The header test comes first, so a file that is not a zip is not opened as an archive just to
  // look for a backup.
  if (named_as_backup(file_name) || (songs::is_zip_header(*head) && is_backup_zip_file(file))) {
    return fail(backup_refused());
  }

  if (size >= 15 && songs::is_sqlite_header(*head)) {
    // SQLite opens a database by its resolved name, which an upload held only by its descriptor
    // (/proc/self/fd/N) does not have: a private copy on disk, made by the kernel, is read instead.
    auto temp = make_owned_temp_dir("zintra-upload-db");
    if (!temp) return fail(io_error(temp.error()));
    const fs::path copy = temp->path() / "upload.sqlite";
    fs::copy_file(file, copy, ec);
    if (ec) return fail(io_error(ec));
    PreparedZintraImport prepared;
    if (size <= bibles::kLargestBibleEntry) {
      if (auto module = bibles::import_zintra_bible_file(copy, file_name)) {
        if (auto saved = save_bible_module(data_dir, prepared.report, std::move(*module)); !saved) {
          return fail(saved.error());
        }
        return prepared;
      }
    }
    auto songs = songs::find_song_source(copy);
    if (!songs) return fail(service_message(songs::display_text(songs.error())));
    prepared.songs = std::move(*songs);
    // The songs are read from the copy in the second stage, so its directory goes along with the
    // source. A bible was fully read and saved above, and there the directory can go on return.
    if (!prepared.songs->temp_dir) prepared.songs->temp_dir = std::make_shared<TempDir>(std::move(*temp));
    return prepared;
  }

  if (size >= 4 && songs::is_zip_header(*head)) {
    return prepare_unpacked(data_dir, [&](const fs::path& folder) { return unpack_zintra_zip_file(file, folder); });
  }
  return fail(service_message(std::string(kNeither)));
}

// Runs both stages in one call for a caller that has the library ready; the song source and its
// temporary directory are handed over by the move.
Result<ZintraImportReport, ServiceError> import_zintra_data(std::string_view bytes,
                                                            std::optional<std::string_view> file_name,
                                                            const ZintraImportContext& context) {
  auto prepared = prepare_zintra_data(bytes, file_name, context.data_dir);
  if (!prepared) return fail(prepared.error());
  return finish_zintra_import(std::move(*prepared), context.library);
}

}  // namespace zx::services
