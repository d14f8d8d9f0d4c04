#include "songs/search.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/ascii.h"
#include "core/unicode.h"
#include "songs/library_impl.h"
#include "songs/search_cache.h"
#include "songs/song_json.h"

namespace zx::songs {
namespace {

constexpr std::size_t kFindLimit = 40;
constexpr std::size_t kLikePatternLimit = 50000;  // SQLite's default LIKE pattern length limit
constexpr std::uint64_t kNoEnd = std::numeric_limits<std::uint64_t>::max();
// How far ahead a search asks for the beginnings of the texts it will read.
constexpr std::size_t kReadAhead = 16;
constexpr std::size_t kReadAheadBytes = 512;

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
// memcmp's answer, without its call for the few bytes of a word.
bool same_bytes(const char* a, const char* b, std::size_t size) {
  if (size > 16) return std::memcmp(a, b, size) == 0;
  for (std::size_t i = 0; i < size; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// Whether `text` holds `needle` (at least two bytes): the first and last byte of the needle are
// looked for at sixteen places at once, and only where both are found are the bytes between
// compared.
bool contains_long(const char* text, std::size_t size, std::string_view needle) {
  const std::size_t last = needle.size() - 1;
  std::size_t p = 0;
#if defined(__SSE2__)
  const __m128i first_byte = _mm_set1_epi8(needle.front());
  const __m128i last_byte = _mm_set1_epi8(needle.back());
  for (; p + last + 16 <= size; p += 16) {
    const __m128i at_first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + p));
    const __m128i at_last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + p + last));
    auto mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(at_first, first_byte), _mm_cmpeq_epi8(at_last, last_byte))));
    while (mask != 0) {
      const auto bit = static_cast<std::size_t>(__builtin_ctz(mask));
      if (same_bytes(text + p + bit + 1, needle.data() + 1, last - 1)) return true;
      mask &= mask - 1;
    }
  }
#endif
  return p < size && std::string_view(text + p, size - p).find(needle) != std::string_view::npos;
}

bool contains(const char* text, std::size_t size, std::string_view needle) {
  if (needle.size() == 1) return size > 0 && std::memchr(text, needle.front(), size) != nullptr;
  return needle.size() <= size && contains_long(text, size, needle);
}

// The slots that may hold `needle` by their trigrams (all of them for a needle shorter than three
// bytes), as one bit per slot in `candidates`.
void trigram_candidates(const SearchCache::Rows& rows, std::string_view needle,
                        std::vector<std::uint64_t>& candidates) {
  const std::size_t words = rows.words_per_bucket;
  candidates.assign(words, ~std::uint64_t{0});
  const auto* n = reinterpret_cast<const unsigned char*>(needle.data());
  for (std::size_t p = 0; p + 2 < needle.size(); ++p) {
    const std::uint64_t* row = rows.trigram_bits.data() + trigram_bucket(n[p], n[p + 1], n[p + 2]) * words;
    for (std::size_t w = 0; w < words; ++w) candidates[w] &= trigram_word(row[w]);
  }
}

// Adds one listed song of initial letter `letter` to the letter runs.
void count_letter(std::vector<LetterCount>& letters, char32_t letter) {
  if (!letters.empty() && letters.back().letter == letter) {
    ++letters.back().count;
  } else {
    letters.push_back({letter, 1});
  }
}

// The page of the songs whose cached search text contains `needle` (every song for an empty
// needle): one walk in list order counts the letter runs and the total and keeps the slots of
// the asked page only, so a search allocates nothing that grows with the library. It reads only
// the slots its version lists, through the rows' first elements (a write may be appending).
Result<SongSearchPage, SongError> page_in_cache(const SearchCache& cache, std::string_view needle,
                                                std::optional<char32_t> wanted, std::uint64_t offset,
                                                std::uint64_t limit) {
  thread_local std::vector<std::uint64_t> candidates;
  thread_local std::vector<std::uint32_t> kept;
  kept.clear();
  const auto* const slots = cache.rows->slots.data();
  const auto* const texts = cache.rows->texts.data();
  const char* const corpus = cache.rows->corpus.data();
  const bool every = needle.empty();
  if (!every) trigram_candidates(*cache.rows, needle, candidates);
  SongSearchPage page;
  page.offset = offset;
  const std::uint64_t end = limit > kNoEnd - offset ? kNoEnd : offset + limit;
  std::uint64_t listed = 0;
  const std::size_t count = cache.order.size();
  const auto candidate = [&](std::uint32_t i) { return (candidates[i / 64] >> (i % 64) & 1) != 0; };
  for (std::size_t at = 0; at < count; ++at) {
    const auto i = cache.order[at];
    const auto& text = texts[i];
    if (!text.listed) continue;
    if (!every) {
      if (!candidate(i) || !text.has_text) continue;
      // The texts of the songs after this one are on their way from memory while this one is read.
      if (at + kReadAhead < count && candidate(cache.order[at + kReadAhead])) {
        const char* ahead = corpus + texts[cache.order[at + kReadAhead]].begin;
        for (std::size_t line = 0; line < kReadAheadBytes; line += 64) __builtin_prefetch(ahead + line);
      }
      if (!contains(corpus + text.begin, text.size, needle)) continue;
    }
    count_letter(page.letters, text.letter);
    if (wanted && text.letter != *wanted) continue;
    if (listed >= offset && listed < end) kept.push_back(i);
    ++listed;
  }
  page.total = listed;
  page.hits.reserve(kept.size());
  for (const auto i : kept) {
    const auto& slot = slots[i];
    page.hits.push_back({slot.id, slot.title, slot.shown.authors, slot.shown.zintra_id, slot.shown.ccli});
  }
  return page;
}

