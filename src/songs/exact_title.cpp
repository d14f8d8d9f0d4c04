// The live credits' lookup of a title in the title index (declared in search.h).
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/ascii.h"
#include "core/unicode.h"
#include "songs/library_impl.h"
#include "songs/search.h"

namespace zx::songs {

// Every stored title with its ASCII letters lower-cased, each with the lowest row id noted for it,
// for the titles whose spellings in other cases are too many to walk (see walk_title_index): then
// a press costs one hash lookup and one row read, however many spellings the library holds.
//
// Read at the first such title from the title index, then kept by this connection's writes
// (note_title_written) until another connection commits (SQLite's data_version). A write only
// lowers the id noted for its title, so for every title the noted id is at most the lowest id
// that holds it now: when the noted row still holds that title, it is the lowest; when it does
// not (the song was renamed, or its insert rolled back), the titles are read anew.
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

// Case spellings of one title a walk follows at most at one letter.
constexpr std::size_t kWalkedSpellings = 8;

struct Walked {
  std::optional<std::int64_t> lowest;
  bool too_many = false;  // more than kWalkedSpellings spellings begin stored titles
};

// The lowest row id of a stored title that equals `wanted` but for the case of ASCII letters.
// The title index orders bytes, so the spellings of one title in other cases lie apart in it; the
// walk builds them letter by letter and follows only a spelling some stored title begins with,
// one seek of the index each, so it reads a few index pages per letter however many songs there
// are (a comparison under NOCASE could use no index and read every row). Where more spellings
// begin stored titles than it follows, it stops: their number doubles with each such letter.
Result<Walked, SongError> walk_title_index(SqliteDatabase& db, std::string_view wanted) {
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
    if (longer.empty()) return Walked{};
    if (longer.size() > kWalkedSpellings) return Walked{std::nullopt, true};
    spellings = std::move(longer);
    taken = at + 1;
  }

  Walked walked;
  for (auto& spelling : spellings) {
    spelling.append(wanted.substr(taken));
    auto found = first_row(*equal, spelling);
    if (!found) return fail(found.error());
    if (!*found) continue;
    auto id = equal->integer(0);
    if (!id) return fail(song_error(id.error()));
    if (!walked.lowest || *id < *walked.lowest) walked.lowest = *id;
  }
  return walked;
}

// The lowest row id of a stored title that equals `wanted` but for the case of ASCII letters: by
// the walk, or by the titles read whole once a walk has met too many spellings.
Result<std::optional<std::int64_t>, SongError> lowest_id_of_title(SongLibrary::Impl& impl, std::string_view wanted) {
  // One read transaction for the whole lookup, so the file is locked and checked once, and the
  // titles read anew and the row read agree.
  std::optional<SqliteTransaction> reading;
  if (!impl.db.in_transaction()) {
    auto begun = impl.db.begin();
    if (!begun) return fail(song_error(begun.error()));
    reading.emplace(std::move(*begun));
  }
  auto version = data_version(impl);
  if (!version) return fail(version.error());
  if (impl.exact_titles && impl.exact_titles->data_version != *version) impl.exact_titles.reset();
  if (!impl.exact_titles) {
    auto walked = walk_title_index(impl.db, wanted);
    if (!walked) return fail(walked.error());
    if (!walked->too_many) return walked->lowest;
  }
  const std::string key = ascii_lower(wanted);
  for (int reading_titles = 0; reading_titles < 2; ++reading_titles) {
    if (reading_titles > 0 || !impl.exact_titles) {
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
