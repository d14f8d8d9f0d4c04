#include "songs/search.h"

#include <algorithm>
#include <string>
#include <unordered_map>

#include "core/ascii.h"
#include "core/unicode.h"
#include "core/utf8.h"
#include "songs/library_impl.h"
#include "songs/song_json.h"

namespace zx::songs {

// What list_songs needs of every row, kept between calls: ids, titles, sort keys and initial
// letters in list order, and the search texts. This connection's own inserts and updates are
// applied to it in place; it is rebuilt after any other write of this connection (an import) or
// when another connection has committed (SQLite's data_version), so its answers are those of the
// SQL query it stands in for.
//
// The search texts are kept ASCII-lower-cased in one buffer (the LIKE match ignores ASCII case
// only), with a hashed trigram bitmap per bucket over the songs, so a rare word is checked in a
// handful of songs instead of every text.
struct SearchCache {
  std::uint64_t write_generation = 0;
  std::int64_t data_version = 0;

  struct Slot {
    std::int64_t id = 0;
    std::string title;
    std::vector<std::uint32_t> key;  // title_sort_key(title)
    char32_t letter = U'#';
    std::size_t text_begin = 0;
    std::size_t text_end = 0;
    bool has_text = true;  // a NULL search text never matches a query
  };
  std::vector<Slot> slots;           // in arrival order; a rewritten row gets a new slot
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
  // library state; failures are not kept.
  static constexpr std::size_t kTitleAnswers = 256;
  std::unordered_map<std::string, std::optional<StoredSong>> title_answers;
};

namespace {

constexpr std::size_t kFindLimit = 40;
constexpr std::size_t kLikePatternLimit = 50000;  // SQLite's default LIKE pattern length limit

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

bool is_index_alphanumeric(char32_t c) {
  if (c < 0x80) return is_ascii_alnum(c);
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
  auto pragma = SqliteStatement::prepare(impl.db, "PRAGMA data_version");
  if (!pragma) return fail(song_error(pragma.error()));
  auto row = pragma->step();
  if (!row) return fail(song_error(row.error()));
  if (!*row) return fail(sqlite_error("PRAGMA data_version gav ingen rad"));
  auto version = pragma->integer(0);
  if (!version) return fail(song_error(version.error()));
  return *version;
}

bool exact_text(std::string_view text) { return text.find('\0') == std::string_view::npos && is_valid_utf8(text); }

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

// Fills a slot's title fields and appends its search text (in the form LIKE compares) to the corpus.
void fill_slot(SearchCache& cache, SearchCache::Slot& slot, std::string_view title, std::string_view text) {
  slot.title.assign(title);
  slot.key = title_sort_key(slot.title);
  slot.letter = initial_letter(slot.title);
  slot.text_begin = cache.corpus.size();
  cache.corpus.append(text);
  slot.text_end = cache.corpus.size();
  like_form(cache.corpus.data() + slot.text_begin, slot.text_end - slot.text_begin);
}

void set_trigram_bits(SearchCache& cache, std::uint32_t index) {
  const auto& slot = cache.slots[index];
  const std::size_t words = cache.words_per_bucket;
  const std::uint64_t bit = std::uint64_t{1} << (index % 64);
  const auto* bytes = reinterpret_cast<const unsigned char*>(cache.corpus.data());
  for (std::size_t p = slot.text_begin; p + 2 < slot.text_end; ++p)
    cache.trigram_bits[trigram_bucket(bytes[p], bytes[p + 1], bytes[p + 2]) * words + index / 64] |= bit;
}

Result<std::shared_ptr<SearchCache>, SongError> build_cache(SongLibrary::Impl& impl, std::int64_t version) {
  auto cache = std::make_shared<SearchCache>();
  cache->write_generation = impl.write_generation;
  cache->data_version = version;

  auto select = SqliteStatement::prepare(impl.db, "SELECT id, title, search_text FROM songs");
  if (!select) return fail(song_error(select.error()));
  for (;;) {
    auto row = select->step();
    if (!row) return fail(song_error(row.error()));
    if (!*row) break;
    auto id = select->integer(0);
    if (!id) return fail(song_error(id.error()));
    auto title = select->text(1);
    if (!title) cache->exact = false;
    const bool null_or_blob = select->is_null(2) || select->is_blob(2);  // asked before as_text converts
    const std::string_view text = select->as_text(2);
    if (!exact_text(text)) cache->exact = false;
    SearchCache::Slot slot;
    slot.id = *id;
    slot.has_text = !null_or_blob;  // LIKE never matches NULL or a BLOB
    fill_slot(*cache, slot, title.value_or(std::string_view()), text);
    cache->slots.push_back(std::move(slot));
  }

  // Slots and texts are laid out in list order, so a search walks memory front to back.
  const auto count = static_cast<std::uint32_t>(cache->slots.size());
  std::vector<std::uint32_t> sorted(count);
  for (std::uint32_t i = 0; i < count; ++i) sorted[i] = i;
  const SearchCache& arrived = *cache;
  std::sort(sorted.begin(), sorted.end(), [&arrived](std::uint32_t a, std::uint32_t b) { return slot_before(arrived, a, b); });
  std::vector<SearchCache::Slot> slots;
  slots.reserve(count);
  std::string corpus;
  corpus.reserve(cache->corpus.size());
  for (const auto i : sorted) {
    auto& slot = cache->slots[i];
    const std::size_t begin = corpus.size();
    corpus.append(cache->corpus, slot.text_begin, slot.text_end - slot.text_begin);
    slot.text_begin = begin;
    slot.text_end = corpus.size();
    slots.push_back(std::move(slot));
  }
  cache->slots = std::move(slots);
  cache->corpus = std::move(corpus);

  cache->words_per_bucket = (count + SearchCache::kSpareSlots + 63) / 64;
  cache->trigram_bits.assign(SearchCache::kBuckets * cache->words_per_bucket, 0);
  cache->order.resize(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    set_trigram_bits(*cache, i);
    cache->order[i] = i;
    cache->slot_of_id[cache->slots[i].id] = i;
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
  if (needle.empty()) {
    matches.reserve(cache.order.size());
    for (const auto i : cache.order) matches.push_back({cache.slots[i].id, cache.slots[i].title, cache.slots[i].letter});
    return matches;
  }
  const std::size_t words = cache.words_per_bucket;
  std::vector<std::uint64_t> candidates(words, ~std::uint64_t{0});
  const auto* n = reinterpret_cast<const unsigned char*>(needle.data());
  for (std::size_t p = 0; p + 2 < needle.size(); ++p) {
    const std::uint64_t* row = &cache.trigram_bits[trigram_bucket(n[p], n[p + 1], n[p + 2]) * words];
    for (std::size_t w = 0; w < words; ++w) candidates[w] &= row[w];
  }
  const std::string_view corpus = cache.corpus;
  for (const auto i : cache.order) {
    if ((candidates[i / 64] >> (i % 64) & 1) == 0) continue;
    const auto& slot = cache.slots[i];
    if (!slot.has_text) continue;
    if (corpus.substr(slot.text_begin, slot.text_end - slot.text_begin).find(needle) != std::string_view::npos)
      matches.push_back({slot.id, slot.title, slot.letter});
  }
  return matches;
}

// The query exactly as stored SQL: a LIKE over every search text, sort keys computed here.
Result<std::vector<Match>, SongError> match_in_sql(SongLibrary::Impl& impl, std::string_view needle,
                                                  std::vector<std::string>& titles) {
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
  std::vector<SortItem> items;
  for (;;) {
    auto row = select->step();
    if (!row) return fail(song_error(row.error()));
    if (!*row) break;
    auto id = select->integer(0);
    if (!id) return fail(song_error(id.error()));
    auto title = select->text(1);
    if (!title) return fail(song_error(title.error()));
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

void note_song_written(SongLibrary::Impl& impl, std::uint64_t generation_before, std::int64_t id,
                       std::string_view title, std::string_view search_text) {
  auto& cache = impl.search_cache;
  if (!cache) return;
  if (cache->write_generation != generation_before) {
    cache.reset();  // it missed a write: built again on the next search
    return;
  }
  SearchCache& c = *cache;
  c.title_answers.clear();
  if (auto old = c.slot_of_id.find(id); old != c.slot_of_id.end()) {
    const std::uint32_t index = old->second;
    auto at = std::lower_bound(c.order.begin(), c.order.end(), index,
                               [&c](std::uint32_t a, std::uint32_t b) { return slot_before(c, a, b); });
    if (at == c.order.end() || *at != index) {
      cache.reset();
      return;
    }
    c.order.erase(at);
    c.dead_bytes += c.slots[index].text_end - c.slots[index].text_begin;
  }
  const auto index = static_cast<std::uint32_t>(c.slots.size());
  if (index >= c.words_per_bucket * 64 || c.dead_bytes > c.corpus.size() / 2) {
    cache.reset();  // out of room: built again, compactly, on the next search
    return;
  }
  if (!exact_text(search_text)) c.exact = false;
  SearchCache::Slot slot;
  slot.id = id;
  fill_slot(c, slot, title, search_text);
  c.slots.push_back(std::move(slot));
  set_trigram_bits(c, index);
  c.order.insert(std::lower_bound(c.order.begin(), c.order.end(), index,
                                  [&c](std::uint32_t a, std::uint32_t b) { return slot_before(c, a, b); }),
                 index);
  c.slot_of_id[id] = index;
  c.write_generation = impl.write_generation;
}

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
    std::string compared = needle;
    like_form(compared.data(), compared.size());
    matches = match_in_cache(**cache, compared);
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

  auto select = SqliteStatement::prepare(impl.db, "SELECT id, title, payload FROM songs WHERE id = ?1");
  if (!select) return fail(song_error(select.error()));
  const std::size_t end = offset + std::min<std::uint64_t>(limit, kept.size() - offset);
  for (std::size_t i = offset; i < end; ++i) {
    select->reset();
    if (auto bound = select->bind(1, kept[i]->id); !bound) return fail(song_error(bound.error()));
    auto row = select->step();
    if (!row) return fail(song_error(row.error()));
    if (!*row) continue;  // removed since the match: no hit
    auto id = select->integer(0);
    if (!id) return fail(song_error(id.error()));
    auto title = select->text(1);
    if (!title) return fail(song_error(title.error()));
    auto payload = select->text(2);
    if (!payload) return fail(song_error(payload.error()));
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

Result<std::optional<StoredSong>, SongError> find_song_by_exact_title(SongLibrary& library, std::string_view title) {
  const std::string_view wanted = trim_white_space(title);
  if (wanted.empty()) return std::optional<StoredSong>{};
  // NOCASE folds ASCII letters only, as the titles are compared; the title index covers the
  // query, so it reads index pages, never the songs.
  auto select = SqliteStatement::prepare(library.impl->db,
                                         "SELECT id FROM songs WHERE title = ?1 COLLATE NOCASE ORDER BY id LIMIT 1");
  if (!select) return fail(song_error(select.error()));
  if (auto bound = select->bind(1, wanted); !bound) return fail(song_error(bound.error()));
  auto row = select->step();
  if (!row) return fail(song_error(row.error()));
  if (!*row) return std::optional<StoredSong>{};
  auto id = select->integer(0);
  if (!id) return fail(song_error(id.error()));
  return get_song(library, *id);
}

}  // namespace zx::songs
