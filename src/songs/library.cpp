/*
 * Keeps songs in one SQLite table, where the JSON payload is the record and the title and search
 * text are derived from it for lookups. Opening checks the path, the first bytes and the schema
 * before it writes anything, so a foreign file is left as it was. Single inserts and imports both
 * go through insert_with, which wraps each song in a savepoint; updates replace the whole row.
 * Successful writes are reported through note_song_written, which keeps what the shared Impl
 * remembers in step. Backups are written beside their target and renamed over it.
 */
#include "songs/library.h"

#include <system_error>

#include "core/io_error.h"
#include "core/unicode.h"
#include "core/utf8.h"
#include "core/write_atomic.h"
#include "songs/file_head.h"
#include "songs/library_impl.h"
#include "songs/song_json.h"

namespace zx::songs {
namespace {

// Run at every opening, hence IF NOT EXISTS. The column order must agree with kOurColumns, or the
// next opening refuses the file. The index on zintra_id is not unique: only the count in
// import_stored_songs keeps a song from being imported twice. AUTOINCREMENT keeps the id of a
// deleted row from being given to a new song.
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

// How long SQLite waits for another connection's lock before a call fails as busy.
constexpr int kBusyTimeoutMs = 5000;
// With uri on, a name beginning with "file:" would be parsed as a URI, which is why
// open_song_library passes an absolute path. With no_mutex SQLite does not guard the connection
// itself, so two threads must not use it at once.
constexpr SqliteOpenOptions kLibraryOptions{
    .access = SqliteAccess::ReadWriteCreate, .uri = true, .no_mutex = true, .busy_timeout_ms = kBusyTimeoutMs};

SongError library_io_error(const std::error_code& ec) {
  return SongError{SongError::Kind::Io, swedish_reason(IoError{ec})};
}

// The statements of one insert, prepared once per call of insert_song or once per import.
struct InsertStatements {
  // All of one type and filled by position in prepare, so a changed order here would compile and
  // run the wrong statement.
  SqliteStatement savepoint, insert, set_payload, release, rollback;

