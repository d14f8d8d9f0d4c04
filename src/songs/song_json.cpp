/*
 * Converts song records to and from JSON through the field lists of songs/song_records.h; a
 * payload's read error becomes a SongError, a draft's stays a json::ReadError.
 */
#include "songs/song_json.h"

#include "core/json/record.h"
#include "core/utf8.h"
#include "songs/song_records.h"

namespace zx::songs {

std::string stored_song_to_json(const StoredSong& song) { return json::write_record(song); }

Result<StoredSong, SongError> read_stored_song(std::string_view text) {
  auto song = json::read_record<StoredSong>(text);
  if (!song) return fail(SongError{SongError::Kind::Json, std::move(song.error().message)});
  return std::move(*song);
}

std::string song_editor_record_to_json(const SongEditorRecord& record) { return json::write_record(record); }

Result<SongDraft, json::ReadError> read_song_draft(std::string_view text) { return json::read_record<SongDraft>(text); }

LetterCountForm letter_count_form(const LetterCount& letter) {
  // append_utf8 adds to the empty letter: U+00C5 becomes the two bytes C3 85.
  LetterCountForm form{letter.count, {}};
  append_utf8(form.letter, letter.letter);
  return form;
}

}  // namespace zx::songs
