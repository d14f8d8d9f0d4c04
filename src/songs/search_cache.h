#pragma once
// The search's state kept between calls (search_cache.cpp builds it and applies this connection's
// writes to it; search.cpp answers from it).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/result.h"
#include "songs/library_handle.h"
#include "songs/song.h"
#include "songs/song_error.h"

namespace zx::songs {

// What list_songs needs of every row, kept between calls: ids, titles, sort keys and initial
// letters in list order, the search texts, and what a hit shows of its song (authors, CCLI number,
// Zintra id). This connection's own inserts and updates are applied to it; it is rebuilt after any
// other write of this connection (an import) or when another connection has committed (SQLite's
// data_version), so its answers are those of the SQL query it stands in for.
//
// A search reads a cache without the library's lock (prepare_song_search hands it out): a
// version of the cache that a search holds is never changed. A write makes the next version,
// which shares the rows with it (see Rows) and copies only the list order.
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
  // The slots of every version since the build, shared by them. The build lays them out in list
  // order with room for the songs written after it; a write appends a slot into that room (a
  // rewritten row gets a new slot), never beyond it, so nothing moves and no slot or text that a
  // version lists changes while a search reads it. Only the trigram words are shared between an
  // old slot and a new one: they are written and read as relaxed atomics.
  struct Rows {
    std::vector<Slot> slots;  // in arrival order
    std::vector<Text> texts;  // by slot
    std::string corpus;
    std::size_t words_per_bucket = 0;         // room for words_per_bucket * 64 slots
    std::vector<std::uint64_t> trigram_bits;  // kBuckets rows of words_per_bucket words
    // The newest version's, used with the library's lock held only.
    std::unordered_map<std::int64_t, std::uint32_t> slot_of_id;
    std::size_t dead_bytes = 0;  // texts of replaced slots
  };
  std::shared_ptr<Rows> rows = std::make_shared<Rows>();
  std::vector<std::uint32_t> order;  // this version's slots in list order: by key, then id
  // Every search text is valid UTF-8 without NUL and every title is a text: only then does a
  // byte match in `corpus` say exactly what LIKE says. Otherwise the SQL query runs.
  bool exact = true;

  static constexpr std::size_t kBuckets = 2048;
  // Room laid out for songs written after a build: at least kSpareSlots, else one in kSpareShare.
  static constexpr std::size_t kSpareSlots = 256;
  static constexpr std::size_t kSpareShare = 32;

  // Answers of find_song_by_title (asked several times per live state request) for the same
  // library state; failures are not kept. Used only with the library's lock held.
  static constexpr std::size_t kTitleAnswers = 256;
  mutable std::unordered_map<std::string, std::optional<StoredSong>> title_answers;
};

inline std::uint32_t trigram_bucket(unsigned char a, unsigned char b, unsigned char c) {
  const std::uint32_t v = (std::uint32_t{a} << 16) | (std::uint32_t{b} << 8) | c;
  return (v * 2654435761u) >> 21;  // top 11 bits: 2048 buckets
}
static_assert(SearchCache::kBuckets == 2048);

// A word of the trigram bitmap, as a search reads it while a write may set a bit of a new slot in it.
inline std::uint64_t trigram_word(const std::uint64_t& word) { return __atomic_load_n(&word, __ATOMIC_RELAXED); }

// Brings valid UTF-8 text into the form in which LIKE compares it: ASCII letters lower-cased,
// and the noncharacters U+FFFE and U+FFFF written as U+FFFD, which SQLite reads them as (in the
// text and in the pattern). All three take three bytes, so positions stay.
void like_form(char* text, std::size_t size);

// What a hit of the stored record shows, every text as a list shows a stored text (listed_text).
SearchCache::Shown shown_of(const StoredSong& stored);

// What a hit of the stored record `payload` of row `id` shows. A payload that the short reading
// refuses is read whole; one that neither reading takes is no song (`unreadable`).
SearchCache::Shown read_shown(std::string_view payload, std::int64_t id);

// Whether the newest version `cache` lists row `id` (a row it cannot read it lists nowhere). With
// the library's lock held.
bool listed_in(const SearchCache& cache, std::int64_t id);

// The library's cache, built (with the library's lock held throughout) when it is not current.
Result<std::shared_ptr<SearchCache>, SongError> current_cache(SongLibrary& library);

}  // namespace zx::songs