  static Result<InsertStatements, SongError> prepare(const SqliteDatabase& db) {
    auto savepoint = SqliteStatement::prepare(db, "SAVEPOINT insert_song");
    if (!savepoint) return fail(song_error(savepoint.error()));
    auto insert = SqliteStatement::prepare(
        db, "INSERT INTO songs (zintra_id, title, search_text, payload) VALUES (?1, ?2, ?3, ?4)");
    if (!insert) return fail(song_error(insert.error()));
    auto set_payload = SqliteStatement::prepare(db, "UPDATE songs SET payload = ?1 WHERE id = ?2");
    if (!set_payload) return fail(song_error(set_payload.error()));
    auto release = SqliteStatement::prepare(db, "RELEASE insert_song");
    if (!release) return fail(song_error(release.error()));
    auto rollback = SqliteStatement::prepare(db, "ROLLBACK TO insert_song");
    if (!rollback) return fail(song_error(rollback.error()));
    return InsertStatements{std::move(*savepoint), std::move(*insert), std::move(*set_payload),
                            std::move(*release), std::move(*rollback)};
  }
};

// The reset comes first, so a statement that has already run can be run again.
Result<void, SongError> run_once(SqliteStatement& statement) {
  statement.reset();
  if (auto done = statement.run(); !done) return fail(song_error(done.error()));
  return {};
}

// Binds ?1, ?2, ... in order and runs the statement once.
template <class... Values>
Result<void, SongError> run_with(SqliteStatement& statement, const Values&... values) {
  // Before the binding, because SQLite refuses new values on a statement that has been stepped and
  // not reset.
  statement.reset();
  if (auto bound = statement.bind_all(values...); !bound) return fail(song_error(bound.error()));
  if (auto done = statement.run(); !done) return fail(song_error(done.error()));
  return {};
}

// Inserts the row and writes the payload again with the new id, inside a savepoint, so that a
// failure of the second write leaves no row whose payload disagrees with its id.
Result<std::int64_t, SongError> insert_with(SongLibrary::Impl& impl, InsertStatements& st, StoredSong& song) {
  // Cleaned before anything is derived, so that title, search text and payload come from the same
  // texts.
  clean_song_texts(song);
  // Raised before the write, whether or not it succeeds; the value from before goes to
  // note_song_written.
  const std::uint64_t generation_before = impl.write_generation++;
  // Still carries the old id. The new one is known only after the insert, but the payload column
  // may not be null.
  const std::string first_payload = stored_song_to_json(song);
  const std::string_view title = song_title(song.song);
  const std::string search_text = build_search_text(song);

  if (auto opened = run_once(st.savepoint); !opened) return fail(opened.error());
  const std::int64_t old_id = song.id;
  // ROLLBACK TO undoes the writes but leaves the savepoint open, so a RELEASE has to follow or
  // later writes would end up inside it. Their own results are dropped in favour of the error that
  // led here. The song gets its old id back, though its texts stay cleaned.
  auto undo = [&](SongError error) -> Result<std::int64_t, SongError> {
    song.id = old_id;
    (void)run_once(st.rollback);
    (void)run_once(st.release);
    return fail(std::move(error));
  };

  if (auto inserted = run_with(st.insert, song.zintra_id, title, search_text, first_payload); !inserted)
    return undo(inserted.error());

  // Read right after the insert, as a later insert on this connection would replace it.
  song.id = impl.db.last_insert_rowid();
  const std::string payload = stored_song_to_json(song);
  if (auto updated = run_with(st.set_payload, payload, song.id); !updated) return undo(updated.error());

  // Outside a transaction the savepoint is itself the transaction, so for insert_song this is the
  // commit and can fail. During an import it only folds the song into the batch.
  if (auto released = run_once(st.release); !released) return undo(released.error());
  // Last, so that a song whose writes were undone is not noted.
  note_song_written(impl, generation_before, song, title, search_text);
  return song.id;
}

// The single count a COUNT(*) statement gives with `value` bound to ?1 (0 without a row).
Result<std::int64_t, SqliteError> count_rows(SqliteStatement& count, std::int64_t value) {
  count.reset();
  if (auto bound = count.bind(1, value); !bound) return fail(bound.error());
  auto row = count.step();
  if (!row) return fail(row.error());
  if (!*row) return 0;
  return count.integer(0);
}

// The columns of our "songs" table, in order.
constexpr std::string_view kOurColumns[] = {"id", "zintra_id", "title", "search_text", "payload"};

// The path may hold bytes that are not UTF-8, so it is decoded with replacements for the message.
SongError not_a_library(const std::filesystem::path& file) {
  return message_error("«" + decode_utf8_lossy(file.native()) +
                       "» är inget sångbibliotek för zintrax — filen lämnades orörd");
}

// Before anything is written: the file must be an empty database (a new library) or hold our
// "songs" table. Another program's database, or a file that is no database, stays untouched.
Result<void, SongError> check_library_schema(const SqliteDatabase& db, const std::filesystem::path& file) {
  auto objects = SqliteStatement::prepare(db, "SELECT count(*) FROM sqlite_schema");
  if (!objects) return fail(song_error(objects.error()));
  auto row = objects->step();
  if (!row) return fail(song_error(row.error()));
  auto count = objects->integer(0);
  if (!count) return fail(song_error(count.error()));
  // No table, index or other object at all: a new file or an empty database, which may become a
  // library.
  if (*count == 0) return {};

  // Gives no rows when there is no such table, so another program's database ends with zero
  // columns seen and is refused below.
  auto columns = SqliteStatement::prepare(db, "SELECT name FROM pragma_table_info('songs')");
  if (!columns) return fail(song_error(columns.error()));
  std::size_t seen = 0;
  for (;;) {
    auto more = columns->step();
    if (!more) return fail(song_error(more.error()));
    if (!*more) break;
    // The count is tested first, so that a sixth column is refused instead of read past the end of
    // kOurColumns.
    if (seen == std::size(kOurColumns) || columns->as_text(0) != kOurColumns[seen]) return fail(not_a_library(file));
    ++seen;
  }
  // Catches a table that stops early, since the loop only compares the columns it meets.
  if (seen != std::size(kOurColumns)) return fail(not_a_library(file));
  return {};
}

// Uses a flag and not out.empty(), because an empty first text is a line too: "" and then "Andra"
// give a line feed and "Andra".
void add_line(std::string& out, bool& first, std::string_view text) {
  if (!first) out.push_back('\n');
  first = false;
  out.append(text);
}

}  // namespace

// As given to open_song_library, so it may be relative.
const std::filesystem::path& SongLibrary::path() const { return impl->path; }

// One line for each text, so that the end of one and the start of the next do not run together.
// The result is stored in the row at each write; a change to what is collected here therefore
// reaches a stored song only when it is saved again.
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
    // Name and number share a line: "Psalmer" with entry "12" becomes "psalmer 12".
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
  // Lower-cased once at the end, so it has to be searched with text lower-cased in the same way.
  return to_lower(joined);
}

