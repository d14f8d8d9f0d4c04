#include "songs/search.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/ascii.h"
#include "core/json/record.h"
#include "core/unicode.h"
#include "core/utf8.h"
#include "songs/library_impl.h"
#include "songs/song_json.h"
#include "songs/song_records.h"

namespace zx::songs {

// What list_songs needs of every row, kept between calls: ids, titles, sort keys and initial
// letters in list order, the search texts, and what a hit shows of its song (authors, CCLI number,
// Zintra id). This connection's own inserts and updates are applied to it; it is rebuilt after any
// other write of this connection (an import) or when another connection has committed (SQLite's
// data_version), so its answers are those of the SQL query it stands in for.
//
// A search reads a cache without the library's lock (prepare_song_search hands it out): a cache
// that a search holds is never changed, a write changes a copy of it instead.
//
// The search texts are kept ASCII-lower-cased in one buffer (the LIKE match ignores ASCII case
// only), with a hashed trigram bitmap per bucket over the songs, so a rare word is checked in a
// handful of songs instead of every text.
struct SearchCache {
  std::uint64_t write_generation = 0;
  std::int64_t data_version = 0;

  // What a hit shows, read from the stored record once, when the row comes into the cache.
  struct Shown {
    std::string authors;  // joined as join_song_authors joins them
    std::optional<std::string> ccli;
    std::optional<std::int64_t> zintra_id;
    std::optional<SongError> unreadable;  // a stored row that could not be read: it is listed nowhere
  };
  struct Slot {
    std::int64_t id = 0;
    std::string title;
    std::vector<std::uint32_t> key;  // title_sort_key(title)
    Shown shown;
  };
  // What the match reads of every slot, kept apart from the rest so that a search walks a small
  // array from front to back.
  struct Text {
    std::size_t begin = 0;
    std::uint32_t size = 0;
    char32_t letter = U'#';
    bool has_text = true;  // a NULL search text never matches a query
    bool listed = true;    // false for a row that cannot be read: no hit, no letter, not counted
  };
  std::vector<Slot> slots;           // in arrival order; a rewritten row gets a new slot
  std::vector<Text> texts;           // by slot
  std::vector<std::uint32_t> order;  // the current slots in list order: by key, then id
  std::unordered_map<std::int64_t, std::uint32_t> slot_of_id;
  std::string corpus;
  std::size_t dead_bytes = 0;  // texts of replaced slots
  // Every search text is valid UTF-8 without NUL and every title is a text: only then does a
  // byte match in `corpus` say exactly what LIKE says. Otherwise the SQL query runs.
  bool exact = true;

  static constexpr std::size_t kBuckets = 2048;
  static constexpr std::size_t kSpareSlots = 256;
  std::size_t words_per_bucket = 0;         // room for words_per_bucket * 64 slots
  std::vector<std::uint64_t> trigram_bits;  // kBuckets rows of words_per_bucket words

