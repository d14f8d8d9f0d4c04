#include "songs/search.h"

#include <algorithm>
#include <array>
#include <bit>
#include <numeric>
#include <string>
#include <unordered_map>

#include "core/unicode.h"
#include "core/utf8.h"
#include "songs/library_impl.h"
#include "songs/song_json.h"

namespace zx::songs {

// What list_songs needs of every row, kept between calls: ids and titles in list order, the
// initial letters and the search texts. It is rebuilt when this connection has written since
// (write_generation) or another connection has committed (SQLite's data_version), so its answers
// are those of the SQL query it stands in for.
//
// The search texts are kept ASCII-lower-cased in one buffer (the LIKE match ignores ASCII case
// only), with a hashed trigram bitmap per bucket over the songs, so a rare word is checked in a
// handful of songs instead of every text.
struct SearchCache {
  std::uint64_t write_generation = 0;
  std::int64_t data_version = 0;

  struct Entry {
    std::int64_t id = 0;
    std::string title;
    char32_t letter = U'#';
    std::size_t text_begin = 0;
    std::size_t text_end = 0;
    bool has_text = true;  // a NULL search text never matches a query
  };
  std::vector<Entry> entries;  // in list order
  std::string corpus;
  // Every search text is valid UTF-8 without NUL and every title is a text: only then does a
  // byte match in `corpus` say exactly what LIKE says. Otherwise the SQL query runs.
  bool exact = true;

  static constexpr std::size_t kBuckets = 2048;
  std::size_t words_per_bucket = 0;
  std::vector<std::uint64_t> trigram_bits;  // kBuckets rows of words_per_bucket words

  // Answers of find_song_by_title (asked several times per live state request) for the same
  // library state; failures are not kept.
  static constexpr std::size_t kTitleAnswers = 256;
  std::unordered_map<std::string, std::optional<StoredSong>> title_answers;
};

namespace {

constexpr std::size_t kFindLimit = 40;

// The scalar value at `pos` (U+FFFD for an ill-formed sequence); moves `pos` past it.
char32_t next_code_point(std::string_view text, std::size_t& pos) {
  const Utf8Step step = next_utf8(text, pos);
  pos += step.length;
  return step.scalar;
}

// The first character of the full lower-case mapping (the character itself when it has none).
char32_t lower_first(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c;
  std::string one;
  append_utf8(one, c);
  const std::string lowered = to_lower(one);
  if (lowered.empty()) return c;
  std::size_t pos = 0;
  return next_code_point(lowered, pos);
}
constexpr std::size_t kLikePatternLimit = 50000;  // SQLite's default LIKE pattern length limit

bool is_index_alphanumeric(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  return is_alphanumeric(c);
}

char32_t letter_of_folded(char32_t folded) {
  if (folded >= 'a' && folded <= 'z') return folded - 'a' + 'A';
  switch (folded) {
    case U'ä': return U'Ä';
    case U'å': return U'Å';
    case U'ö': return U'Ö';
    default: return U'#';
  }
}

// Position of the first letter or digit of `title` (its size when there is none).
std::size_t first_alphanumeric(std::string_view title) {
  std::size_t pos = 0;
  while (pos < title.size()) {
    std::size_t next = pos;
    if (is_index_alphanumeric(next_code_point(title, next))) return pos;
    pos = next;
  }
  return pos;
}

std::uint32_t trigram_bucket(unsigned char a, unsigned char b, unsigned char c) {
  const std::uint32_t v = (std::uint32_t{a} << 16) | (std::uint32_t{b} << 8) | c;
  return (v * 2654435761u) >> 21;  // top 11 bits: 2048 buckets
}
static_assert(SearchCache::kBuckets == 2048);

bool needs_sql(std::string_view needle) {
  return needle.find_first_of(std::string_view("%_\0", 3)) != std::string_view::npos ||
         needle.size() + 2 > kLikePatternLimit;
}

struct SortItem {
  std::vector<std::uint32_t> key;
  std::int64_t id;
  std::size_t index;
};

void sort_items(std::vector<SortItem>& items) {
  std::stable_sort(items.begin(), items.end(), [](const SortItem& a, const SortItem& b) {
    if (a.key != b.key) return a.key < b.key;
    return a.id < b.id;
  });
}

Result<std::int64_t, SongError> data_version(SongLibrary::Impl& impl) {
  auto pragma = Statement::prepare(impl.db, "PRAGMA data_version");
  if (!pragma) return fail(pragma.error());
  auto row = pragma->step();
  if (!row) return fail(row.error());
  if (!*row) return fail(sqlite_error("PRAGMA data_version gav ingen rad"));
  return pragma->integer(0);
}

Result<std::shared_ptr<SearchCache>, SongError> build_cache(SongLibrary::Impl& impl, std::int64_t version) {
  auto cache = std::make_shared<SearchCache>();
  cache->write_generation = impl.write_generation;
  cache->data_version = version;

  auto select = Statement::prepare(impl.db, "SELECT id, title, search_text FROM songs");
  if (!select) return fail(select.error());
  std::vector<SearchCache::Entry> rows;
  std::string corpus;
  for (;;) {
    auto row = select->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    SearchCache::Entry entry;
    auto id = select->integer(0);
    auto title = select->text(1);
    if (!id) return fail(id.error());
    if (title) {
      entry.title.assign(*title);
    } else {
      cache->exact = false;
    }
    entry.id = *id;
    entry.has_text = !select->is_null(2);
    const std::string_view text = select->as_text(2);
    if (text.find('\0') != std::string_view::npos || !is_valid_utf8(text)) cache->exact = false;
    entry.text_begin = corpus.size();
    corpus.append(text);
    entry.text_end = corpus.size();
    rows.push_back(std::move(entry));
  }
  for (char& ch : corpus)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');

  std::vector<SortItem> items;
  items.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    items.push_back({title_sort_key(rows[i].title), rows[i].id, i});
    rows[i].letter = initial_letter(rows[i].title);
  }
  sort_items(items);

