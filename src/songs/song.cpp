#include "songs/song.h"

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

}  // namespace zx::songs
