#pragma once
// Listing and searching the song library in its alphabetical order (case ignored, å ä ö after z,
// numbers by value), with the index of initial letters.
//
// The caller holds the library's lock for the whole call.
#include <cstdint>
#include <optional>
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

// One page of the songs whose search text contains the query (trimmed, lower-cased; "%" and "_"
// keep their LIKE meaning), optionally only those with the index letter of `letter`.
Result<SongSearchPage, SongError> list_songs(SongLibrary& library, std::string_view query,
                                             std::optional<char32_t> letter, std::uint64_t offset,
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
