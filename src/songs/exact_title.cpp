// The live credits' lookup of a title (declared in search.h).
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/ascii.h"
#include "core/unicode.h"
#include "songs/library_impl.h"
#include "songs/search.h"

namespace zx::songs {

// Every stored title with its ASCII letters lower-cased, each with the lowest row id noted for it:
// a press onto a song slide costs one hash lookup and one row read, however many songs there are
// and however many spellings of its title in other cases they hold. (The title index orders
// bytes, so those spellings lie apart in it: a walk through it would follow each of them.)
//
// Read once from the title index, then kept by this connection's writes (note_title_written) and
// read anew after another connection's commit (SQLite's data_version). A write only lowers the id
// noted for its title, so for every title the noted id is at most the lowest id that holds it now:
// when the noted row still holds that title, it is the lowest; when it does not (the song was
// renamed, or its insert rolled back), the titles are read anew.
struct ExactTitles {
  std::int64_t data_version = 0;
  std::unordered_map<std::string, std::int64_t> lowest_id;
};

namespace {

Result<std::shared_ptr<ExactTitles>, SongError> read_exact_titles(SongLibrary::Impl& impl, std::int64_t version) {
  // Ordered by title, so SQLite reads the title index alone, never the rows with their records.
  auto select = SqliteStatement::prepare(impl.db, "SELECT title, id FROM songs ORDER BY title");
  if (!select) return fail(song_error(select.error()));
  auto titles = std::make_shared<ExactTitles>();
  titles->data_version = version;
  for (;;) {
    auto row = select->step();
    if (!row) return fail(song_error(row.error()));
    if (!*row) break;
    auto title = select->text(0);
    if (!title) continue;  // a title that is no text equals no text asked for
    auto id = select->integer(1);
    if (!id) return fail(song_error(id.error()));
    auto [at, added] = titles->lowest_id.try_emplace(ascii_lower(*title), *id);
    if (!added && *id < at->second) at->second = *id;
  }
  return titles;
}

// Whether the row `id` is there and its title equals `wanted` but for the case of ASCII letters.
Result<bool, SongError> holds_title(SongLibrary::Impl& impl, std::int64_t id, std::string_view wanted) {
  auto select = SqliteStatement::prepare(impl.db, "SELECT title FROM songs WHERE id = ?1");
  if (!select) return fail(song_error(select.error()));
  if (auto bound = select->bind(1, id); !bound) return fail(song_error(bound.error()));
  auto row = select->step();
  if (!row) return fail(song_error(row.error()));
  if (!*row) return false;
  auto title = select->text(0);
  return title && equal_ignoring_ascii_case(*title, wanted);
}

// The lowest row id of a stored title that equals `wanted` but for the case of ASCII letters.
Result<std::optional<std::int64_t>, SongError> lowest_id_of_title(SongLibrary::Impl& impl, std::string_view wanted) {
  // One read transaction for the whole lookup, so the titles read anew and the row read agree.
  std::optional<SqliteTransaction> reading;
  if (!impl.db.in_transaction()) {
    auto begun = impl.db.begin();
    if (!begun) return fail(song_error(begun.error()));
    reading.emplace(std::move(*begun));
  }
  auto version = data_version(impl);
  if (!version) return fail(version.error());
  const std::string key = ascii_lower(wanted);
  for (int reading = 0; reading < 2; ++reading) {
    if (reading > 0 || !impl.exact_titles || impl.exact_titles->data_version != *version) {
      auto titles = read_exact_titles(impl, *version);
      if (!titles) return fail(titles.error());
      impl.exact_titles = std::move(*titles);
    }
    const auto found = impl.exact_titles->lowest_id.find(key);
    if (found == impl.exact_titles->lowest_id.end()) return std::optional<std::int64_t>{};
    auto holds = holds_title(impl, found->second, wanted);
    if (!holds) return fail(holds.error());
    if (*holds) return std::optional<std::int64_t>(found->second);
  }
  // Not reached: titles read anew in this transaction name rows that hold them.
  return std::optional<std::int64_t>{};
}

}  // namespace

void note_title_written(SongLibrary::Impl& impl, std::int64_t id, std::string_view title) {
  if (!impl.exact_titles) return;
  auto [at, added] = impl.exact_titles->lowest_id.try_emplace(ascii_lower(title), id);
  if (!added && id < at->second) at->second = id;
}

Result<std::optional<StoredSong>, SongError> find_song_by_exact_title(SongLibrary& library, std::string_view title) {
  const std::string_view wanted = trim_white_space(title);
  if (wanted.empty()) return std::optional<StoredSong>{};
  auto id = lowest_id_of_title(*library.impl, wanted);
  if (!id) return fail(id.error());
  if (!*id) return std::optional<StoredSong>{};
  return get_song(library, **id);
}

}  // namespace zx::songs