  cache->entries.reserve(rows.size());
  cache->corpus.reserve(corpus.size());
  for (const auto& item : items) {
    auto& entry = rows[item.index];
    const std::size_t begin = cache->corpus.size();
    cache->corpus.append(corpus, entry.text_begin, entry.text_end - entry.text_begin);
    entry.text_begin = begin;
    entry.text_end = cache->corpus.size();
    cache->entries.push_back(std::move(entry));
  }

  const std::size_t words = (cache->entries.size() + 63) / 64;
  cache->words_per_bucket = words;
  cache->trigram_bits.assign(SearchCache::kBuckets * words, 0);
  const auto* bytes = reinterpret_cast<const unsigned char*>(cache->corpus.data());
  for (std::size_t i = 0; i < cache->entries.size(); ++i) {
    const auto& entry = cache->entries[i];
    const std::uint64_t bit = std::uint64_t{1} << (i % 64);
    for (std::size_t p = entry.text_begin; p + 2 < entry.text_end; ++p)
      cache->trigram_bits[trigram_bucket(bytes[p], bytes[p + 1], bytes[p + 2]) * words + i / 64] |= bit;
  }
  return cache;
}

Result<std::shared_ptr<SearchCache>, SongError> current_cache(SongLibrary::Impl& impl) {
  auto version = data_version(impl);
  if (!version) return fail(version.error());
  auto& cache = impl.search_cache;
  if (!cache || cache->write_generation != impl.write_generation || cache->data_version != *version) {
    auto built = build_cache(impl, *version);
    if (!built) return fail(built.error());
    cache = std::move(*built);
  }
  return cache;
}

// A matching song in list order.
struct Match {
  std::int64_t id;
  std::string_view title;
  char32_t letter;
};

// The songs whose cached search text contains `needle` (or every song for an empty needle).
std::vector<Match> match_in_cache(const SearchCache& cache, std::string_view needle) {
  std::vector<Match> matches;
  const auto& entries = cache.entries;
  if (needle.empty()) {
    matches.reserve(entries.size());
    for (const auto& e : entries) matches.push_back({e.id, e.title, e.letter});
    return matches;
  }
  const std::size_t words = cache.words_per_bucket;
  std::vector<std::uint64_t> candidates(words, ~std::uint64_t{0});
  if (entries.size() % 64 != 0 && words > 0) candidates.back() = (std::uint64_t{1} << (entries.size() % 64)) - 1;
  const auto* n = reinterpret_cast<const unsigned char*>(needle.data());
  for (std::size_t p = 0; p + 2 < needle.size(); ++p) {
    const std::uint64_t* row = &cache.trigram_bits[trigram_bucket(n[p], n[p + 1], n[p + 2]) * words];
    for (std::size_t w = 0; w < words; ++w) candidates[w] &= row[w];
  }
  const std::string_view corpus = cache.corpus;
  for (std::size_t w = 0; w < words; ++w) {
    for (std::uint64_t bits = candidates[w]; bits != 0; bits &= bits - 1) {
      const std::size_t i = w * 64 + static_cast<std::size_t>(std::countr_zero(bits));
      const auto& e = entries[i];
      if (!e.has_text) continue;
      if (corpus.substr(e.text_begin, e.text_end - e.text_begin).find(needle) != std::string_view::npos)
        matches.push_back({e.id, e.title, e.letter});
    }
  }
  return matches;
}

// The query exactly as stored SQL: a LIKE over every search text, sort keys computed here.
Result<std::vector<Match>, SongError> match_in_sql(SongLibrary::Impl& impl, std::string_view needle,
                                                  std::vector<std::string>& titles) {
  const bool all = needle.empty();
  auto select = Statement::prepare(
      impl.db, all ? "SELECT id, title FROM songs"
                   : "SELECT id, title FROM songs WHERE search_text LIKE ?1 COLLATE NOCASE");
  if (!select) return fail(select.error());
  std::string pattern;
  if (!all) {
    pattern.reserve(needle.size() + 2);
    pattern.append("%").append(needle).append("%");
    select->bind(1, std::string_view(pattern));
  }
  std::vector<SortItem> items;
  for (;;) {
    auto row = select->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    auto id = select->integer(0);
    if (!id) return fail(id.error());
    auto title = select->text(1);
    if (!title) return fail(title.error());
    items.push_back({title_sort_key(*title), *id, titles.size()});
    titles.emplace_back(*title);
  }
  sort_items(items);
  std::vector<Match> matches;
  matches.reserve(items.size());
  for (const auto& item : items)
    matches.push_back({item.id, titles[item.index], initial_letter(titles[item.index])});
  return matches;
}

}  // namespace

