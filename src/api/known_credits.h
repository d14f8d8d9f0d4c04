#pragma once
// The song credits the state views keep between reads of the library (context.known_credits).
#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>

#include "services/song_slides.h"

namespace zx::api {

// Song credits by title (trimmed, ASCII letters lower-cased) as last read from the library, none
// for a title no song has: what a live song's view uses while the library is held by a long write
// such as an import, so that no view waits for it. At most kMostTitles are kept.
struct KnownSongCredits {
  static constexpr std::size_t kMostTitles = 256;
  std::unordered_map<std::string, std::optional<services::SongCredits>> by_title;
};

}  // namespace zx::api
