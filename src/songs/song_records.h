#pragma once
// How the song records read and write as JSON through core/json/record.h, for every reader and
// writer of a record that holds one of them. Field order is the order of the array form and of
// the writer; absent optional values are written as null.
#include <cstdint>
#include <string>

#include "core/json/record.h"
#include "songs/song.h"

namespace zx::songs {

inline auto json_record(json::Tag<Author>) {
  return json::record<Author>(json::required("name", &Author::name), json::optional("kind", &Author::kind));
}

inline auto json_record(json::Tag<Verse>) {
  return json::record<Verse>(json::required("id", &Verse::id), json::optional("lang", &Verse::lang),
                             json::required("lines", &Verse::lines));
}

inline auto json_record(json::Tag<Song>) {
  return json::record<Song>(json::required("titles", &Song::titles), json::required("authors", &Song::authors),
                            json::optional("copyright", &Song::copyright), json::optional("ccli", &Song::ccli),
                            json::optional("lang", &Song::lang), json::required("verse_order", &Song::verse_order),
                            json::required("verses", &Song::verses));
}

inline auto json_record(json::Tag<SongbookEntry>) {
  return json::record<SongbookEntry>(json::required("name", &SongbookEntry::name),
                                     json::optional("entry", &SongbookEntry::entry));
}

inline auto json_record(json::Tag<StoredSong>) {
  return json::record<StoredSong>(
      json::required("id", &StoredSong::id), json::optional("zintra_id", &StoredSong::zintra_id),
      json::required("song", &StoredSong::song), json::optional("comments", &StoredSong::comments),
      json::required("songbooks", &StoredSong::songbooks), json::required("topics", &StoredSong::topics));
}

inline auto json_record(json::Tag<VerseDraft>) {
  return json::record<VerseDraft>(json::required("label", &VerseDraft::label),
                                  json::required("text", &VerseDraft::text));
}

inline auto json_record(json::Tag<SongEditorRecord>) {
  return json::record<SongEditorRecord>(
      json::required("id", &SongEditorRecord::id), json::required("title", &SongEditorRecord::title),
      json::required("author", &SongEditorRecord::author), json::required("ccli", &SongEditorRecord::ccli),
      json::required("verses", &SongEditorRecord::verses));
}

// A hit of the library search as its reply lists it, keys written in byte order: no "ccli" key
// without a CCLI number, "zintra_id": null without a Zintra id.
inline auto json_record(json::Tag<SongHit>) {
  return json::sorted_record<SongHit>(json::required("authors", &SongHit::authors),
                                      json::optional_omitted("ccli", &SongHit::ccli),
                                      json::required("id", &SongHit::id), json::required("title", &SongHit::title),
                                      json::optional("zintra_id", &SongHit::zintra_id));
}

// A run of the letter index as the library search reply lists it: the letter as a text.
struct LetterCountForm {
  std::uint64_t count = 0;
  std::string letter;
};

inline auto json_record(json::Tag<LetterCountForm>) {
  return json::record<LetterCountForm>(json::required("count", &LetterCountForm::count),
                                       json::required("letter", &LetterCountForm::letter));
}

inline auto json_record(json::Tag<SongDraft>) {
  return json::record<SongDraft>(
      json::required("title", &SongDraft::title), json::defaulted("author", &SongDraft::author),
      json::defaulted("ccli", &SongDraft::ccli), json::defaulted("verses", &SongDraft::verses),
      json::defaulted("lyrics", &SongDraft::lyrics));
}

}  // namespace zx::songs