Result<SongLibrary, SongError> open_song_library(const std::filesystem::path& file) {
  std::error_code ec;
  const auto parent = file.parent_path();
  // A bare file name has no parent, and creating an empty path would be an error.
  if (!parent.empty()) {
    std::filesystem::create_directories(parent, ec);
    if (ec) return fail(library_io_error(ec));
  }
  // Always an absolute path, so that a name beginning with "file:" is never read as a URI.
  const auto absolute = std::filesystem::absolute(file, ec);
  if (ec) return fail(library_io_error(ec));
  const std::string text = absolute.string();
  if (!is_valid_utf8(text)) return fail(sqlite_error("sökvägen är inte giltig UTF-8"));
  // SQLite takes the name as a C string, which would end at the NUL and name another file.
  if (text.find('\0') != std::string::npos) return fail(sqlite_error("sökvägen innehåller ett NUL-tecken"));

  // Something that is there and is no SQLite database is refused before SQLite looks at it.
  const auto status = std::filesystem::status(absolute, ec);
  // A missing file passes, as it will be created; a directory or device is refused.
  if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) return fail(not_a_library(file));
  // A file of zero bytes skips the check of its header, because SQLite takes it for an empty
  // database.
  if (std::filesystem::is_regular_file(status) && std::filesystem::file_size(absolute, ec) > 0 && !ec) {
    auto head = read_file_head(absolute);
    if (!head) return fail(head.error());
    if (!is_sqlite_header(*head)) return fail(not_a_library(file));
  }

  auto db = SqliteDatabase::open(text, kLibraryOptions);
  if (!db) return fail(song_error(db.error()));
  // Has to come before the schema is run, which would otherwise add our table to another program's
  // database.
  if (auto ours = check_library_schema(*db, file); !ours) return fail(ours.error());
  if (auto schema = db->exec(kSchema); !schema) return fail(song_error(schema.error()));

  // Made only once the file is open and checked, and shared, so copies of a SongLibrary use the
  // same connection and path.
  auto impl = std::make_shared<SongLibrary::Impl>();
  impl->path = file;
  impl->db = std::move(*db);
  return SongLibrary{std::move(impl)};
}

// Changes the song it is given: its texts are cleaned, and its id, whatever it was, becomes that
// of the new row.
Result<std::int64_t, SongError> insert_song(SongLibrary& library, StoredSong& song) {
  auto statements = InsertStatements::prepare(library.impl->db);
  if (!statements) return fail(statements.error());
  return insert_with(*library.impl, *statements, song);
}

// Works on a copy, as cleaning changes the texts. The whole row is replaced, so the caller passes
// the complete song and not only what changed.
Result<void, SongError> update_song(SongLibrary& library, const StoredSong& given) {
  StoredSong song = given;
  clean_song_texts(song);
  auto& impl = *library.impl;
  // Row ids begin at 1; 0 is the id of a song that has not been stored.
  if (song.id <= 0) return fail(message_error("sången saknar id"));
  // Asked first because an UPDATE that matches no row still succeeds in SQLite, and the missing
  // song would go unnoticed.
  auto exists = SqliteStatement::prepare(impl.db, "SELECT id FROM songs WHERE id = ?1");
  if (!exists) return fail(song_error(exists.error()));
  if (auto bound = exists->bind(1, song.id); !bound) return fail(song_error(bound.error()));
  auto row = exists->step();
  if (!row) return fail(song_error(row.error()));
  if (!*row) return fail(message_error("sången finns inte i biblioteket"));
  if (auto id = exists->integer(0); !id) return fail(song_error(id.error()));

  const std::string payload = stored_song_to_json(song);
  const std::string search_text = build_search_text(song);
  auto update = SqliteStatement::prepare(
      impl.db, "UPDATE songs SET zintra_id = ?1, title = ?2, search_text = ?3, payload = ?4 WHERE id = ?5");
  if (!update) return fail(song_error(update.error()));
  // Raised only after the checks, so a refused song leaves the generation alone.
  const std::uint64_t generation_before = impl.write_generation++;
  const std::string_view title = song_title(song.song);
  if (auto updated = run_with(*update, song.zintra_id, title, search_text, payload, song.id); !updated)
    return fail(updated.error());
  note_song_written(impl, generation_before, song, title, search_text);
  return {};
}

