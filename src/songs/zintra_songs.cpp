/*
 * Turns a foreign song database into batches of stored songs. The tables and columns are probed
 * first; the main query then names just those columns the file has, and the statements for
 * authors, songbooks and topics are prepared once and rebound for each song. Every row of the main
 * query passes through text values into a song, and a song that fails goes into the batch's
 * failure list while the read continues. A missing main table or lyrics column, a failing main
 * query or a refusing sink ends the read instead. The indexed copies of the link tables are made
 * before the per-song statements, so that those find the copies.
 */
#include "songs/zintra_songs.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <memory>
#include <cstdint>
#include <iterator>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "core/ascii.h"
#include "core/outside_database.h"
#include "core/paths.h"
#include "core/unicode.h"
#include "core/utf8.h"
#include "songs/lyrics_xml.h"
#include "songs/song_xml.h"

namespace zx::songs {
namespace {


// The tests compare this message and the next one word for word, so a new wording has to be made
// there as well.
constexpr std::string_view kNoSongsTable = "filen saknar tabellen songs — är det en Zintra songs.sqlite?";
constexpr std::string_view kNoLyricsColumn =
    "filen är inte Zintra:s sångdatabas (saknar lyrics). En .zinxbak återställs med Återställ.";

// The columns of the main query: always the first three, then those of the rest the table has.
constexpr std::array<std::string_view, 3> kRequiredColumns = {"id", "title", "lyrics"};
// A column the table lacks is left out of the query, and RowValues then answers its name with
// nullopt, just as for a NULL.
constexpr std::array<std::string_view, 8> kOptionalColumns = {
    "alternate_title", "verse_order", "copyright",    "comments",
    "ccli_number",     "temporary",   "song_book_id", "song_number"};

// read_authors relies on this column order: 0 display name, 1 first name, 2 last name, 3 type. No
// query here has an ORDER BY, so the order of the rows is the one SQLite's plan gives.
constexpr char kAuthorsWithTypeQuery[] =
    "SELECT a.display_name, a.first_name, a.last_name, s.author_type\n"
    "         FROM authors a JOIN authors_songs s ON s.author_id = a.id\n"
    "         WHERE s.song_id = ?";
// Used when authors_songs has no author_type. Naming the column anyway would make the statement
// fail to prepare, and every song with it.
constexpr char kAuthorsQuery[] =
    "SELECT a.display_name, a.first_name, a.last_name\n"
    "         FROM authors a JOIN authors_songs s ON s.author_id = a.id\n"
    "         WHERE s.song_id = ?";
constexpr char kSongbooksQuery[] =
    "SELECT b.name, e.entry FROM songs_songbooks e\n"
    "             JOIN song_books b ON b.id = e.songbook_id\n"
    "             WHERE e.song_id = ?";
// The older layout keeps the book's id in the song row itself, so this is bound to a book id and
// not to a song id like the others.
constexpr char kSongbookByIdQuery[] = "SELECT name FROM song_books WHERE id = ?";
constexpr char kTopicsQuery[] =
    "SELECT t.name FROM topics t JOIN songs_topics s ON s.topic_id = t.id WHERE s.song_id = ?";
// sizeof counts the closing zero, hence the minus one. The asserts pin the exact length of each
// text, with the line breaks and indentation inside the literals, so an edit to a query must
// change its number too.
static_assert(sizeof kAuthorsWithTypeQuery - 1 == 159 && sizeof kAuthorsQuery - 1 == 144);
static_assert(sizeof kSongbooksQuery - 1 == 133 && sizeof kSongbookByIdQuery - 1 == 40);
static_assert(sizeof kTopicsQuery - 1 == 88);

using Values = std::vector<std::optional<std::string>>;

// The shortest decimal form that reads back as the same double, never with an exponent.
std::string real_text(double value) {
  // Large enough for any finite double in fixed form: the largest has 309 digits, and the smallest
  // needs a sign, "0." and 324 decimals.
  std::array<char, 400> buffer{};
  // Whole values lose their fraction: 1.0 becomes "1" and 1e20 becomes "100000000000000000000". A
  // flag or id stored as a real is therefore still recognised later.
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
  if (ec != std::errc{}) return std::to_string(value);
  return std::string(buffer.data(), end);
}

// Any value of the main query as text. Text that is not UTF-8 is read as BLOB values are.
std::optional<std::string> value_text(const SqliteStatement& row, int column) {
  // nullopt stands for NULL alone; an empty text comes out as an empty string.
  switch (row.storage_class(column)) {
    case SqliteStorageClass::Null: return std::nullopt;
    // Dereferenced without a check because the case label has already established the storage
    // class.
    case SqliteStorageClass::Integer: return std::to_string(*row.integer(column));
    case SqliteStorageClass::Real: return real_text(row.real(column));
    case SqliteStorageClass::Text:
    case SqliteStorageClass::Blob: {
      const std::string_view bytes = row.as_text(column);
      // Each branch makes a copy, since SQLite's column memory does not outlast the next step.
      // Invalid bytes are replaced and do not fail the song: X'41FF42' gives A, U+FFFD, B.
      return is_valid_utf8(bytes) ? std::string(bytes) : decode_utf8_lossy(bytes);
    }
  }
  return std::nullopt;
}

// A column of a per-song query that must be text or NULL.
Result<std::optional<std::string>, SongError> optional_text(const SqliteStatement& row, int column) {
  // Two layers: the Result carries a failure, the optional inside it a NULL.
  if (row.is_null(column)) return std::optional<std::string>();
  auto text = row.text(column);
  if (!text) return fail(song_error(text.error()));
  // Stricter than value_text: a linked row with broken text fails its song, where a broken title
  // is repaired.
  if (!is_valid_utf8(*text)) {
    return fail(sqlite_error("ogiltig UTF-8 i kolumn " + std::to_string(column)));
  }
  return std::optional<std::string>(std::string(*text));
}

// A column of a per-song query that must be text.
Result<std::string, SongError> required_text(const SqliteStatement& row, int column) {
  // Follows the wording used for other wrong storage classes, with Null as the type, so that
  // failure lists read alike.
  if (row.is_null(column)) return fail(sqlite_error("ogiltig kolumntyp Null i kolumn " + std::to_string(column)));
  auto text = optional_text(row, column);
  if (!text) return fail(text.error());
  // The first star opens the Result, the second the optional, which is set because NULL was turned
  // away above.
  return std::move(**text);
}

// A decimal 64-bit integer: an optional sign and digits only.
std::optional<std::int64_t> parse_integer(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  // The whole text has to be a number that fits: "+42" gives 42, while " 4", "4a", "4.5" and
  // "9223372036854775808" give nothing.
  return parse_signed(*text);
}

// Nothing is trimmed, so " 1" and "true " do not count. A stored 1, 1.0 or '1' has become "1" by
// now and does; 2 and 1.5 do not.
bool is_temporary(const std::optional<std::string>& text) {
  if (!text) return false;
  return *text == "1" || (text->size() == 4 && equal_ignoring_ascii_case(*text, "true"));
}

// The result points into the string of `text` and must not outlive it. NULL passes through as
// nullopt, which spares the trimming and parsing callers a case of their own.
std::optional<std::string_view> view(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

// Picks the first usable form: a display name that is not blank, first and last name joined,
// whichever of the two exists, and last a fixed word. Only the joined form is trimmed, so a lone "
// Berg " keeps its blanks.
std::string author_name(const std::optional<std::string>& display, const std::optional<std::string>& first,
                        const std::optional<std::string>& last) {
  if (display && !is_blank(*display)) return *display;
  // Present but empty names still count as present: '' and '' give a single space, not "Unknown".
  if (first && last) return std::string(trim_white_space(*first)) + " " + std::string(trim_white_space(*last));
  if (first) return *first;
  if (last) return *last;
  return "Unknown";
}

// The per-song statements, prepared once per read. A statement that could not be prepared makes
// every song that needs it fail with that error.
struct LinkQueries {
  // Three states: no value when the tables are missing, which gives the song no authors; an error
  // when preparing failed, which fails the song; otherwise a statement to rebind. The other
  // queries work the same way.
  std::optional<Result<SqliteStatement, SqliteError>> authors;
  // Column 3 may be read only when this is true, because the plain query has just three columns.
  bool authors_have_type = false;
  std::optional<Result<SqliteStatement, SqliteError>> songbooks;
  std::optional<Result<SqliteStatement, SqliteError>> songbook_by_id;  // the older layout
  std::optional<Result<SqliteStatement, SqliteError>> topics;
};

// Expects `query` to hold a value, which the callers check first. The pointer returned leads into
// `query` itself, so the statement there must stay in place while it is used.
Result<SqliteStatement*, SongError> ready(std::optional<Result<SqliteStatement, SqliteError>>& query, std::int64_t song_id) {
  if (!*query) return fail(song_error(query->error()));
  SqliteStatement& statement = **query;
  // Must come before bind: SQLite refuses new bindings on a statement that has been stepped and
  // not reset, and the last song may have left this one at a row.
  statement.reset();
  if (auto bound = statement.bind(1, song_id); !bound) return fail(song_error(bound.error()));
  return &statement;
}

// Calls `on_row` with each row `query` gives for `song_id`, in order; stops at the first failure.
template <class OnRow>
Result<void, SongError> for_each_row(std::optional<Result<SqliteStatement, SqliteError>>& query, std::int64_t song_id,
                                     OnRow on_row) {
  auto statement = ready(query, song_id);
  if (!statement) return fail(statement.error());
  SqliteStatement& row = **statement;
  for (;;) {
    auto more = row.step();
    if (!more) return fail(song_error(more.error()));
    if (!*more) return {};
    // A failure here leaves the statement in the middle of its rows; the reset in ready() clears
    // that for the next song.
    if (auto taken = on_row(row); !taken) return fail(taken.error());
  }
}

Result<std::vector<Author>, SongError> read_authors(LinkQueries& queries, std::int64_t song_id) {
  std::vector<Author> authors;
  if (!queries.authors) return authors;
  auto read = for_each_row(queries.authors, song_id, [&](SqliteStatement& row) -> Result<void, SongError> {
    auto display = optional_text(row, 0);
    if (!display) return fail(display.error());
    auto first = optional_text(row, 1);
    if (!first) return fail(first.error());
    auto last = optional_text(row, 2);
    if (!last) return fail(last.error());
    Author author{author_name(*display, *first, *last), std::nullopt};
    if (queries.authors_have_type) {
      auto kind = optional_text(row, 3);
      if (!kind) return fail(kind.error());
      // ' words ' becomes "words"; an empty or blank type becomes none.
      author.kind = trimmed_nonempty(view(*kind));
    }
    authors.push_back(std::move(author));
    return {};
  });
  if (!read) return fail(read.error());
  return authors;
}

Result<std::vector<SongbookEntry>, SongError> read_songbooks(LinkQueries& queries, std::int64_t song_id,
                                                            const std::optional<std::string>& book_id,
                                                            const std::optional<std::string>& number) {
  std::vector<SongbookEntry> books;
  if (queries.songbooks) {
    auto read = for_each_row(queries.songbooks, song_id, [&](SqliteStatement& row) -> Result<void, SongError> {
      auto name = required_text(row, 0);
      if (!name) return fail(name.error());
      auto entry = optional_text(row, 1);
      if (!entry) return fail(entry.error());
      books.push_back({std::move(*name), trimmed_nonempty(view(*entry))});
      return {};
    });
    if (!read) return fail(read.error());
    // Returns even when no row was found: with the newer tables present, the song row's own book
    // columns are not consulted.
    return books;
  }
  if (!queries.songbook_by_id) return books;
  const auto id = parse_integer(view(book_id));
  // A book id that is no integer, such as 'tre', means no book and is not a failure; the text '3'
  // works like the number 3.
  if (!id) return books;
  auto statement = ready(queries.songbook_by_id, *id);
  if (!statement) return fail(statement.error());
  SqliteStatement& row = **statement;
  // One step is enough, as a single book is wanted. An id that no book has gives an empty list.
  auto found = row.step();
  if (!found) return fail(song_error(found.error()));
  if (!*found) return books;
  auto name = required_text(row, 0);
  if (!name) return fail(name.error());
  books.push_back({std::move(*name), trimmed_nonempty(view(number))});
  return books;
}

Result<std::vector<std::string>, SongError> read_topics(LinkQueries& queries, std::int64_t song_id) {
  std::vector<std::string> topics;
  if (!queries.topics) return topics;
  auto read = for_each_row(queries.topics, song_id, [&](SqliteStatement& row) -> Result<void, SongError> {
    auto name = required_text(row, 0);
    if (!name) return fail(name.error());
    // Empty names are dropped, but blanks around a name stay: ' Tack ' is kept as it is.
    if (!name->empty()) topics.push_back(std::move(*name));
    return {};
  });
  if (!read) return fail(read.error());
  return topics;
}

// A link table copied into the connection's temporary schema with an index on `song_id`. The
// copy carries the same name, so the per-song statements find it first; without it, every song
// would scan the whole link table (the desktop program keys them by author, book or topic).
// Rows keep their order. When the copy cannot be made, the statements read the table itself.
class IndexedLinkTable {
 public:
  IndexedLinkTable(SqliteDatabase& db, std::string_view table) : db_(db), table_(table) {
    const std::string name(table);
    // CREATE TABLE AS copies rows and column names but no keys or indexes, so the index on song_id
    // has to be made separately.
    const std::string create =
        "CREATE TEMP TABLE " + name + " AS SELECT * FROM main." + name + ";" +
        "CREATE INDEX temp." + name + "_by_song ON " + name + " (song_id);";
    // This happens, for example, when the link table has no song_id to index. The per-song
    // statement then reports that itself when it is prepared.
    if (!exec_in_temp_schema(db_, create)) drop();  // a half-made copy goes
  }
  ~IndexedLinkTable() { drop(); }
  // A second owner would drop the table while the first one's statements still rely on it.
  IndexedLinkTable(const IndexedLinkTable&) = delete;
  IndexedLinkTable& operator=(const IndexedLinkTable&) = delete;

 private:
  // The temp. prefix keeps the drop away from the file's own table of the same name, and IF EXISTS
  // covers a copy that was never made or is already gone. The result is ignored, as a destructor
  // has nobody to report it to.
  void drop() { (void)exec_in_temp_schema(db_, "DROP TABLE IF EXISTS temp." + std::string(table_) + ";"); }
  SqliteDatabase& db_;
  std::string_view table_;  // one of our own fixed names
};

// One row of the main query, by our own column names.
class RowValues {
 public:
  // Keeps a reference to `columns`, which must outlive the row; values_[i] belongs to columns[i].
  RowValues(const std::vector<std::string_view>& columns, Values values)
      : columns_(columns), values_(std::move(values)) {}
  const std::optional<std::string>& operator[](std::string_view name) const {
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      if (columns_[i] == name) return values_[i];
    }
    // Static, so that the reference returned stays valid after the call.
    static const std::optional<std::string> none;
    return none;
  }

 private:
  const std::vector<std::string_view>& columns_;
  Values values_;
};

// The song of one row; a failure lists the song with its id.
Result<StoredSong, SongError> read_song(const RowValues& row, std::int64_t song_id,
                                        std::optional<std::int64_t> zintra_id, LinkQueries& queries) {
  // Returns at the first failure, so the caller gets a complete song or none, and nothing
  // half-filled reaches a batch.
  StoredSong stored;
  stored.zintra_id = zintra_id;
  Song& song = stored.song;

  // Titles are shown on every page: what hides or turns text goes (core's one rule for texts
  // from outside).
  const auto& title = row["title"];
  const std::string shown_title = title ? without_hidden_controls(*title) : std::string();
  // NULL, an empty text and a text of nothing but hidden characters all end up here as empty. A
  // title of two blanks is not empty and stays.
  song.titles.push_back(!shown_title.empty() ? shown_title : "Untitled");

  const auto& lyrics = row["lyrics"];
  // NULL lyrics are read like empty ones: a song without verses, not a failure.
  auto verses = read_lyrics_xml(lyrics ? std::string_view(*lyrics) : std::string_view());
  if (!verses) return fail(verses.error());
  song.verses = std::move(*verses);

  // The alternate title follows the main one in the list, even when both are the same.
  if (const auto& alternate = row["alternate_title"]; alternate && !without_hidden_controls(*alternate).empty()) {
    song.titles.push_back(without_hidden_controls(*alternate));
  }
  if (const auto& order = row["verse_order"]; order) song.verse_order = split_verse_order(*order);

  auto authors = read_authors(queries, song_id);
  if (!authors) return fail(authors.error());
  song.authors = std::move(*authors);
  auto books = read_songbooks(queries, song_id, row["song_book_id"], row["song_number"]);
  if (!books) return fail(books.error());
  stored.songbooks = std::move(*books);
  auto topics = read_topics(queries, song_id);
  if (!topics) return fail(topics.error());
  stored.topics = std::move(*topics);

  song.copyright = trimmed_nonempty(view(row["copyright"]));
  song.ccli = trimmed_nonempty(view(row["ccli_number"]));
  stored.comments = trimmed_nonempty(view(row["comments"]));
  return stored;
}

}  // namespace

bool table_exists(const SqliteDatabase& db, std::string_view table) {
  // The name is bound, not pasted into the text, so a quote in it does no harm to the statement.
  // sqlite_master covers the main schema alone, which keeps the temporary copies out of the
  // answer.
  auto statement = SqliteStatement::prepare(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
  if (!statement || !statement->bind(1, table)) return false;
  auto row = statement->step();
  return row && *row;
}

std::set<std::string> table_columns(const SqliteDatabase& db, std::string_view table) {
  std::set<std::string> columns;
  auto statement = SqliteStatement::prepare(db, "SELECT name FROM pragma_table_info(?)");
  if (!statement || !statement->bind(1, table)) return columns;
  for (;;) {
    auto row = statement->step();
    if (!row || !*row) break;
    if (auto name = statement->text(0)) columns.emplace(*name);
  }
  return columns;
}

Result<void, SongError> read_desktop_song_db(SqliteDatabase& db, const SongBatchSink& sink) {
  if (!table_exists(db, "songs")) return fail(message_error(std::string(kNoSongsTable)));
  const std::set<std::string> song_columns = table_columns(db, "songs");
  if (!song_columns.contains("lyrics")) return fail(message_error(std::string(kNoLyricsColumn)));

  // Both sides of the join are needed. With one missing, the statement could not be prepared and
  // every song would fail, so the link is treated as absent.
  const bool has_authors = table_exists(db, "authors") && table_exists(db, "authors_songs");
  const std::set<std::string> link_columns =
      table_exists(db, "authors_songs") ? table_columns(db, "authors_songs") : std::set<std::string>();

  // Only our own names go into the statement.
  std::vector<std::string_view> columns(kRequiredColumns.begin(), kRequiredColumns.end());
  for (std::string_view name : kOptionalColumns) {
    // The names are compared exactly, so a column spelled with other capitals is left out.
    if (song_columns.contains(std::string(name))) columns.push_back(name);
  }
  std::string sql = "SELECT ";
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) sql += ", ";
    sql += columns[i];
  }
  sql += " FROM songs";
  // A table with the three required columns alone gives "SELECT id, title, lyrics FROM songs". A
  // missing title or id has not been looked for and shows up here as SQLite's own error.
  auto main = SqliteStatement::prepare(db, sql);
  if (!main) return fail(song_error(main.error()));

