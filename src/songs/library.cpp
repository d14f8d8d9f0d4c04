#include "songs/library.h"

#include <sqlite3.h>

#include <system_error>

#include "core/unicode.h"
#include "core/utf8.h"
#include "core/write_atomic.h"
#include "songs/file_head.h"
#include "songs/library_impl.h"
#include "songs/song_json.h"

namespace zx::songs {
namespace {

constexpr char kSchema[] =
    "\n"
    "CREATE TABLE IF NOT EXISTS songs (\n"
    "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "    zintra_id INTEGER,\n"
    "    title TEXT NOT NULL,\n"
    "    search_text TEXT NOT NULL,\n"
    "    payload TEXT NOT NULL\n"
    ");\n"
    "CREATE INDEX IF NOT EXISTS idx_songs_title ON songs(title);\n"
    "CREATE INDEX IF NOT EXISTS idx_songs_zintra_id ON songs(zintra_id);\n";

constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
constexpr int kBusyTimeoutMs = 5000;

SongError io_error(const std::error_code& ec) { return SongError{SongError::Kind::Io, ec.message()}; }

// The statements of one insert, prepared once per call of insert_song or once per import.
struct InsertStatements {
  Statement savepoint, insert, set_payload, release, rollback;

  static Result<InsertStatements, SongError> prepare(const Database& db) {
    auto savepoint = Statement::prepare(db, "SAVEPOINT insert_song");
    if (!savepoint) return fail(savepoint.error());
    auto insert = Statement::prepare(
        db, "INSERT INTO songs (zintra_id, title, search_text, payload) VALUES (?1, ?2, ?3, ?4)");
    if (!insert) return fail(insert.error());
    auto set_payload = Statement::prepare(db, "UPDATE songs SET payload = ?1 WHERE id = ?2");
    if (!set_payload) return fail(set_payload.error());
    auto release = Statement::prepare(db, "RELEASE insert_song");
    if (!release) return fail(release.error());
    auto rollback = Statement::prepare(db, "ROLLBACK TO insert_song");
    if (!rollback) return fail(rollback.error());
    return InsertStatements{std::move(*savepoint), std::move(*insert), std::move(*set_payload),
                            std::move(*release), std::move(*rollback)};
  }
};

Result<void, SongError> run_once(Statement& statement) {
  statement.reset();
  return statement.run();
}

// Inserts the row and writes the payload again with the new id, inside a savepoint, so that a
// failure of the second write leaves no row whose payload disagrees with its id.
Result<std::int64_t, SongError> insert_with(SongLibrary::Impl& impl, InsertStatements& st, StoredSong& song) {
  const std::uint64_t generation_before = impl.write_generation++;
  const std::string first_payload = stored_song_to_json(song);
  const std::string_view title = song_title(song.song);
  const std::string search_text = build_search_text(song);

  if (auto opened = run_once(st.savepoint); !opened) return fail(opened.error());
  const std::int64_t old_id = song.id;
  auto undo = [&](SongError error) -> Result<std::int64_t, SongError> {
    song.id = old_id;
    (void)run_once(st.rollback);
    (void)run_once(st.release);
    return fail(std::move(error));
  };

  st.insert.reset();
  st.insert.bind(1, song.zintra_id).bind(2, title).bind(3, search_text).bind(4, first_payload);
  if (auto inserted = st.insert.run(); !inserted) return undo(inserted.error());

  song.id = sqlite3_last_insert_rowid(impl.db.handle());
  const std::string payload = stored_song_to_json(song);
  st.set_payload.reset();
  st.set_payload.bind(1, payload).bind(2, song.id);
  if (auto updated = st.set_payload.run(); !updated) return undo(updated.error());

  if (auto released = run_once(st.release); !released) return undo(released.error());
  note_song_written(impl, generation_before, song.id, title, search_text);
  return song.id;
}

// The columns of our "songs" table, in order.
constexpr std::string_view kOurColumns[] = {"id", "zintra_id", "title", "search_text", "payload"};

SongError not_a_library(const std::filesystem::path& file) {
  return message_error("«" + decode_utf8_lossy(file.native()) +
                       "» är inget sångbibliotek för zintrax — filen lämnades orörd");
}

// Before anything is written: the file must be an empty database (a new library) or hold our
// "songs" table. Another program's database, or a file that is no database, stays untouched.
Result<void, SongError> check_library_schema(const Database& db, const std::filesystem::path& file) {
  auto objects = Statement::prepare(db, "SELECT count(*) FROM sqlite_schema");
  if (!objects) return fail(objects.error());
  auto row = objects->step();
  if (!row) return fail(row.error());
  auto count = objects->integer(0);
  if (!count) return fail(count.error());
  if (*count == 0) return {};

  auto columns = Statement::prepare(db, "SELECT name FROM pragma_table_info('songs')");
  if (!columns) return fail(columns.error());
  std::size_t seen = 0;
  for (;;) {
    auto more = columns->step();
    if (!more) return fail(more.error());
    if (!*more) break;
    if (seen == std::size(kOurColumns) || columns->as_text(0) != kOurColumns[seen]) return fail(not_a_library(file));
    ++seen;
  }
  if (seen != std::size(kOurColumns)) return fail(not_a_library(file));
  return {};
}

void add_line(std::string& out, bool& first, std::string_view text) {
  if (!first) out.push_back('\n');
  first = false;
  out.append(text);
}

}  // namespace

const std::filesystem::path& SongLibrary::path() const { return impl->path; }

std::string build_search_text(const StoredSong& record) {
  const Song& song = record.song;
  std::string joined;
  bool first = true;
  for (const auto& title : song.titles) add_line(joined, first, title);
  for (const auto& author : song.authors) add_line(joined, first, author.name);
  for (const auto& verse : song.verses)
    for (const auto& line : verse.lines) add_line(joined, first, line);
  for (const auto& topic : record.topics) add_line(joined, first, topic);
  for (const auto& book : record.songbooks) {
    if (book.entry) {
      add_line(joined, first, book.name);
      joined.push_back(' ');
      joined.append(*book.entry);
    } else {
      add_line(joined, first, book.name);
    }
  }
  if (record.comments) add_line(joined, first, *record.comments);
  if (song.ccli) add_line(joined, first, *song.ccli);
  if (song.copyright) add_line(joined, first, *song.copyright);
  return to_lower(joined);
}

Result<SongLibrary, SongError> open_song_library(const std::filesystem::path& file) {
  std::error_code ec;
  const auto parent = file.parent_path();
  if (!parent.empty()) {
    std::filesystem::create_directories(parent, ec);
    if (ec) return fail(io_error(ec));
  }
  // Always an absolute path, so that a name beginning with "file:" is never read as a URI.
  const auto absolute = std::filesystem::absolute(file, ec);
  if (ec) return fail(io_error(ec));
  const std::string text = absolute.string();
  if (!is_valid_utf8(text)) return fail(sqlite_error("sökvägen är inte giltig UTF-8"));
  if (text.find('\0') != std::string::npos) return fail(sqlite_error("sökvägen innehåller ett NUL-tecken"));

  // Something that is there and is no SQLite database is refused before SQLite looks at it.
  const auto status = std::filesystem::status(absolute, ec);
  if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) return fail(not_a_library(file));
  if (std::filesystem::is_regular_file(status) && std::filesystem::file_size(absolute, ec) > 0 && !ec) {
    auto head = read_file_head(absolute);
    if (!head) return fail(head.error());
    if (!is_sqlite_header(*head)) return fail(not_a_library(file));
  }

