#pragma once
// The JSON forms of the song records.
#include <string>
#include <string_view>

#include "core/json/reader.h"
#include "core/result.h"
#include "songs/song.h"
#include "songs/song_error.h"
#include "songs/song_records.h"

namespace zx::songs {

// Compact, keys in declared order, every optional written (null when absent). The payload of a
// library row.
std::string stored_song_to_json(const StoredSong& song);
// Reads a payload; a text that is not a StoredSong gives Json with the reader's message.
Result<StoredSong, SongError> read_stored_song(std::string_view text);

// The song editor's record (compact, declared order) and its request body.
std::string song_editor_record_to_json(const SongEditorRecord& record);
Result<SongDraft, json::ReadError> read_song_draft(std::string_view text);

// A run of the letter index as the library search reply writes it (songs/song_records.h declares
// its record and the hit's).
LetterCountForm letter_count_form(const LetterCount& letter);

}  // namespace zx::songs