char32_t fold_letter(char32_t c) {
  switch (c) {
    case U'À': case U'Á': case U'à': case U'á': case U'â': return U'a';
    case U'Ä': case U'Æ': case U'ä': case U'æ': return U'ä';
    case U'Å': case U'å': return U'å';
    case U'ç': return U'c';
    case U'È': case U'É': case U'è': case U'é': case U'ê': case U'ë': return U'e';
    case U'ì': case U'í': case U'î': case U'ï': return U'i';
    case U'ñ': return U'n';
    case U'Ó': case U'ò': case U'ó': case U'ô': return U'o';
    case U'Ö': case U'Ø': case U'ö': case U'ø': return U'ö';
    case U'ù': case U'ú': case U'û': return U'u';
    case U'Ü': case U'ü': case U'ý': case U'ÿ': return U'y';
    default: return lower_first(c);
  }
}

char32_t letter_key(char32_t c) { return letter_of_folded(fold_letter(c)); }

char32_t initial_letter(std::string_view title) {
  std::size_t pos = first_alphanumeric(title);
  if (pos >= title.size()) return U'#';
  return letter_key(next_code_point(title, pos));
}

std::vector<std::uint32_t> title_sort_key(std::string_view title) {
  std::vector<std::uint32_t> key;
  key.reserve(title.size() + 4);
  std::size_t pos = first_alphanumeric(title);
  while (pos < title.size()) {
    if (title[pos] >= '0' && title[pos] <= '9') {
      std::size_t end = pos;
      while (end < title.size() && title[end] >= '0' && title[end] <= '9') ++end;
      std::size_t first = pos;
      while (first < end && title[first] == '0') ++first;
      key.push_back(48);
      key.push_back(static_cast<std::uint32_t>(end - first));
      for (std::size_t i = first; i < end; ++i) key.push_back(static_cast<unsigned char>(title[i]));
      pos = end;
      continue;
    }
    const char32_t folded = fold_letter(next_code_point(title, pos));
    switch (folded) {
      case U'å': key.push_back(123); break;
      case U'ä': key.push_back(124); break;
      case U'ö': key.push_back(125); break;
      default: key.push_back(folded < 128 ? folded : folded + 512);
    }
  }
  return key;
}

