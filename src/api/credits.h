#pragma once
// Song credits of the live song and its CCLI usage: every view of a live song completes its
// authors, copyright and CCLI number from the song library, carries the church's licence number,
// and logs the use once per song, service and day (the state view itself: state_view.h).
//
// A value counts as present when it is there and not blank; a value that stays is not trimmed.
// Nothing here fails: a missing library or store, a failed search or an unsaved log leaves the
// view as it is.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "api/context.h"
#include "api/known_credits.h"
#include "http/api_response.h"
#include "presenter/presenter.h"
#include "presenter/snapshot.h"
#include "services/song_slides.h"

namespace zx::api {

// What a view needs of the live song, copied under the presenter lock.
struct LiveSong {
  std::string service_title;
  std::string title;
  std::optional<std::string> source;
  std::optional<std::string> copyright;
  std::optional<std::string> ccli;

  // CCLI number, copyright and source are all present.
  bool complete() const;
};

// None when blank, past the last slide, or the live slide is not a song.
std::optional<LiveSong> live_song(const presenter::Presenter& p);

// Logs the use with the slide's values, each completed from the library's credits when found.
void log_song_use(const BroadcastContext& context, const LiveSong& live,
                  const std::optional<services::SongCredits>& credits);

// A view of a song gets the licence and the given credits for what it lacks; any other view
// loses the licence.
presenter::PresenterSnapshot complete_song_view(const BroadcastContext& context, presenter::PresenterSnapshot snapshot,
                                                const std::optional<services::SongCredits>& credits);

// With the presenter locked by the caller (the console loop): fill the running order's slides of
// the live song from the library, and log its use.
void fill_live_song_credits(const BroadcastContext& context, presenter::Presenter& presenter);
void record_ccli_usage(const BroadcastContext& context, const presenter::Presenter& presenter);

// What a lookup of a song's credits found without waiting for the song library.
struct LibraryCredits {
  std::optional<services::SongCredits> credits;
  bool read = false;   // read from the library now; else as last read (context.known_credits)
  bool known = false;  // false: the library is held by a long write (an import) and this title
                       // was never read, so nothing is known of it yet
};

// The credits of the library song whose title matches (trimmed, ASCII case ignored), or none,
// never waiting for a long write: read from the library when it is free within a moment (through
// the title index, never the search cache) and kept in context.known_credits, else as last kept.
// `while_held` runs with the library part held, before the lookup, when the library is read.
LibraryCredits look_up_song_credits(
    const BroadcastContext& context, std::string_view title,
    const std::function<void(const std::optional<songs::SongLibrary>&)>& while_held = {});
// The credits look_up_song_credits gives.
std::optional<services::SongCredits> find_library_song_credits(const BroadcastContext& context,
                                                               std::string_view title);
// The church's licence number, trimmed; none without a store or number.
std::optional<std::string> current_ccli_license(const BroadcastContext& context);

// The view of a live song gets the licence and the library's credits for what it lacks; any
// other view loses the licence.
presenter::PresenterSnapshot attach_song_credits(const BroadcastContext& context, presenter::PresenterSnapshot snapshot);

}  // namespace zx::api