// Rebuilds the song from the payload alone, its id included, which is why insert_with writes the
// payload a second time. An id without a row is no error but an empty optional.
Result<std::optional<StoredSong>, SongError> get_song(SongLibrary& library, std::int64_t id) {
  auto select = SqliteStatement::prepare(library.impl->db, "SELECT payload FROM songs WHERE id = ?1");
  if (!select) return fail(song_error(select.error()));
  if (auto bound = select->bind(1, id); !bound) return fail(song_error(bound.error()));
  auto row = select->step();
  if (!row) return fail(song_error(row.error()));
  if (!*row) return std::optional<StoredSong>{};
  // A record that is no text or no song is refused naming the row, never with its bytes.
  auto payload = select->text(0);
  if (!payload) return fail(message_error(unreadable_song_text(id)));
  auto song = read_stored_song(*payload);
  if (!song) return fail(message_error(unreadable_song_text(id)));
  // A song stored before the rule of texts from outside was what it is now is shown as it says.
  clean_song_texts(*song);
  return std::optional<StoredSong>{std::move(*song)};
}

Result<std::int64_t, SongError> count_songs(SongLibrary& library) {
  auto count = SqliteStatement::prepare(library.impl->db, "SELECT COUNT(*) FROM songs");
  if (!count) return fail(song_error(count.error()));
  auto row = count->step();
  if (!row) return fail(song_error(row.error()));
  if (!*row) return fail(sqlite_error("COUNT(*) gav ingen rad"));
  auto counted = count->integer(0);
  if (!counted) return fail(song_error(counted.error()));
  return *counted;
}

// Adds the counters and moves over failures until the list holds kMostListedFailures; the rest are
// only counted. With one place left and three failures in the part, one is listed and two raise
// failures_left_out.
void add_import_report(SongImportReport& total, SongImportReport part) {
  total.imported += part.imported;
  total.skipped_temporary += part.skipped_temporary;
  total.skipped_existing += part.skipped_existing;
  total.failures_left_out += part.failures_left_out;
  for (auto& failure : part.failed) {
    if (total.failed.size() < kMostListedFailures) {
      total.failed.push_back(std::move(failure));
    } else {
      ++total.failures_left_out;
    }
  }
}

// A song that fails is reported and the rest go on; only a failure of the database work around the
// songs ends the import. Songs without a zintra_id are not compared with anything and are inserted
// each time.
Result<SongImportReport, SongError> import_stored_songs(SongLibrary& library, SongImportBatch batch) {
  auto& impl = *library.impl;
  SongImportReport report;
  report.failed = std::move(batch.failed);
  report.skipped_temporary = batch.skipped_temporary;

  auto duplicates = SqliteStatement::prepare(impl.db, "SELECT COUNT(*) FROM songs WHERE zintra_id = ?1");
  if (!duplicates) return fail(song_error(duplicates.error()));
  auto statements = InsertStatements::prepare(impl.db);
  if (!statements) return fail(statements.error());

  // One transaction for the whole batch (a savepoint per song inside it): thousands of songs
  // then cost one commit, not two each.
  ++impl.write_generation;
  auto transaction = impl.db.begin();
  if (!transaction) return fail(song_error(transaction.error()));
  for (auto& song : batch.songs) {
    if (song.zintra_id) {
      // Runs inside the transaction, so it also sees songs inserted earlier in this batch: the
      // second of two with the same zintra_id is skipped.
      auto count = count_rows(*duplicates, *song.zintra_id);
      if (!count) {
        // The songs inserted so far stay in the library.
        (void)transaction->commit();
        return fail(song_error(count.error()));
      }
      if (*count > 0) {
        ++report.skipped_existing;
        continue;
      }
    }
    // A failure here has already been undone by the song's own savepoint, so the songs before it
    // stay in the transaction.
    auto inserted = insert_with(impl, *statements, song);
    if (inserted) {
      ++report.imported;
    } else {
      // A song without a zintra_id is listed under 0.
      report.failed.emplace_back(song.zintra_id.value_or(0), display_text(inserted.error()));
    }
  }
  // A failed commit rolls the whole batch back as the transaction ends.
  if (auto committed = transaction->commit(); !committed) return fail(song_error(committed.error()));
  return report;
}

