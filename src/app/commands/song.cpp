/*
 * Carries out the song commands: takes the parsed arguments, gets the data from a song file or a
 * library, and prints it as text. The two file commands read through read_song_file, while the
 * import, the search and the show command open a library first. An error from a lower layer is
 * turned into an AppError and returned before anything is printed. Only the import can print a
 * result and still fail.
 */
#include "app/commands/song.h"

#include "app/commands/output.h"
#include "app/commands/song_printouts.h"
#include "app/commands/song_sources.h"
#include "services/song_slides.h"
#include "songs/library.h"
#include "songs/search.h"
#include "songs/song_source.h"

namespace zx::app::commands {

AppError no_song_with_id(std::int64_t id) { return app_error("ingen sång med id " + std::to_string(id)); }

Result<void, AppError> song_parse(const cli::SongSubcommand::Parse& command) {
  auto song = read_song_file(command.file);
  if (!song) return fail(app_error(song.error()));
  print_song(*song);
  return {};
}

Result<void, AppError> song_slides(const cli::SongSubcommand::Slides& command) {
  auto song = read_song_file(command.file);
  if (!song) return fail(app_error(song.error()));
  print_slides(services::song_to_slides(*song));
  return {};
}

Result<void, AppError> song_import_zintra(const cli::SongSubcommand::ImportZintra& command) {
  auto library = songs::open_song_library(command.into);
  if (!library) return fail(app_error(library.error()));
  auto report = songs::import_song_source(*library, command.file);
  // An error here means that the import as a whole could not run. Songs that fail one by one do
  // not end up here but in report->failed, further down.
  if (!report) return fail(app_error(report.error()));

  std::string text = "importerade " + std::to_string(report->imported) + " sånger till " + command.into.string() + "\n";
  if (report->skipped_temporary != 0) {
    text += "hoppade över " + std::to_string(report->skipped_temporary) + " tillfälliga sånger\n";
  }
  if (report->skipped_existing != 0) {
    text += "hoppade över " + std::to_string(report->skipped_existing) + " sånger som redan fanns\n";
  }
  // The counts are printed before the failures are looked at, so a partly failed import still
  // tells what got in. With one good and one broken song, the output says 1 imported and the
  // command then returns an error.
  print_out(text);
  if (report->failed.empty()) return {};
  std::string failures;
  for (const auto& [id, message] : report->failed) {
    failures += "misslyckades id " + std::to_string(id) + ": " + message + "\n";
  }
  // The listed failures need not be all of them; the rest are only known as a number.
  if (report->failures_left_out != 0) {
    failures += "och " + std::to_string(report->failures_left_out) + " sånger till misslyckades\n";
  }
  print_err(failures);
  return fail(app_error("en eller flera sånger kunde inte importeras"));
}

Result<void, AppError> song_search(const cli::SongSubcommand::Search& command) {
  auto library = songs::open_song_library(command.library);
  if (!library) return fail(app_error(library.error()));
  auto hits = songs::find_songs(*library, command.query);
  if (!hits) return fail(app_error(hits.error()));
  // A search without hits is a success, so the message goes to standard output.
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

Result<void, AppError> song_show(const cli::SongSubcommand::Show& command) {
  auto library = songs::open_song_library(command.library);
  if (!library) return fail(app_error(library.error()));
  auto stored = songs::get_song(*library, command.id);
  if (!stored) return fail(app_error(stored.error()));
  // There are two layers to check before the double dereference below: the outer result is empty
  // when the lookup failed, the inner value when no song has the id.
  if (!*stored) return fail(no_song_with_id(command.id));
  const songs::StoredSong& song = **stored;

  std::string text = song_printout(song.song);
  if (song.zintra_id) text += "zintra-id: " + std::to_string(*song.zintra_id) + "\n";
  if (!song.topics.empty()) {
    text += "ämnen: ";
    for (std::size_t i = 0; i < song.topics.size(); ++i) text += (i > 0 ? ", " : "") + song.topics[i];
    text += "\n";
  }
  if (!song.songbooks.empty()) {
    text += "sångböcker: ";
    for (std::size_t i = 0; i < song.songbooks.size(); ++i) {
      const auto& book = song.songbooks[i];
      text += (i > 0 ? ", " : "") + book.name;
      // A book with an entry prints as "Psalmer och Sånger #249", one without as just "Egen".
      if (book.entry) text += " #" + *book.entry;
    }
    text += "\n";
  }
  // The text already ends with a line break, so this one makes an empty line before the first
  // slide header.
  text += "\n";
  print_out(text);
  print_slides(services::song_to_slides(song.song));
  return {};
}

}  // namespace zx::app::commands
