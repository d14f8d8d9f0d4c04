#pragma once
// The song editor's text form: a song shown as a title, one author line, a CCLI number and
// labelled verses, and the draft the editor sends back turned into a library record.
//
// The caller stores the result of draft_to_song with insert_song (a new song) or update_song (a
// changed one) and answers with song_to_editor_record of what was stored.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "songs/song.h"
#include "songs/song_error.h"

namespace zx::songs {

inline constexpr std::size_t kEditorTitleLimit = 160;   // title and author, in characters
inline constexpr std::size_t kEditorLineLimit = 400;    // each line of a verse
inline constexpr std::size_t kEditorLinesPerVerse = 30;  // further lines are dropped
inline constexpr std::size_t kEditorMaxVerses = 40;     // more verses refuse the song
inline constexpr std::size_t kEditorCcliDigits = 12;

// The song as the editor shows it: main title, authors joined with ", ", the CCLI number (empty
// when none) and each verse as its id and its lines joined with line feeds.
SongEditorRecord song_to_editor_record(const StoredSong& song);

// A validated record made from the draft. `existing` is the library's current record of a song
// being changed (its id, Zintra id, copyright, language, comments, songbooks and topics are kept)
// or none for a new song (id 0). Fails with a Message error, and nothing else, when the title is
// empty, the CCLI number is not at most 12 digits, there are more than 40 verses, or no verse
// keeps a line.
Result<StoredSong, SongError> draft_to_song(const SongDraft& draft, const std::optional<StoredSong>& existing);

// One of the letters b, c, e, i, o, p, t or v in either case, then at most two ASCII digits,
// after trimming white space: "v", "V1", " c ", "b12".
bool is_verse_label(std::string_view text);

// The text without control characters (tabs stay; line feeds go, so the text on either side
// meets), cut after `limit` characters, then trimmed of white space.
std::string clean_editor_text(std::string_view text, std::size_t limit);

}  // namespace zx::songs
