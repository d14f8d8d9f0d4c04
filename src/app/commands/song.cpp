#include "app/commands/song.h"

#include "app/commands/output.h"
#include "songs/library.h"
#include "songs/search.h"

namespace zx::app::commands {

Result<void, AppError> song_search(const cli::SongSubcommand::Search& command) {
  auto library = songs::open_song_library(command.library);
  if (!library) return fail(app_error(library.error()));
  auto hits = songs::find_songs(*library, command.query);
  if (!hits) return fail(app_error(hits.error()));
  if (hits->empty()) {
    print_out("inga träffar för «" + command.query + "»\n");
    return {};
  }
  std::string text;
  for (const auto& hit : *hits) {
    text += std::to_string(hit.id) + "  " + hit.title;
    if (!hit.authors.empty()) text += "  (" + hit.authors + ")";
    text += "\n";
  }
  print_out(text);
  return {};
}

}  // namespace zx::app::commands