  // Only our own fixed names are copied.
  std::vector<std::unique_ptr<IndexedLinkTable>> copies;
  const bool new_songbooks = table_exists(db, "songs_songbooks") && table_exists(db, "song_books");
  const bool has_topics = table_exists(db, "topics") && table_exists(db, "songs_topics");
  if (has_authors) copies.push_back(std::make_unique<IndexedLinkTable>(db, "authors_songs"));
  if (new_songbooks) copies.push_back(std::make_unique<IndexedLinkTable>(db, "songs_songbooks"));
  if (has_topics) copies.push_back(std::make_unique<IndexedLinkTable>(db, "songs_topics"));

  // Declared after `copies` so that it is destroyed first: SQLite will not drop a table while a
  // statement is still reading, and the lookup by book id can be left standing at its row.
  LinkQueries queries;
  if (has_authors) {
    queries.authors_have_type = link_columns.contains("author_type");
    queries.authors = SqliteStatement::prepare(db, queries.authors_have_type ? kAuthorsWithTypeQuery : kAuthorsQuery);
  }
  if (new_songbooks) {
    queries.songbooks = SqliteStatement::prepare(db, kSongbooksQuery);
  } else if (song_columns.contains("song_book_id") && table_exists(db, "song_books")) {
    queries.songbook_by_id = SqliteStatement::prepare(db, kSongbookByIdQuery);
  }
  if (has_topics) {
    queries.topics = SqliteStatement::prepare(db, kTopicsQuery);
  }

