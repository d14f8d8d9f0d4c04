#include "songs/song_json.h"

#include <nlohmann/json.hpp>

#include "core/json/record.h"
#include "core/utf8.h"

namespace zx::songs {

// The record declarations: field order is the order of the array form and of the writer.
auto json_record(json::Tag<Author>) {
  return json::record<Author>("Author", json::required("name", &Author::name), json::optional("kind", &Author::kind));
}

auto json_record(json::Tag<Verse>) {
  return json::record<Verse>("Verse", json::required("id", &Verse::id), json::optional("lang", &Verse::lang),
                             json::required("lines", &Verse::lines));
}

auto json_record(json::Tag<Song>) {
  return json::record<Song>("Song", json::required("titles", &Song::titles), json::required("authors", &Song::authors),
                            json::optional("copyright", &Song::copyright), json::optional("ccli", &Song::ccli),
                            json::optional("lang", &Song::lang), json::required("verse_order", &Song::verse_order),
                            json::required("verses", &Song::verses));
}

auto json_record(json::Tag<SongbookEntry>) {
  return json::record<SongbookEntry>("SongbookEntry", json::required("name", &SongbookEntry::name),
                                     json::optional("entry", &SongbookEntry::entry));
}

auto json_record(json::Tag<StoredSong>) {
  return json::record<StoredSong>(
      "StoredSong", json::required("id", &StoredSong::id), json::optional("zintra_id", &StoredSong::zintra_id),
      json::required("song", &StoredSong::song), json::optional("comments", &StoredSong::comments),
      json::required("songbooks", &StoredSong::songbooks), json::required("topics", &StoredSong::topics));
}

auto json_record(json::Tag<VerseDraft>) {
  return json::record<VerseDraft>("VerseDraft", json::required("label", &VerseDraft::label),
                                  json::required("text", &VerseDraft::text));
}

auto json_record(json::Tag<SongEditorRecord>) {
  return json::record<SongEditorRecord>(
      "SongEditorRecord", json::required("id", &SongEditorRecord::id), json::required("title", &SongEditorRecord::title),
      json::required("author", &SongEditorRecord::author), json::required("ccli", &SongEditorRecord::ccli),
      json::required("verses", &SongEditorRecord::verses));
}

auto json_record(json::Tag<SongDraft>) {
  return json::record<SongDraft>("SongDraft", json::required("title", &SongDraft::title),
                                 json::defaulted("author", &SongDraft::author), json::defaulted("ccli", &SongDraft::ccli),
                                 json::defaulted("verses", &SongDraft::verses),
                                 json::defaulted("lyrics", &SongDraft::lyrics));
}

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
