// The search cache (search_cache.h): its build, in one go or in slices, and this connection's
// writes applied to it.
#include "songs/search_cache.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/ascii.h"
#include "core/json/record.h"
#include "core/utf8.h"
#include "songs/library_impl.h"
#include "songs/search.h"
#include "songs/song_json.h"
#include "songs/song_records.h"

namespace zx::songs {
namespace {

constexpr std::size_t kLongestText = 0xFFFFFFFF;  // what Text::size holds
// The most rows this connection may write between the slices of a build: the build reads them
// again and takes them in when it is installed (more, and it begins again).
constexpr std::size_t kRowsWrittenInBuild = SearchCache::kSpareSlots;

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
SearchCache::Shown shown_of_song(const Song& song, std::optional<std::int64_t> zintra_id) {
  SearchCache::Shown shown;
  shown.authors = listed_text(join_song_authors(song).value_or(""));
  if (song.ccli) shown.ccli = listed_text(*song.ccli);
  shown.zintra_id = zintra_id;
  return shown;
}

// The row `id` that cannot be read: named in the log by the build that finds it, listed nowhere.
SearchCache::Shown unreadable_row(std::int64_t id) {
  SearchCache::Shown shown;
  shown.unreadable = message_error(unreadable_song_text(id));
  return shown;
}

bool exact_text(std::string_view text) {
  return text.size() <= kLongestText && text.find('\0') == std::string_view::npos && is_valid_utf8(text);
}

// (key, id) order of two slots.
bool slot_before(const SearchCache::Rows& rows, std::uint32_t a, std::uint32_t b) {
  const auto& x = rows.slots[a];
  const auto& y = rows.slots[b];
  if (x.key != y.key) return x.key < y.key;
  return x.id < y.id;
}

// Fills a slot's title and appends its search text (in the form LIKE compares) to the corpus.
void fill_slot(SearchCache::Rows& rows, SearchCache::Slot& slot, SearchCache::Text& text, std::string_view title,
               std::string_view search_text) {
  slot.title = listed_text(title);
  slot.key = title_sort_key(slot.title);
  text.letter = initial_letter(slot.title);
  text.begin = rows.corpus.size();
  rows.corpus.append(search_text);
  text.size = static_cast<std::uint32_t>(std::min(search_text.size(), kLongestText));
  like_form(rows.corpus.data() + text.begin, text.size);
}

void set_trigram_bits(SearchCache::Rows& rows, std::uint32_t index) {
  const auto& text = rows.texts[index];
  const std::size_t words = rows.words_per_bucket;
  const std::uint64_t bit = std::uint64_t{1} << (index % 64);
  const auto* bytes = reinterpret_cast<const unsigned char*>(rows.corpus.data() + text.begin);
  for (std::size_t p = 0; p + 2 < text.size; ++p) {
    // One writer at a time (the library's lock), so a load and a store: no locked instruction.
    auto& word = rows.trigram_bits[trigram_bucket(bytes[p], bytes[p + 1], bytes[p + 2]) * words + index / 64];
    __atomic_store_n(&word, trigram_word(word) | bit, __ATOMIC_RELAXED);
  }
}

// Rows read per slice of a build: a few milliseconds of the library's lock.
constexpr std::int64_t kSliceRows = 512;

}  // namespace

SearchCache::Shown shown_of(const StoredSong& stored) { return shown_of_song(stored.song, stored.zintra_id); }

SearchCache::Shown read_shown(std::string_view payload, std::int64_t id) {
  if (auto shown = json::read_record<ShownRecord>(payload)) {
    Song song;
    song.authors = std::move(shown->song.authors);
    song.ccli = std::move(shown->song.ccli);
    return shown_of_song(song, shown->zintra_id);
  }
  auto stored = read_stored_song(payload);
  if (!stored) return unreadable_row(id);
  return shown_of(*stored);
}

bool listed_in(const SearchCache& cache, std::int64_t id) {
  const auto& rows = *cache.rows;
  const auto slot = rows.slot_of_id.find(id);
  return slot == rows.slot_of_id.end() || rows.texts[slot->second].listed;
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
  auto& rows = *state.cache->rows;
  for (auto& [index, payload] : state.payloads) {
    auto& slot = rows.slots[index];
    slot.shown = read_shown(payload, slot.id);
    rows.texts[index].listed = !slot.shown.unreadable;
  }
  state.payloads.clear();
}

// The rows a finished build could not read, named in the log: each is left out of every list, so
// one damaged row never fails the library's search.
void log_unreadable_rows(const SearchCache& cache, const std::filesystem::path& library) {
  std::vector<std::int64_t> ids;
  for (const auto& slot : cache.rows->slots)
    if (slot.shown.unreadable) ids.push_back(slot.id);
  if (!ids.empty()) log_unreadable_songs(library, ids);
}

// Slots and texts laid out in list order, so a search walks memory front to back, with room for
// the songs written before the next build: those are added without moving what is there.
void lay_out(SearchCache& cache) {
  auto& rows = *cache.rows;
  const auto count = static_cast<std::uint32_t>(rows.slots.size());
  std::vector<std::uint32_t> sorted(count);
  for (std::uint32_t i = 0; i < count; ++i) sorted[i] = i;
  const SearchCache::Rows& arrived = rows;
  std::sort(sorted.begin(), sorted.end(),
            [&arrived](std::uint32_t a, std::uint32_t b) { return slot_before(arrived, a, b); });
  const std::size_t spare = std::max(SearchCache::kSpareSlots, count / SearchCache::kSpareShare);
  rows.words_per_bucket = (count + spare + 63) / 64;
  const std::size_t room = rows.words_per_bucket * 64;
  std::vector<SearchCache::Slot> slots;
  std::vector<SearchCache::Text> texts;
  slots.reserve(room);
  texts.reserve(room);
  std::string corpus;
  // The spare slots' texts at twice the mean size; a longer one makes the next search build again.
  const std::size_t mean = count == 0 ? 0 : rows.corpus.size() / count;
  corpus.reserve(rows.corpus.size() + spare * std::max<std::size_t>(2 * mean, 256));
  for (const auto i : sorted) {
    auto text = rows.texts[i];
    const std::size_t begin = corpus.size();
    corpus.append(rows.corpus, text.begin, text.size);
    text.begin = begin;
    texts.push_back(text);
    slots.push_back(std::move(rows.slots[i]));
  }
  rows.slots = std::move(slots);
  rows.texts = std::move(texts);
  rows.corpus = std::move(corpus);

  rows.trigram_bits.assign(SearchCache::kBuckets * rows.words_per_bucket, 0);
  cache.order.reserve(room);
  cache.order.resize(count);
  rows.slot_of_id.reserve(room);
  for (std::uint32_t i = 0; i < count; ++i) {
    set_trigram_bits(rows, i);
    cache.order[i] = i;
    rows.slot_of_id[rows.slots[i].id] = i;
  }
}

// A row as "SELECT id, title, search_text, payload" gives it; the views last until the next step.
struct RowRead {
  std::int64_t id = 0;
  std::optional<std::string_view> title;  // none: not a text
  std::string_view search_text;
  bool has_text = true;  // LIKE never matches NULL or a BLOB
  Result<std::string_view, SqliteError> payload;
};

Result<RowRead, SongError> read_row(const SqliteStatement& select) {
  auto id = select.integer(0);
  if (!id) return fail(song_error(id.error()));
  auto title = select.text(1);
  RowRead row{*id, title ? std::optional(*title) : std::nullopt, {}, true, select.text(3)};
  row.has_text = !select.is_null(2) && !select.is_blob(2);  // asked before as_text converts
  row.search_text = select.as_text(2);
  return row;
}

// Puts the row `id` into the newest version `cache` as written now: a new slot at the end of the
// rows, its place in the list order, the old slot of the row (if any) out of the order. False when
// the room laid out at the build is used up (then the cache is built anew).
bool put_row(SearchCache& cache, std::int64_t id, std::optional<std::string_view> title, std::string_view search_text,
             bool has_text, SearchCache::Shown shown) {
  auto& rows = *cache.rows;
  // Out of the room laid out for songs written after the build: moving what is there would hold
  // the library as long as a build; built again, compactly, on the next search instead.
  const auto index = static_cast<std::uint32_t>(rows.slots.size());
  if (index >= rows.slots.capacity() || index >= rows.texts.capacity() || index >= rows.words_per_bucket * 64 ||
      rows.corpus.size() + search_text.size() > rows.corpus.capacity()) {
    return false;
  }
  const auto before = [&rows](std::uint32_t a, std::uint32_t b) { return slot_before(rows, a, b); };
  if (auto old = rows.slot_of_id.find(id); old != rows.slot_of_id.end()) {
    const std::uint32_t replaced = old->second;
    auto at = std::lower_bound(cache.order.begin(), cache.order.end(), replaced, before);
    if (at == cache.order.end() || *at != replaced) return false;
    cache.order.erase(at);
    rows.dead_bytes += rows.texts[replaced].size;
    if (rows.dead_bytes > rows.corpus.size() / 2) return false;
  }
  cache.title_answers.clear();
  if (!title || !exact_text(search_text)) cache.exact = false;
  SearchCache::Slot slot;
  SearchCache::Text text;
  slot.id = id;
  slot.shown = std::move(shown);
  text.has_text = has_text;
  text.listed = !slot.shown.unreadable;
  fill_slot(rows, slot, text, title.value_or(std::string_view()), search_text);
  rows.slots.push_back(std::move(slot));
  rows.texts.push_back(text);
  set_trigram_bits(rows, index);
  cache.order.insert(std::lower_bound(cache.order.begin(), cache.order.end(), index, before), index);
  rows.slot_of_id[id] = index;
  return true;
}

// The next version of the cache for a write: the rows shared, the list order copied (a few
// hundred kilobytes at 100,000 songs, tens of microseconds).
std::shared_ptr<SearchCache> next_version(const SearchCache& cache) {
  auto next = std::make_shared<SearchCache>();
  next->write_generation = cache.write_generation;
  next->data_version = cache.data_version;
  next->rows = cache.rows;
  next->order.reserve(cache.order.capacity());
  next->order = cache.order;
  next->exact = cache.exact;
  return next;
}

// The rows this connection wrote after `generation` (as often as written), or none when a write
// since is not in the log (an import's transaction, a write that failed) or there are too many.
std::optional<std::vector<std::int64_t>> rows_written_since(const SongLibrary::Impl& impl, std::uint64_t generation) {
  const std::uint64_t writes = impl.write_generation - generation;
  if (writes == 0) return std::vector<std::int64_t>{};
  const auto& log = impl.recent_writes;
  if (writes > kRowsWrittenInBuild || writes > log.size()) return std::nullopt;
  // The log's generations rise, so `writes` entries from generation + 1 to the newest are every one.
  const auto from = log.end() - static_cast<std::ptrdiff_t>(writes);
  if (from->first != generation + 1 || log.back().first != impl.write_generation) return std::nullopt;
  std::vector<std::int64_t> ids;
  for (auto at = from; at != log.end(); ++at) ids.push_back(at->second);
  return ids;
}

// Takes into a cache built in slices the rows this connection wrote since the build began, read
// again as they stand now (the library's lock held). False when the build cannot take them in.
Result<bool, SongError> take_rows_written(SongLibrary::Impl& impl, SearchCache& cache) {
  auto ids = rows_written_since(impl, cache.write_generation);
  if (!ids) return false;
  std::sort(ids->begin(), ids->end());
  ids->erase(std::unique(ids->begin(), ids->end()), ids->end());
  if (!ids->empty()) {
    auto select = SqliteStatement::prepare(impl.db, "SELECT id, title, search_text, payload FROM songs WHERE id = ?1");
    if (!select) return fail(song_error(select.error()));
    for (const auto id : *ids) {
      select->reset();
      if (auto bound = select->bind(1, id); !bound) return fail(song_error(bound.error()));
      auto found = select->step();
      if (!found) return fail(song_error(found.error()));
      if (!*found) return false;  // no write of this connection takes a row away
      auto row = read_row(*select);
      if (!row) return fail(row.error());
      auto shown = row->title && row->payload ? read_shown(*row->payload, row->id) : unreadable_row(row->id);
      if (!put_row(cache, row->id, row->title, row->search_text, row->has_text, std::move(shown))) return false;
    }
  }
  cache.write_generation = impl.write_generation;
  return true;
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

}  // namespace

Result<std::shared_ptr<SearchCache>, SongError> current_cache(SongLibrary& library) {
  auto& impl = *library.impl;
  auto version = data_version(impl);
  if (!version) return fail(version.error());
  if (impl.search_cache && cache_is_current(impl, *impl.search_cache, *version)) return impl.search_cache;
  return build_cache(library);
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

void note_song_written(SongLibrary::Impl& impl, std::uint64_t generation_before, const StoredSong& song,
                       std::string_view title, std::string_view search_text) {
  note_title_written(impl, song.id, title);
  // For a build under way, which reads the row again when it is installed.
  impl.recent_writes.emplace_back(generation_before + 1, song.id);
  while (impl.recent_writes.size() > kRowsWrittenInBuild) impl.recent_writes.pop_front();

  auto& cache = impl.search_cache;
  if (!cache) return;
  if (cache->write_generation != generation_before || impl.write_generation != generation_before + 1) {
    cache.reset();  // it missed a write: built again on the next search
    return;
  }
  // A search that runs without the lock may be reading this version, or have read it a moment
  // ago: the write makes the next one, never changing a version once handed out.
  cache = next_version(*cache);
  if (!put_row(*cache, song.id, title, search_text, true, shown_of(song))) {
    cache.reset();
    return;
  }
  cache->write_generation = impl.write_generation;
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
  auto& rows = *cache.rows;
  // Rows this connection writes between the slices are read again at the install; any other
  // write makes the build begin again.
  if (state.impl != &impl || !rows_written_since(impl, cache.write_generation)) return SliceRead::Moved;
  auto version = data_version(impl);
  if (!version) return fail(version.error());
  if (*version != cache.data_version) return SliceRead::Moved;

  auto select = SqliteStatement::prepare(
      impl.db, "SELECT id, title, search_text, payload FROM songs WHERE id > ?1 ORDER BY id LIMIT ?2");
  if (!select) return fail(song_error(select.error()));
  if (auto bound = select->bind_all(state.after_id, kSliceRows); !bound) return fail(song_error(bound.error()));
  std::int64_t read = 0;
  for (;; ++read) {
    auto step = select->step();
    if (!step) return fail(song_error(step.error()));
    if (!*step) break;
    auto row = read_row(*select);
    if (!row) return fail(row.error());
    state.after_id = row->id;
    if (!row->title || !exact_text(row->search_text)) cache.exact = false;
    SearchCache::Slot slot;
    SearchCache::Text text;
    slot.id = row->id;
    text.has_text = row->has_text;
    fill_slot(rows, slot, text, row->title.value_or(std::string_view()), row->search_text);
    const auto index = static_cast<std::uint32_t>(rows.slots.size());
    if (row->title && row->payload) {
      state.payloads.emplace_back(index, std::string(*row->payload));
    } else {
      slot.shown = unreadable_row(row->id);  // a title or record that is no text
      text.listed = false;
    }
    rows.slots.push_back(std::move(slot));
    rows.texts.push_back(text);
  }
  return read < kSliceRows ? SliceRead::Done : SliceRead::More;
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
  if (*version != state.cache->data_version) return false;
  auto taken = take_rows_written(impl, *state.cache);
  if (!taken) return fail(taken.error());
  if (!*taken) return false;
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
  // library's lock) and then find the cache built. The library is held a slice at a time however
  // often the build is overtaken (by another program's commit, or an import): it begins again.
  std::shared_ptr<SongLibrary::Impl> impl;
  if (!with_library([&](SongLibrary& library) { impl = library.impl; })) return std::optional<PreparedSongSearch>{};
  std::lock_guard one_build(impl->search_cache_build);
  for (;;) {
    std::optional<Result<std::optional<SearchCacheBuild>, SongError>> begun;
    const bool present = with_library([&](SongLibrary& library) {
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

}  // namespace zx::songs
