// The live credits' lookup of a title in the title index (declared in search.h).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ascii.h"
#include "core/unicode.h"
#include "songs/library_impl.h"
#include "songs/search.h"

namespace zx::songs {
namespace {

// The lowest row id of a stored title that equals `wanted` but for the case of ASCII letters.
// The title index orders bytes, so the spellings of one title in other cases lie apart in it; the
// walk builds them letter by letter and follows only a spelling some stored title begins with,
// one seek of the index each, so it reads a few index pages per letter however many songs there
// are (a comparison under NOCASE could use no index and read every row).
Result<std::optional<std::int64_t>, SongError> lowest_id_of_title(SqliteDatabase& db, std::string_view wanted) {
  // One read transaction for the whole walk, so the file is locked and checked once, not at every seek.
  std::optional<SqliteTransaction> reading;
  if (!db.in_transaction()) {
    auto begun = db.begin();
    if (!begun) return fail(song_error(begun.error()));
    reading.emplace(std::move(*begun));
  }
  auto begins = SqliteStatement::prepare(db, "SELECT 1 FROM songs WHERE title >= ?1 AND title < ?2 LIMIT 1");
  if (!begins) return fail(song_error(begins.error()));
  auto equal = SqliteStatement::prepare(db, "SELECT id FROM songs WHERE title = ?1 ORDER BY id LIMIT 1");
  if (!equal) return fail(song_error(equal.error()));
  auto first_row = [](SqliteStatement& statement, const auto&... values) -> Result<bool, SongError> {
    statement.reset();
    if (auto bound = statement.bind_all(values...); !bound) return fail(song_error(bound.error()));
    auto row = statement.step();
    if (!row) return fail(song_error(row.error()));
    return *row;
  };

  std::vector<std::string> spellings{std::string()};
  std::size_t taken = 0;  // bytes of `wanted` in every spelling
  for (std::size_t at = 0; at < wanted.size(); ++at) {
    const char letter = wanted[at];
    if (!is_ascii_letter(static_cast<unsigned char>(letter))) continue;
    const std::string_view between = wanted.substr(taken, at - taken);
    std::vector<std::string> longer;
    for (const auto& spelling : spellings) {
      const char lower = ascii_lower(letter);
      for (const char cased : {static_cast<char>(lower - 'a' + 'A'), lower}) {
        std::string from = spelling;
        from.append(between).push_back(cased);
        std::string below = from;
        below.back() = static_cast<char>(cased + 1);  // the first text after every one that begins with `from`
        auto begun = first_row(*begins, from, below);
        if (!begun) return fail(begun.error());
        if (*begun) longer.push_back(std::move(from));
      }
    }
    if (longer.empty()) return std::optional<std::int64_t>{};
    spellings = std::move(longer);
    taken = at + 1;
  }

  std::optional<std::int64_t> lowest;
  for (auto& spelling : spellings) {
    spelling.append(wanted.substr(taken));
    auto found = first_row(*equal, spelling);
    if (!found) return fail(found.error());
    if (!*found) continue;
    auto id = equal->integer(0);
    if (!id) return fail(song_error(id.error()));
    if (!lowest || *id < *lowest) lowest = *id;
  }
  return lowest;
}

}  // namespace

Result<std::optional<StoredSong>, SongError> find_song_by_exact_title(SongLibrary& library, std::string_view title) {
  const std::string_view wanted = trim_white_space(title);
  if (wanted.empty()) return std::optional<StoredSong>{};
  auto id = lowest_id_of_title(library.impl->db, wanted);
  if (!id) return fail(id.error());
  if (!*id) return std::optional<StoredSong>{};
  return get_song(library, **id);
}

}  // namespace zx::songs