Result<SongSearchPage, SongError> list_songs(SongLibrary& library, std::string_view query,
                                             std::optional<char32_t> letter, std::uint64_t offset,
                                             std::uint64_t limit) {
  auto& impl = *library.impl;
  const std::string needle = to_lower(trim_white_space(query));

  auto cache = current_cache(impl);
  if (!cache) return fail(cache.error());
  std::vector<std::string> sql_titles;  // owns the titles of the SQL path's matches
  std::vector<Match> matches;
  if ((*cache)->exact && !needs_sql(needle)) {
    matches = match_in_cache(**cache, needle);
  } else {
    auto found = match_in_sql(impl, needle, sql_titles);
    if (!found) return fail(found.error());
    matches = std::move(*found);
  }

  SongSearchPage page;
  page.offset = offset;
  for (const auto& m : matches) {
    if (!page.letters.empty() && page.letters.back().letter == m.letter) {
      ++page.letters.back().count;
    } else {
      page.letters.push_back({m.letter, 1});
    }
  }
  std::vector<const Match*> kept;
  kept.reserve(matches.size());
  const std::optional<char32_t> wanted = letter ? std::optional(letter_key(*letter)) : std::nullopt;
  for (const auto& m : matches)
    if (!wanted || m.letter == *wanted) kept.push_back(&m);
  page.total = kept.size();
  if (offset >= kept.size() || limit == 0) return page;

  auto select = Statement::prepare(impl.db, "SELECT id, title, payload FROM songs WHERE id = ?1");
  if (!select) return fail(select.error());
  const std::size_t end = offset + std::min<std::uint64_t>(limit, kept.size() - offset);
  for (std::size_t i = offset; i < end; ++i) {
    select->reset();
    select->bind(1, kept[i]->id);
    auto row = select->step();
    if (!row) return fail(row.error());
    if (!*row) continue;  // removed since the match: no hit
    auto id = select->integer(0);
    if (!id) return fail(id.error());
    auto title = select->text(1);
    if (!title) return fail(title.error());
    auto payload = select->text(2);
    if (!payload) return fail(payload.error());
    auto stored = read_stored_song(*payload);
    if (!stored) return fail(stored.error());
    SongHit hit;
    hit.id = *id;
    hit.title.assign(*title);
    hit.authors = join_song_authors(stored->song).value_or("");
    hit.zintra_id = stored->zintra_id;
    hit.ccli = std::move(stored->song.ccli);
    page.hits.push_back(std::move(hit));
  }
  return page;
}

Result<std::vector<SongHit>, SongError> find_songs(SongLibrary& library, std::string_view query) {
  auto page = list_songs(library, query, std::nullopt, 0, kFindLimit);
  if (!page) return fail(page.error());
  return std::move(page->hits);
}

Result<std::optional<StoredSong>, SongError> find_song_by_title(SongLibrary& library, std::string_view title) {
  const std::string_view wanted = trim_white_space(title);
  if (wanted.empty()) return std::optional<StoredSong>{};
  auto cache = current_cache(*library.impl);
  if (!cache) return fail(cache.error());
  auto& answers = (*cache)->title_answers;
  if (auto known = answers.find(std::string(wanted)); known != answers.end()) return known->second;

  auto page = list_songs(library, wanted, std::nullopt, 0, kFindLimit);
  if (!page) return fail(page.error());
  auto ascii_equal = [](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      char x = a[i], y = b[i];
      if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
      if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
      if (x != y) return false;
    }
    return true;
  };
  Result<std::optional<StoredSong>, SongError> answer = std::optional<StoredSong>{};
  for (const auto& hit : page->hits) {
    if (ascii_equal(hit.title, wanted)) {
      answer = get_song(library, hit.id);
      break;
    }
  }
  // The library state the answer was found in is the one the cache stands for (this call wrote
  // nothing), so it holds until the next write.
  if (answer && library.impl->search_cache == *cache) {
    if (answers.size() >= SearchCache::kTitleAnswers) answers.clear();
    answers.emplace(std::string(wanted), *answer);
  }
  return answer;
}

}  // namespace zx::songs