// The query exactly as stored SQL: a LIKE over every search text, sort keys computed here, each
// hit read from its stored record. The rows the cache cannot read are left out, as there.
Result<SongSearchPage, SongError> page_in_sql(SongLibrary::Impl& impl, const SearchCache& cache,
                                              std::string_view needle, std::optional<char32_t> wanted,
                                              std::uint64_t offset, std::uint64_t limit) {
  const bool all = needle.empty();
  auto select = SqliteStatement::prepare(
      impl.db, all ? "SELECT id, title FROM songs"
                   : "SELECT id, title FROM songs WHERE search_text LIKE ?1 COLLATE NOCASE");
  if (!select) return fail(song_error(select.error()));
  std::string pattern;
  if (!all) {
    pattern.reserve(needle.size() + 2);
    pattern.append("%").append(needle).append("%");
    if (auto bound = select->bind(1, std::string_view(pattern)); !bound) return fail(song_error(bound.error()));
  }
  std::vector<std::string> titles;
  std::vector<SortItem> items;
  for (;;) {
    auto row = select->step();
    if (!row) return fail(song_error(row.error()));
    if (!*row) break;
    auto id = select->integer(0);
    if (!id) return fail(song_error(id.error()));
    auto title = select->text(1);
    if (!title || !listed_in(cache, *id)) continue;
    titles.push_back(listed_text(*title));
    items.push_back({title_sort_key(titles.back()), *id, titles.size() - 1});
  }
  sort_items(items);

  SongSearchPage page;
  page.offset = offset;
  std::vector<const SortItem*> kept;
  for (const auto& item : items) {
    const char32_t letter = initial_letter(titles[item.index]);
    count_letter(page.letters, letter);
    if (!wanted || letter == *wanted) kept.push_back(&item);
  }
  page.total = kept.size();
  if (offset >= kept.size() || limit == 0) return page;

  auto read = SqliteStatement::prepare(impl.db, "SELECT id, title, payload FROM songs WHERE id = ?1");
  if (!read) return fail(song_error(read.error()));
  const std::size_t end = offset + std::min<std::uint64_t>(limit, kept.size() - offset);
  for (std::size_t i = offset; i < end; ++i) {
    read->reset();
    if (auto bound = read->bind(1, kept[i]->id); !bound) return fail(song_error(bound.error()));
    auto row = read->step();
    if (!row) return fail(song_error(row.error()));
    if (!*row) continue;
    auto id = read->integer(0);
    if (!id) return fail(song_error(id.error()));
    auto title = read->text(1);
    auto payload = read->text(2);
    if (!title || !payload) continue;  // the cache it was prepared with reads the same rows
    auto shown = read_shown(*payload, *id);
    if (shown.unreadable) continue;
    page.hits.push_back({*id, listed_text(*title), std::move(shown.authors), shown.zintra_id, std::move(shown.ccli)});
  }
  return page;
}
}  // namespace

Result<PreparedSongSearch, SongError> prepare_song_search(SongLibrary& library, std::string_view query,
                                                          std::optional<char32_t> letter, std::uint64_t offset,
                                                          std::uint64_t limit) {
  auto& impl = *library.impl;
  PreparedSongSearch prepared;
  prepared.needle = to_lower(trim_white_space(query));
  prepared.letter = letter ? std::optional(letter_key(*letter)) : std::nullopt;
  prepared.offset = offset;
  prepared.limit = limit;
  auto cache = current_cache(library);
  if (!cache) return fail(cache.error());
  if ((*cache)->exact && !needs_sql(prepared.needle)) {
    like_form(prepared.needle.data(), prepared.needle.size());
    prepared.cache = std::move(*cache);
    return prepared;
  }
  auto page = page_in_sql(impl, **cache, prepared.needle, prepared.letter, offset, limit);
  if (!page) return fail(page.error());
  prepared.answered = std::move(*page);
  return prepared;
}

Result<SongSearchPage, SongError> run_song_search(const PreparedSongSearch& prepared) {
  if (!prepared.cache) return prepared.answered;
  return page_in_cache(*prepared.cache, prepared.needle, prepared.letter, prepared.offset, prepared.limit);
}

Result<SongSearchPage, SongError> list_songs(SongLibrary& library, std::string_view query,
                                             std::optional<char32_t> letter, std::uint64_t offset,
                                             std::uint64_t limit) {
  auto prepared = prepare_song_search(library, query, letter, offset, limit);
  if (!prepared) return fail(prepared.error());
  return run_song_search(*prepared);
}

Result<std::vector<SongHit>, SongError> find_songs(SongLibrary& library, std::string_view query) {
  auto page = list_songs(library, query, std::nullopt, 0, kFindLimit);
  if (!page) return fail(page.error());
  return std::move(page->hits);
}

Result<std::optional<StoredSong>, SongError> find_song_by_title(SongLibrary& library, std::string_view title) {
  const std::string_view wanted = trim_white_space(title);
  if (wanted.empty()) return std::optional<StoredSong>{};
  auto cache = current_cache(library);
  if (!cache) return fail(cache.error());
  auto& answers = (*cache)->title_answers;
  if (auto known = answers.find(std::string(wanted)); known != answers.end()) return known->second;

  auto page = list_songs(library, wanted, std::nullopt, 0, kFindLimit);
  if (!page) return fail(page.error());
  Result<std::optional<StoredSong>, SongError> answer = std::optional<StoredSong>{};
  for (const auto& hit : page->hits) {
    if (equal_ignoring_ascii_case(hit.title, wanted)) {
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