  auto db = Database::open(text, kOpenFlags, kBusyTimeoutMs);
  if (!db) return fail(db.error());
  if (auto ours = check_library_schema(*db, file); !ours) return fail(ours.error());
  if (auto schema = db->exec(kSchema); !schema) return fail(schema.error());

  auto impl = std::make_shared<SongLibrary::Impl>();
  impl->path = file;
  impl->db = std::move(*db);
  return SongLibrary{std::move(impl)};
}

Result<std::int64_t, SongError> insert_song(SongLibrary& library, StoredSong& song) {
  auto statements = InsertStatements::prepare(library.impl->db);
  if (!statements) return fail(statements.error());
  return insert_with(*library.impl, *statements, song);
}

Result<void, SongError> update_song(SongLibrary& library, const StoredSong& song) {
  auto& impl = *library.impl;
  if (song.id <= 0) return fail(message_error("sången saknar id"));
  auto exists = Statement::prepare(impl.db, "SELECT id FROM songs WHERE id = ?1");
  if (!exists) return fail(exists.error());
  exists->bind(1, song.id);
  auto row = exists->step();
  if (!row) return fail(row.error());
  if (!*row) return fail(message_error("sången finns inte i biblioteket"));
  if (auto id = exists->integer(0); !id) return fail(id.error());

  const std::string payload = stored_song_to_json(song);
  const std::string search_text = build_search_text(song);
  auto update = Statement::prepare(
      impl.db, "UPDATE songs SET zintra_id = ?1, title = ?2, search_text = ?3, payload = ?4 WHERE id = ?5");
  if (!update) return fail(update.error());
  const std::uint64_t generation_before = impl.write_generation++;
  const std::string_view title = song_title(song.song);
  update->bind(1, song.zintra_id).bind(2, title).bind(3, search_text).bind(4, payload).bind(5, song.id);
  if (auto updated = update->run(); !updated) return fail(updated.error());
  note_song_written(impl, generation_before, song.id, title, search_text);
  return {};
}

Result<std::optional<StoredSong>, SongError> get_song(SongLibrary& library, std::int64_t id) {
  auto select = Statement::prepare(library.impl->db, "SELECT payload FROM songs WHERE id = ?1");
  if (!select) return fail(select.error());
  select->bind(1, id);
  auto row = select->step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<StoredSong>{};
  auto payload = select->text(0);
  if (!payload) return fail(payload.error());
  auto song = read_stored_song(*payload);
  if (!song) return fail(song.error());
  return std::optional<StoredSong>{std::move(*song)};
}