  // Answers of find_song_by_title (asked several times per live state request) for the same
  // library state; failures are not kept. Used only with the library's lock held.
  static constexpr std::size_t kTitleAnswers = 256;
  mutable std::unordered_map<std::string, std::optional<StoredSong>> title_answers;
};

namespace {

constexpr std::size_t kFindLimit = 40;
constexpr std::size_t kLikePatternLimit = 50000;  // SQLite's default LIKE pattern length limit
constexpr std::size_t kLongestText = 0xFFFFFFFF;  // what Text::size holds
constexpr std::uint64_t kNoEnd = std::numeric_limits<std::uint64_t>::max();
// How far ahead a search asks for the beginnings of the texts it will read.
constexpr std::size_t kReadAhead = 16;
constexpr std::size_t kReadAheadBytes = 512;
// Sliced builds tried before a build holds the lock throughout (writes came between the slices).
constexpr int kSlicedBuildTries = 3;

// The parts of a stored record that a hit shows; the rest of the record is skipped unread.
struct ShownSong {
  std::vector<Author> authors;
  std::optional<std::string> ccli;
};
struct ShownRecord {
  std::optional<std::int64_t> zintra_id;
  ShownSong song;
};

auto json_record(json::Tag<ShownSong>) {
  return json::record<ShownSong>("Song", json::required("authors", &ShownSong::authors),
                                 json::optional("ccli", &ShownSong::ccli));
}
auto json_record(json::Tag<ShownRecord>) {
  return json::record<ShownRecord>("StoredSong", json::optional("zintra_id", &ShownRecord::zintra_id),
                                   json::required("song", &ShownRecord::song));
}

// What a hit shows of a song, every text as a list shows a stored text (listed_text).
SearchCache::Shown shown_of(const Song& song, std::optional<std::int64_t> zintra_id) {
  SearchCache::Shown shown;
  shown.authors = listed_text(join_song_authors(song).value_or(""));
  if (song.ccli) shown.ccli = listed_text(*song.ccli);
  shown.zintra_id = zintra_id;
  return shown;
}
SearchCache::Shown shown_of(const StoredSong& stored) { return shown_of(stored.song, stored.zintra_id); }

// The row `id` that cannot be read: named in the log by the build that finds it, listed nowhere.
SearchCache::Shown unreadable_row(std::int64_t id) {
  SearchCache::Shown shown;
  shown.unreadable = message_error(unreadable_song_text(id));
  return shown;
}

// What a hit of the stored record `payload` of row `id` shows. A payload that the short reading
// refuses is read whole; one that neither reading takes is no song.
SearchCache::Shown read_shown(std::string_view payload, std::int64_t id) {
  if (auto shown = json::read_record<ShownRecord>(payload)) {
    Song song;
    song.authors = std::move(shown->song.authors);
    song.ccli = std::move(shown->song.ccli);
    return shown_of(song, shown->zintra_id);
  }
  auto stored = read_stored_song(payload);
  if (!stored) return unreadable_row(id);
  return shown_of(*stored);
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
  auto pragma = SqliteStatement::prepare(impl.db, "PRAGMA data_version");
  if (!pragma) return fail(song_error(pragma.error()));
  auto row = pragma->step();
  if (!row) return fail(song_error(row.error()));
  if (!*row) return fail(sqlite_error("PRAGMA data_version gav ingen rad"));
  auto version = pragma->integer(0);
  if (!version) return fail(song_error(version.error()));
  return *version;
}

bool exact_text(std::string_view text) {
  return text.size() <= kLongestText && text.find('\0') == std::string_view::npos && is_valid_utf8(text);
}

// (key, id) order of two slots.
bool slot_before(const SearchCache& cache, std::uint32_t a, std::uint32_t b) {
  const auto& x = cache.slots[a];
  const auto& y = cache.slots[b];
  if (x.key != y.key) return x.key < y.key;
  return x.id < y.id;
}

// Brings valid UTF-8 text into the form in which LIKE compares it: ASCII letters lower-cased,
// and the noncharacters U+FFFE and U+FFFF written as U+FFFD, which SQLite reads them as (in the
// text and in the pattern). All three take three bytes, so positions stay.
void like_form(char* text, std::size_t size) {
  for (std::size_t p = 0; p < size; ++p) {
    char& ch = text[p];
    if (ch >= 'A' && ch <= 'Z') {
      ch = ascii_lower(ch);
    } else if (ch == '\xEF' && p + 2 < size && text[p + 1] == '\xBF' &&
               (text[p + 2] == '\xBE' || text[p + 2] == '\xBF')) {
      text[p + 2] = '\xBD';
      p += 2;
    }
  }
}

// Fills a slot's title and appends its search text (in the form LIKE compares) to the corpus.
void fill_slot(SearchCache& cache, SearchCache::Slot& slot, SearchCache::Text& text, std::string_view title,
               std::string_view search_text) {
  slot.title = listed_text(title);
  slot.key = title_sort_key(slot.title);
  text.letter = initial_letter(slot.title);
  text.begin = cache.corpus.size();
  cache.corpus.append(search_text);
  text.size = static_cast<std::uint32_t>(std::min(search_text.size(), kLongestText));
  like_form(cache.corpus.data() + text.begin, text.size);
}

void set_trigram_bits(SearchCache& cache, std::uint32_t index) {
  const auto& text = cache.texts[index];
  const std::size_t words = cache.words_per_bucket;
  const std::uint64_t bit = std::uint64_t{1} << (index % 64);
  const auto* bytes = reinterpret_cast<const unsigned char*>(cache.corpus.data() + text.begin);
  for (std::size_t p = 0; p + 2 < text.size; ++p)
    cache.trigram_bits[trigram_bucket(bytes[p], bytes[p + 1], bytes[p + 2]) * words + index / 64] |= bit;
}

// Rows read per slice of a build: a few milliseconds of the library's lock.
constexpr std::int64_t kSliceRows = 512;

}  // namespace

// A build of the search cache under way: the rows read so far as slots in arrival order, the
// stored records of the last slice waiting to be read, and the library state it stands for.
struct SearchCacheBuild::State {
  const SongLibrary::Impl* impl = nullptr;
  std::shared_ptr<SearchCache> cache;
  std::int64_t after_id = std::numeric_limits<std::int64_t>::min();  // the next slice's rows come after it
  std::vector<std::pair<std::uint32_t, std::string>> payloads;       // slot, stored record
  bool finished = false;
};

namespace {

bool cache_is_current(const SongLibrary::Impl& impl, const SearchCache& cache, std::int64_t version) {
  return cache.write_generation == impl.write_generation && cache.data_version == version;
}

// What the slots of the last slice show, from their stored records (the costly part of a build,
// done without the library's lock).
void take_payloads(SearchCacheBuild::State& state) {
  auto& cache = *state.cache;
  for (auto& [index, payload] : state.payloads) {
    auto& slot = cache.slots[index];
    slot.shown = read_shown(payload, slot.id);
    cache.texts[index].listed = !slot.shown.unreadable;
  }
  state.payloads.clear();
}

// The rows a finished build could not read, named in the log: each is left out of every list, so
// one damaged row never fails the library's search.
void log_unreadable_rows(const SearchCache& cache, const std::filesystem::path& library) {
  std::vector<std::int64_t> ids;
  for (const auto& slot : cache.slots)
    if (slot.shown.unreadable) ids.push_back(slot.id);
  if (!ids.empty()) log_unreadable_songs(library, ids);
}

// Slots and texts laid out in list order, so a search walks memory front to back, with room for
// the songs written before the next build: those are added without moving what is there.
void lay_out(SearchCache& cache) {
  const auto count = static_cast<std::uint32_t>(cache.slots.size());
  std::vector<std::uint32_t> sorted(count);
  for (std::uint32_t i = 0; i < count; ++i) sorted[i] = i;
  const SearchCache& arrived = cache;
  std::sort(sorted.begin(), sorted.end(), [&arrived](std::uint32_t a, std::uint32_t b) { return slot_before(arrived, a, b); });
  cache.words_per_bucket = (count + SearchCache::kSpareSlots + 63) / 64;
  const std::size_t room = cache.words_per_bucket * 64;
  std::vector<SearchCache::Slot> slots;
  std::vector<SearchCache::Text> texts;
  slots.reserve(room);
  texts.reserve(room);
  std::string corpus;
  // The spare slots' texts at twice the mean size; a longer one makes the next search build again.
  const std::size_t mean = count == 0 ? 0 : cache.corpus.size() / count;
  corpus.reserve(cache.corpus.size() + SearchCache::kSpareSlots * std::max<std::size_t>(2 * mean, 256));
  for (const auto i : sorted) {
    auto text = cache.texts[i];
    const std::size_t begin = corpus.size();
    corpus.append(cache.corpus, text.begin, text.size);
    text.begin = begin;
    texts.push_back(text);
    slots.push_back(std::move(cache.slots[i]));
  }
  cache.slots = std::move(slots);
  cache.texts = std::move(texts);
  cache.corpus = std::move(corpus);

  cache.trigram_bits.assign(SearchCache::kBuckets * cache.words_per_bucket, 0);
  cache.order.reserve(room);
  cache.order.resize(count);
  cache.slot_of_id.reserve(room);
  for (std::uint32_t i = 0; i < count; ++i) {
    set_trigram_bits(cache, i);
    cache.order[i] = i;
    cache.slot_of_id[cache.slots[i].id] = i;
  }
}

// The whole build with the lock held throughout (list_songs, find_song_by_title).
Result<std::shared_ptr<SearchCache>, SongError> build_cache(SongLibrary& library) {
  for (;;) {
    auto build = begin_search_cache_build(library);
    if (!build) return fail(build.error());
    if (!*build) return library.impl->search_cache;
    SliceRead read = SliceRead::More;
    while (read == SliceRead::More) {
      auto slice = read_search_cache_slice(library, **build);
      if (!slice) return fail(slice.error());
      read = *slice;
      take_search_cache_slice(**build);
    }
    if (read == SliceRead::Moved) continue;  // another connection wrote between two slices
    finish_search_cache_build(**build);
    auto installed = install_search_cache(library, **build);
    if (!installed) return fail(installed.error());
    if (*installed) return library.impl->search_cache;
  }
}

Result<std::shared_ptr<SearchCache>, SongError> current_cache(SongLibrary& library) {
  auto& impl = *library.impl;
  auto version = data_version(impl);
  if (!version) return fail(version.error());
  if (impl.search_cache && cache_is_current(impl, *impl.search_cache, *version)) return impl.search_cache;
  return build_cache(library);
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
void trigram_candidates(const SearchCache& cache, std::string_view needle, std::vector<std::uint64_t>& candidates) {
  const std::size_t words = cache.words_per_bucket;
  candidates.assign(words, ~std::uint64_t{0});
  const auto* n = reinterpret_cast<const unsigned char*>(needle.data());
  for (std::size_t p = 0; p + 2 < needle.size(); ++p) {
    const std::uint64_t* row = &cache.trigram_bits[trigram_bucket(n[p], n[p + 1], n[p + 2]) * words];
    for (std::size_t w = 0; w < words; ++w) candidates[w] &= row[w];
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
// the asked page only, so a search allocates nothing that grows with the library.
Result<SongSearchPage, SongError> page_in_cache(const SearchCache& cache, std::string_view needle,
                                                std::optional<char32_t> wanted, std::uint64_t offset,
                                                std::uint64_t limit) {
  thread_local std::vector<std::uint64_t> candidates;
  thread_local std::vector<std::uint32_t> kept;
  kept.clear();
  const bool every = needle.empty();
  if (!every) trigram_candidates(cache, needle, candidates);
  SongSearchPage page;
  page.offset = offset;
  const std::uint64_t end = limit > kNoEnd - offset ? kNoEnd : offset + limit;
  std::uint64_t listed = 0;
  const std::size_t count = cache.order.size();
  const auto candidate = [&](std::uint32_t i) { return (candidates[i / 64] >> (i % 64) & 1) != 0; };
  for (std::size_t at = 0; at < count; ++at) {
    const auto i = cache.order[at];
    const auto& text = cache.texts[i];
    if (!text.listed) continue;
    if (!every) {
      if (!candidate(i) || !text.has_text) continue;
      // The texts of the songs after this one are on their way from memory while this one is read.
      if (at + kReadAhead < count && candidate(cache.order[at + kReadAhead])) {
        const char* ahead = cache.corpus.data() + cache.texts[cache.order[at + kReadAhead]].begin;
        for (std::size_t line = 0; line < kReadAheadBytes; line += 64) __builtin_prefetch(ahead + line);
      }
      if (!contains(cache.corpus.data() + text.begin, text.size, needle)) continue;
    }
    count_letter(page.letters, text.letter);
    if (wanted && text.letter != *wanted) continue;
    if (listed >= offset && listed < end) kept.push_back(i);
    ++listed;
  }
  page.total = listed;
  page.hits.reserve(kept.size());
  for (const auto i : kept) {
    const auto& slot = cache.slots[i];
    page.hits.push_back({slot.id, slot.title, slot.shown.authors, slot.shown.zintra_id, slot.shown.ccli});
  }
  return page;
}

// Whether the current cache lists row `id` (a row it cannot read it lists nowhere).
bool listed_in(const SearchCache& cache, std::int64_t id) {
  const auto slot = cache.slot_of_id.find(id);
  return slot == cache.slot_of_id.end() || cache.texts[slot->second].listed;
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

void note_song_written(SongLibrary::Impl& impl, std::uint64_t generation_before, const StoredSong& song,
                       std::string_view title, std::string_view search_text) {
  auto& cache = impl.search_cache;
  if (!cache) return;
  if (cache->write_generation != generation_before) {
    cache.reset();  // it missed a write: built again on the next search
    return;
  }
  // A search that runs without the lock may be reading this cache. A copy of it would hold the
  // library for hundreds of milliseconds at 100,000 songs; it is let go instead, and the next
  // search builds again (in slices, without holding the library: search.h).
  if (cache.use_count() > 1) {
    cache.reset();
    return;
  }
  std::atomic_thread_fence(std::memory_order_acquire);  // after the last reader let go
  SearchCache& c = *cache;
  // Out of the room laid out for songs written after the build: moving what is there would hold
  // the library as long; built again, compactly, on the next search instead.
  if (c.slots.size() >= c.slots.capacity() || c.corpus.size() + search_text.size() > c.corpus.capacity()) {
    cache.reset();
    return;
  }
  c.title_answers.clear();
  if (auto old = c.slot_of_id.find(song.id); old != c.slot_of_id.end()) {
    const std::uint32_t index = old->second;
    auto at = std::lower_bound(c.order.begin(), c.order.end(), index,
                               [&c](std::uint32_t a, std::uint32_t b) { return slot_before(c, a, b); });
    if (at == c.order.end() || *at != index) {
      cache.reset();
      return;
    }
    c.order.erase(at);
    c.dead_bytes += c.texts[index].size;
  }
  const auto index = static_cast<std::uint32_t>(c.slots.size());
  if (index >= c.words_per_bucket * 64 || c.dead_bytes > c.corpus.size() / 2) {
    cache.reset();  // out of room: built again, compactly, on the next search
    return;
  }
  if (!exact_text(search_text)) c.exact = false;
  SearchCache::Slot slot;
  SearchCache::Text text;
  slot.id = song.id;
  slot.shown = shown_of(song);
  fill_slot(c, slot, text, title, search_text);
  c.slots.push_back(std::move(slot));
  c.texts.push_back(text);
  set_trigram_bits(c, index);
  c.order.insert(std::lower_bound(c.order.begin(), c.order.end(), index,
                                  [&c](std::uint32_t a, std::uint32_t b) { return slot_before(c, a, b); }),
                 index);
  c.slot_of_id[song.id] = index;
  c.write_generation = impl.write_generation;
}

Result<std::optional<SearchCacheBuild>, SongError> begin_search_cache_build(SongLibrary& library) {
  auto& impl = *library.impl;
  auto version = data_version(impl);
  if (!version) return fail(version.error());
  if (impl.search_cache && cache_is_current(impl, *impl.search_cache, *version))
    return std::optional<SearchCacheBuild>{};
  SearchCacheBuild build{std::make_shared<SearchCacheBuild::State>()};
  build.state->impl = &impl;
  build.state->cache = std::make_shared<SearchCache>();
  build.state->cache->write_generation = impl.write_generation;
  build.state->cache->data_version = *version;
  return std::optional<SearchCacheBuild>(std::move(build));
}

Result<SliceRead, SongError> read_search_cache_slice(SongLibrary& library, SearchCacheBuild& build) {
  auto& impl = *library.impl;
  auto& state = *build.state;
  auto& cache = *state.cache;
  if (state.impl != &impl || impl.write_generation != cache.write_generation) return SliceRead::Moved;
  auto version = data_version(impl);
  if (!version) return fail(version.error());
  if (*version != cache.data_version) return SliceRead::Moved;

  auto select = SqliteStatement::prepare(
      impl.db, "SELECT id, title, search_text, payload FROM songs WHERE id > ?1 ORDER BY id LIMIT ?2");
  if (!select) return fail(song_error(select.error()));
  if (auto bound = select->bind_all(state.after_id, kSliceRows); !bound) return fail(song_error(bound.error()));
  std::int64_t rows = 0;
  for (;; ++rows) {
    auto row = select->step();
    if (!row) return fail(song_error(row.error()));
    if (!*row) break;
    auto id = select->integer(0);
    if (!id) return fail(song_error(id.error()));
    state.after_id = *id;
    auto title = select->text(1);
    if (!title) cache.exact = false;
    const bool null_or_blob = select->is_null(2) || select->is_blob(2);  // asked before as_text converts
    const std::string_view search_text = select->as_text(2);
    if (!exact_text(search_text)) cache.exact = false;
    SearchCache::Slot slot;
    SearchCache::Text text;
    slot.id = *id;
    text.has_text = !null_or_blob;  // LIKE never matches NULL or a BLOB
    fill_slot(cache, slot, text, title.value_or(std::string_view()), search_text);
    const auto index = static_cast<std::uint32_t>(cache.slots.size());
    auto payload = select->text(3);
    if (title && payload) {
      state.payloads.emplace_back(index, std::string(*payload));
    } else {
      slot.shown = unreadable_row(*id);  // a title or record that is no text
      text.listed = false;
    }
    cache.slots.push_back(std::move(slot));
    cache.texts.push_back(text);
  }
  return rows < kSliceRows ? SliceRead::Done : SliceRead::More;
}

void take_search_cache_slice(SearchCacheBuild& build) { take_payloads(*build.state); }

void finish_search_cache_build(SearchCacheBuild& build) {
  auto& state = *build.state;
  if (state.finished) return;
  take_payloads(state);
  lay_out(*state.cache);
  log_unreadable_rows(*state.cache, state.impl->path);
  state.finished = true;
}

Result<bool, SongError> install_search_cache(SongLibrary& library, SearchCacheBuild& build) {
  auto& impl = *library.impl;
  auto& state = *build.state;
  if (state.impl != &impl || !state.finished) return false;
  auto version = data_version(impl);
  if (!version) return fail(version.error());
  if (!cache_is_current(impl, *state.cache, *version)) return false;
  impl.search_cache = state.cache;
  return true;
}

Result<std::optional<PreparedSongSearch>, SongError> prepare_song_search_in_slices(const WithLibrary& with_library,
                                                                                   std::string_view query,
                                                                                   std::optional<char32_t> letter,
                                                                                   std::uint64_t offset,
                                                                                   std::uint64_t limit) {
  using Prepared = Result<PreparedSongSearch, SongError>;
  std::optional<Prepared> prepared;
  const auto prepare = [&](SongLibrary& library) {
    prepared = prepare_song_search(library, query, letter, offset, limit);
  };
  const auto answer = [&]() -> Result<std::optional<PreparedSongSearch>, SongError> {
    if (!*prepared) return fail(prepared->error());
    return std::optional<PreparedSongSearch>(std::move(**prepared));
  };
  // One build at a time per library: the searches that come meanwhile wait for it (without the
  // library's lock) and then find the cache built.
  std::shared_ptr<SongLibrary::Impl> impl;
  if (!with_library([&](SongLibrary& library) { impl = library.impl; })) return std::optional<PreparedSongSearch>{};
  std::lock_guard one_build(impl->search_cache_build);
  for (int attempt = 0;; ++attempt) {
    std::optional<Result<std::optional<SearchCacheBuild>, SongError>> begun;
    const bool present = with_library([&](SongLibrary& library) {
      // A library written between the slices of every try is built with the lock held.
      if (attempt >= kSlicedBuildTries) return prepare(library);
      begun = begin_search_cache_build(library);
      if (*begun && !**begun) prepare(library);  // the cache is current
    });
    if (!present) return std::optional<PreparedSongSearch>{};
    if (prepared) return answer();
    if (!*begun) return fail(begun->error());
    SearchCacheBuild build = std::move(***begun);
    Result<SliceRead, SongError> read = SliceRead::More;
    while (read && *read == SliceRead::More) {
      if (!with_library([&](SongLibrary& library) { read = read_search_cache_slice(library, build); })) {
        return std::optional<PreparedSongSearch>{};
      }
      take_search_cache_slice(build);
    }
    if (!read) return fail(read.error());
    if (*read == SliceRead::Moved) continue;
    finish_search_cache_build(build);
    std::optional<Result<bool, SongError>> installed;
    const bool still = with_library([&](SongLibrary& library) {
      installed = install_search_cache(library, build);
      if (*installed && **installed) prepare(library);
    });
    if (!still) return std::optional<PreparedSongSearch>{};
    if (!*installed) return fail(installed->error());
    if (prepared) return answer();
  }
}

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