  SongImportBatch batch;
  std::size_t batch_bytes = 0;
  const auto hand_on = [&]() -> Result<void, SongError> {
    batch_bytes = 0;
    // The exchange leaves an empty batch behind, so counts and failures that were handed on are
    // not handed on again.
    return sink(std::exchange(batch, SongImportBatch{}));
  };
  for (;;) {
    // Checked before the next row is fetched, at the one point that skipped, failed and added rows
    // all pass. A batch that reaches 500 songs goes out with exactly 500.
    if (batch.songs.size() >= kSongBatchSongs || batch_bytes >= kSongBatchBytes) {
      if (auto taken = hand_on(); !taken) return fail(taken.error());
    }
    auto more = main->step();
    if (!more) return fail(song_error(more.error()));
    if (!*more) break;
    Values values;
    values.reserve(columns.size());
    for (std::size_t i = 0; i < columns.size(); ++i) {
      values.push_back(value_text(*main, static_cast<int>(i)));
      // Counted before the row is judged, so temporary and failing songs add to the bytes too.
      if (values.back()) batch_bytes += values.back()->size();
    }
    const RowValues row(columns, std::move(values));

    if (is_temporary(row["temporary"])) {
      ++batch.skipped_temporary;
      continue;
    }
    // A song without a usable id keeps no Zintra id, so that the library never takes two such
    // songs for the same one; its failures are listed under 0.
    const std::optional<std::int64_t> zintra_id = parse_integer(view(row["id"]));
    const std::int64_t song_id = zintra_id.value_or(0);
    auto song = read_song(row, song_id, zintra_id, queries);
    if (!song) {
      batch.failed.emplace_back(song_id, display_text(song.error()));
      // Failures do not count as songs; their messages are measured so that a long run of them
      // also fills a batch.
      batch_bytes += batch.failed.back().second.size();
      continue;
    }
    batch.songs.push_back(std::move(*song));
  }
  // Handed on even when it holds no songs, since it may still carry failures or a skipped count.
  return hand_on();
}

Result<SongImportBatch, SongError> read_desktop_song_db(SqliteDatabase& db) {
  SongImportBatch whole;
  // This sink accepts each batch, so a failure of the read below comes from the database. What was
  // gathered until then is discarded.
  auto read = read_desktop_song_db(db, [&whole](SongImportBatch batch) -> Result<void, SongError> {
    std::move(batch.songs.begin(), batch.songs.end(), std::back_inserter(whole.songs));
    std::move(batch.failed.begin(), batch.failed.end(), std::back_inserter(whole.failed));
    whole.skipped_temporary += batch.skipped_temporary;
    return {};
  });
  if (!read) return fail(read.error());
  return whole;
}

Result<void, SongError> read_zintra_song_file(const std::filesystem::path& file, const SongBatchSink& sink) {
  auto db = open_outside_database(file);
  if (!db) return fail(song_error(db.error()));
  // The sink runs while the file is still open; the connection closes when this function returns.
  return read_desktop_song_db(*db, sink);
}

Result<SongImportBatch, SongError> read_zintra_song_file(const std::filesystem::path& file) {
  auto db = open_outside_database(file);
  if (!db) return fail(song_error(db.error()));
  return read_desktop_song_db(*db);
}

}  // namespace zx::songs