Result<std::int64_t, SongError> count_songs(SongLibrary& library) {
  auto count = Statement::prepare(library.impl->db, "SELECT COUNT(*) FROM songs");
  if (!count) return fail(count.error());
  auto row = count->step();
  if (!row) return fail(row.error());
  if (!*row) return fail(sqlite_error("COUNT(*) gav ingen rad"));
  return count->integer(0);
}

Result<SongImportReport, SongError> import_stored_songs(SongLibrary& library, SongImportBatch batch) {
  auto& impl = *library.impl;
  SongImportReport report;
  report.failed = std::move(batch.failed);
  report.skipped_temporary = batch.skipped_temporary;

  auto duplicates = Statement::prepare(impl.db, "SELECT COUNT(*) FROM songs WHERE zintra_id = ?1");
  if (!duplicates) return fail(duplicates.error());
  auto statements = InsertStatements::prepare(impl.db);
  if (!statements) return fail(statements.error());

  // One transaction for the whole batch (a savepoint per song inside it): thousands of songs
  // then cost one commit, not two each.
  ++impl.write_generation;
  if (auto begun = impl.db.exec("BEGIN"); !begun) return fail(begun.error());
  for (auto& song : batch.songs) {
    if (song.zintra_id) {
      duplicates->reset();
      duplicates->bind(1, *song.zintra_id);
      auto row = duplicates->step();
      Result<std::int64_t, SongError> count =
          !row ? Result<std::int64_t, SongError>(fail(row.error()))
               : (*row ? duplicates->integer(0) : Result<std::int64_t, SongError>(0));
      if (!count) {
        // The songs inserted so far stay in the library.
        (void)impl.db.exec("COMMIT");
        return fail(count.error());
      }
      if (*count > 0) {
        ++report.skipped_existing;
        continue;
      }
    }
    auto inserted = insert_with(impl, *statements, song);
    if (inserted) {
      ++report.imported;
    } else {
      report.failed.emplace_back(song.zintra_id.value_or(0), display_text(inserted.error()));
    }
  }
  if (auto committed = impl.db.exec("COMMIT"); !committed) {
    (void)impl.db.exec("ROLLBACK");
    return fail(committed.error());
  }
  return report;
}

namespace {

Result<void, SongError> online_backup(SongLibrary& library, const std::filesystem::path& file) {
  auto destination = Database::open(file.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, kBusyTimeoutMs);
  if (!destination) return fail(destination.error());
  sqlite3_backup* backup = sqlite3_backup_init(destination->handle(), "main", library.impl->db.handle(), "main");
  if (backup == nullptr) return fail(destination->last_error());
  sqlite3_backup_step(backup, -1);
  if (sqlite3_backup_finish(backup) != SQLITE_OK) return fail(destination->last_error());
  return {};
}

Result<void, SongError> vacuum_into(SongLibrary& library, const std::filesystem::path& file) {
  auto vacuum = Statement::prepare(library.impl->db, "VACUUM INTO ?1");
  if (!vacuum) return fail(vacuum.error());
  vacuum->bind(1, std::string_view(file.string()));
  return vacuum->run();
}

// Writes the copy into a temporary file beside the target with the first method that succeeds,
// then renames it over the target: a failed backup leaves an earlier one in place.
template <class... Methods>
Result<void, SongError> write_beside(SongLibrary& library, const std::filesystem::path& target,
                                     Methods... methods) {
  std::error_code ec;
  const auto absolute_target = std::filesystem::absolute(target, ec);
  if (ec) return fail(io_error(ec));
  const std::string text = absolute_target.string();
  if (!is_valid_utf8(text) || text.find('\0') != std::string::npos)
    return fail(message_error("sökvägen till säkerhetskopian är inte UTF-8"));

  // An absolute name never starts with "file:", so SQLite never reads it as a URI.
  auto temporary = absolute_target;
  temporary.replace_filename("." + absolute_target.filename().string() + ".backup.tmp");
  auto remove_temporary = [&] {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
  };
  std::filesystem::remove(temporary, ec);
  if (ec) return fail(io_error(ec));

  Result<void, SongError> copied = fail(sqlite_error("ingen kopieringsmetod"));
  for (auto method : {methods...}) {
    copied = method(library, temporary);
    if (copied) break;
    remove_temporary();
  }
  if (!copied) return copied;
  if (auto renamed = sync_and_rename(temporary, absolute_target); !renamed) {
    remove_temporary();
    return fail(io_error(renamed.error().code));
  }
  return {};
}

}  // namespace

Result<void, SongError> backup_song_library(SongLibrary& library, const std::filesystem::path& target) {
  return write_beside(library, target, &vacuum_into, &online_backup);
}

Result<void, SongError> copy_song_library(SongLibrary& library, const std::filesystem::path& target) {
  return write_beside(library, target, &online_backup);
}

}  // namespace zx::songs
