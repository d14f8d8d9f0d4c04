#include "songs/song_json.h"

#include <nlohmann/json.hpp>

#include "core/json/record.h"
#include "songs/song_records.h"
#include "core/utf8.h"

namespace zx::songs {

std::string stored_song_to_json(const StoredSong& song) { return json::write_record(song); }

Result<StoredSong, SongError> read_stored_song(std::string_view text) {
  auto song = json::read_record<StoredSong>(text);
  if (!song) return fail(SongError{SongError::Kind::Json, std::move(song.error().message)});
  return std::move(*song);
}

std::string song_editor_record_to_json(const SongEditorRecord& record) { return json::write_record(record); }

Result<SongDraft, json::ReadError> read_song_draft(std::string_view text) { return json::read_record<SongDraft>(text); }

nlohmann::json song_hit_value(const SongHit& hit) {
  nlohmann::json value = nlohmann::json::object();
  value["id"] = hit.id;
  value["title"] = hit.title;
  value["authors"] = hit.authors;
  value["zintra_id"] = hit.zintra_id ? nlohmann::json(*hit.zintra_id) : nlohmann::json(nullptr);
  if (hit.ccli) value["ccli"] = *hit.ccli;
  return value;
}

nlohmann::json letter_count_value(const LetterCount& letter) {
  std::string text;
  append_utf8(text, letter.letter);
  nlohmann::json value = nlohmann::json::object();
  value["letter"] = std::move(text);
  value["count"] = letter.count;
  return value;
}

}  // namespace zx::songs
