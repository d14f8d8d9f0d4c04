#include "songs/song.h"

#include "core/diagnostics.h"
#include "core/paths.h"
#include "core/utf8.h"

namespace zx::songs {

std::string_view song_title(const Song& song) {
  if (song.titles.empty()) return "Untitled";
  return song.titles.front();
}

std::optional<std::string> join_song_authors(const Song& song) {
  if (song.authors.empty()) return std::nullopt;
  std::string joined;
  for (const auto& author : song.authors) {
    if (&author != &song.authors.front()) joined += ", ";
    joined += author.name;
  }
  return joined;
}

namespace {

void clean(std::string& text, bool line_feeds = false) {
  // Most texts are clean: only one that changes is copied.
  std::string cleaned = without_hidden_controls(text, line_feeds);
  if (cleaned != text) text = std::move(cleaned);
}

void clean(std::optional<std::string>& text, bool line_feeds = false) {
  if (text) clean(*text, line_feeds);
}

}  // namespace

void clean_song_texts(StoredSong& stored) {
  Song& song = stored.song;
  for (auto& title : song.titles) clean(title);
  for (auto& author : song.authors) {
    clean(author.name);
    clean(author.kind);
  }
  clean(song.copyright);
  clean(song.ccli);
  clean(song.lang);
  for (auto& id : song.verse_order) clean(id);
  for (auto& verse : song.verses) {
    clean(verse.id);
    clean(verse.lang);
    for (auto& line : verse.lines) clean(line);
  }
  clean(stored.comments, true);
  for (auto& book : stored.songbooks) {
    clean(book.name);
    clean(book.entry);
  }
  for (auto& topic : stored.topics) clean(topic);
}

std::string listed_text(std::string_view text) {
  if (text.size() <= kLongestListedText && text_fault(text) == TextFault::None) return std::string(text);
  return cleaned_stored_text(text, kLongestListedText);
}

std::string unreadable_song_text(std::int64_t id) {
  return "sång " + std::to_string(id) + " i biblioteket går inte att läsa: den sparade posten är skadad";
}

void log_unreadable_songs(const std::filesystem::path& library, const std::vector<std::int64_t>& ids) {
  constexpr std::size_t kMostNamed = 20;
  std::string named;
  for (std::size_t i = 0; i < ids.size() && i < kMostNamed; ++i) named += (i == 0 ? "" : ", ") + std::to_string(ids[i]);
  if (ids.size() > kMostNamed) named += " och " + std::to_string(ids.size() - kMostNamed) + " till";
  write_diagnostics("Sånger som inte går att läsa",
                    "Sångbiblioteket «" + decode_utf8_lossy(library.native()) + "» har " + std::to_string(ids.size()) +
                        (ids.size() == 1 ? " sång" : " sånger") + " vars sparade post är skadad (id " + named +
                        "); de visas inte i listan, i sökningen eller bland bokstäverna.");
}

}  // namespace zx::songs