namespace {

// Copies the database page by page through SQLite's backup interface into a database file it
// creates itself.
Result<void, SongError> online_backup(SongLibrary& library, const std::filesystem::path& file) {
  auto destination = SqliteDatabase::open(
      file.string(), {.access = SqliteAccess::ReadWriteCreate, .busy_timeout_ms = kBusyTimeoutMs});
  if (!destination) return fail(song_error(destination.error()));
  if (auto copied = library.impl->db.backup_into(*destination); !copied) return fail(song_error(copied.error()));
  return {};
}

// Writes a freshly packed copy without free pages. SQLite refuses this inside a transaction or
// onto a file that already has content.
Result<void, SongError> vacuum_into(SongLibrary& library, const std::filesystem::path& file) {
  auto vacuum = SqliteStatement::prepare(library.impl->db, "VACUUM INTO ?1");
  if (!vacuum) return fail(song_error(vacuum.error()));
  return run_with(*vacuum, file.string());
}

// Writes the copy into a temporary file beside the target with the first method that succeeds,
// then renames it over the target: a failed backup leaves an earlier one in place.
template <class... Methods>
Result<void, SongError> write_beside(SongLibrary& library, const std::filesystem::path& target,
                                     Methods... methods) {
  std::error_code ec;
  const auto absolute_target = std::filesystem::absolute(target, ec);
  if (ec) return fail(library_io_error(ec));
  const std::string text = absolute_target.string();
  if (!is_valid_utf8(text) || text.find('\0') != std::string::npos)
    return fail(message_error("sökvägen till säkerhetskopian är inte UTF-8"));

  // An absolute name never starts with "file:", so SQLite never reads it as a URI.
  auto temporary = absolute_target;
  // In the same directory, so that the rename stays within one file system: "library.sqlite" is
  // first written as ".library.sqlite.backup.tmp".
  temporary.replace_filename("." + absolute_target.filename().string() + ".backup.tmp");
  auto remove_temporary = [&] {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
  };
  // Clears what an interrupted backup may have left, which VACUUM INTO would refuse to write onto.
  // A file that is not there is no error.
  std::filesystem::remove(temporary, ec);
  if (ec) return fail(library_io_error(ec));

  Result<void, SongError> copied = fail(sqlite_error("ingen kopieringsmetod"));
  // The methods must share one function type to stand in this list. They are tried in the order
  // given, and if all fail the last one's error is returned.
  for (auto method : {methods...}) {
    copied = method(library, temporary);
    if (copied) break;
    // Half a copy from one method must not be in the way of the next.
    remove_temporary();
  }
  if (!copied) return copied;
  // Synced before the rename, so the target's name does not come to stand for data that has not
  // reached the disk.
  if (auto renamed = sync_and_rename(temporary, absolute_target); !renamed) {
    remove_temporary();
    return fail(library_io_error(renamed.error().code));
  }
  return {};
}

}  // namespace

// Prefers the packed copy and falls back to the page copy when that fails.
Result<void, SongError> backup_song_library(SongLibrary& library, const std::filesystem::path& target) {
  return write_beside(library, target, &vacuum_into, &online_backup);
}

// Page copy only, so free pages are carried over and nothing is repacked.
Result<void, SongError> copy_song_library(SongLibrary& library, const std::filesystem::path& target) {
  return write_beside(library, target, &online_backup);
}

}  // namespace zx::songs
