#pragma once
// Listing and searching the song library in its alphabetical order (case ignored, å ä ö after z,
// numbers by value), with the index of initial letters.
//
// The caller holds the library's lock for the whole call, except for run_song_search.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "songs/library.h"
#include "songs/song.h"
#include "songs/song_error.h"

namespace zx::songs {

struct SongSearchPage {
  std::vector<SongHit> hits;        // the page, in list order
  std::vector<LetterCount> letters;  // runs of initial letters of every song that matches the query
  std::uint64_t total = 0;           // songs matching the query and the letter, before paging
  std::uint64_t offset = 0;          // as asked
};

struct SearchCache;  // search_cache.h

// One page of the songs whose search text contains the query (trimmed, lower-cased; "%" and "_"
// keep their LIKE meaning), optionally only those with the index letter of `letter`.
Result<SongSearchPage, SongError> list_songs(SongLibrary& library, std::string_view query,
                                             std::optional<char32_t> letter, std::uint64_t offset,
                                             std::uint64_t limit);

// list_songs in two steps, so that the library's lock is held for the first only:
//
//   auto prepared = prepare_song_search(library, query, letter, offset, limit);  // lock held
//   auto page = run_song_search(*prepared);                                      // lock let go
//
// The first takes the library's search state as it stands (a state once taken is never changed:
// a later write makes the next version), or, for a query that state cannot answer (a "%" or "_", rows
// whose texts it cannot hold exactly), answers from the library itself at once.
struct PreparedSongSearch {
  std::shared_ptr<const SearchCache> cache;  // none when `answered` is the page
  std::string needle;                        // in the form the cache compares
  std::optional<char32_t> letter;            // the index letter asked for
  std::uint64_t offset = 0;
  std::uint64_t limit = 0;
  SongSearchPage answered;
};
Result<PreparedSongSearch, SongError> prepare_song_search(SongLibrary& library, std::string_view query,
                                                          std::optional<char32_t> letter, std::uint64_t offset,
                                                          std::uint64_t limit);
Result<SongSearchPage, SongError> run_song_search(const PreparedSongSearch& prepared);

// The search state is built from every song at the first search after a start, an import or
// another program's write (a second or more at 100,000 songs). An owner that keeps the library
// behind a lock builds it in slices, so that nothing else waits for the build; the rows the
// library's own saves write between the slices are read again when the state is installed:
//
//   auto build = begin_search_cache_build(library);        // lock held; none: it is current
//   read_search_cache_slice(library, **build);             // lock held: a few hundred songs
//   take_search_cache_slice(**build);                      // lock let go: what their hits show
//   ... until the read says Done (Moved: another program or an import wrote, begin again)
//   finish_search_cache_build(**build);                    // lock let go
//   install_search_cache(library, **build);                // lock held; false: as Moved
//
// prepare_song_search_in_slices does all of it for such an owner.
struct SearchCacheBuild {
  struct State;
  std::shared_ptr<State> state;
};
enum class SliceRead { More, Done, Moved };
Result<std::optional<SearchCacheBuild>, SongError> begin_search_cache_build(SongLibrary& library);
Result<SliceRead, SongError> read_search_cache_slice(SongLibrary& library, SearchCacheBuild& build);
void take_search_cache_slice(SearchCacheBuild& build);
void finish_search_cache_build(SearchCacheBuild& build);
Result<bool, SongError> install_search_cache(SongLibrary& library, SearchCacheBuild& build);

// Runs `step` with the library, its owner's lock held; false when there is no library (then
// `step` is not run).
using WithLibrary = std::function<bool(const std::function<void(SongLibrary&)>& step)>;
// prepare_song_search for a library behind its owner's lock, which is taken for milliseconds at
// a time while the search state is built (in slices, one build at a time per library: searches
// that come meanwhile wait for it without the lock; a build that is overtaken begins again,
// never holding the lock throughout). None when there is no library.
Result<std::optional<PreparedSongSearch>, SongError> prepare_song_search_in_slices(const WithLibrary& with_library,
                                                                                   std::string_view query,
                                                                                   std::optional<char32_t> letter,
                                                                                   std::uint64_t offset,
                                                                                   std::uint64_t limit);

// The first 40 hits of a query.
Result<std::vector<SongHit>, SongError> find_songs(SongLibrary& library, std::string_view query);
// The song whose title equals `title` (trimmed; ASCII letters compared without case) among the
// first 40 hits of that title as a query.
Result<std::optional<StoredSong>, SongError> find_song_by_title(SongLibrary& library, std::string_view title);
// The song whose title equals `title` (trimmed; ASCII letters compared without case), the lowest
// id among several, looked up through the title index: never builds the search cache, so it
// costs milliseconds however many songs were just written (for callers that must not wait, such
// as the live song's credits).
Result<std::optional<StoredSong>, SongError> find_song_by_exact_title(SongLibrary& library, std::string_view title);

// The folding behind the order and the letters: Swedish base letters for the accented letters
// of the folding table, else the first character of the lower-case mapping.
char32_t fold_letter(char32_t c);
// A to Z, Å, Ä, Ö or # for the title's first letter or digit.
char32_t initial_letter(std::string_view title);
// The index letter that a requested letter stands for (a, A and à give A; 7 gives #).
char32_t letter_key(char32_t c);
std::vector<std::uint32_t> title_sort_key(std::string_view title);

}  // namespace zx::songs
