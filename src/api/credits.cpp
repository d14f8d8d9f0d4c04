#include "api/credits.h"

#include <chrono>
#include <thread>

#include "core/ascii.h"
#include "core/unicode.h"
#include "presenter/editing.h"
#include "songs/ccli.h"
#include "songs/library.h"
#include "songs/search.h"

namespace zx::api {
namespace {

// How long a lookup of a title never read waits, at most, for a library held a moment.
constexpr int kCreditsTries = 10;
constexpr std::chrono::milliseconds kCreditsTryPause{1};

using presenter::Presenter;
using presenter::PresenterSnapshot;

bool present(const std::optional<std::string>& value) { return value && !is_blank(*value); }

}  // namespace

bool LiveSong::complete() const { return present(ccli) && present(copyright) && present(source); }

std::optional<LiveSong> live_song(const Presenter& p) {
  if (p.blank || p.position >= p.slides.size()) return std::nullopt;
  const auto& slide = p.slides[p.position];
  if (slide.kind != model::ServiceItemKind::Songs) return std::nullopt;
  return LiveSong{p.title, slide.title, slide.source, slide.copyright, slide.ccli};
}

void log_song_use(const BroadcastContext& context, const LiveSong& live, const std::optional<services::SongCredits>& credits) {
  songs::SongUse use{live.service_title, live.title, live.source.value_or(std::string()), live.copyright, live.ccli};
  if (credits) {
    if (!present(use.ccli)) use.ccli = credits->ccli;
    if (!present(use.copyright)) use.copyright = credits->copyright;
    if (is_blank(use.authors)) use.authors = credits->authors.value_or(std::string());
  }
  const auto store = context.ccli.copy();  // the store locks itself
  if (!store) return;
  (void)songs::record_song_use(*store, std::move(use));  // a view never fails for the usage log
}

PresenterSnapshot complete_song_view(const BroadcastContext& context, PresenterSnapshot snapshot,
                                     const std::optional<services::SongCredits>& credits) {
  if (snapshot.blank || snapshot.plugin != "songs") {
    snapshot.ccli_license.reset();
    return snapshot;
  }
  snapshot.ccli_license = current_ccli_license(context);
  if (credits) {
    if (!present(snapshot.ccli)) snapshot.ccli = credits->ccli;
    if (!present(snapshot.copyright)) snapshot.copyright = credits->copyright;
    if (!present(snapshot.source)) snapshot.source = credits->authors;
  }
  return snapshot;
}

LibraryCredits look_up_song_credits(const BroadcastContext& context, std::string_view title,
                                    const std::function<void(const std::optional<songs::SongLibrary>&)>& while_held) {
  const std::string key = ascii_lower(trim_white_space(title));
  const auto known = [&]() -> std::optional<LibraryCredits> {
    auto kept = context.known_credits.read();
    const auto found = kept->by_title.find(key);
    if (found == kept->by_title.end()) return std::nullopt;
    return LibraryCredits{found->second, false, true};
  };
  auto library = context.songs.try_lock();
  if (!library) {
    if (auto kept = known()) return *kept;
    // Never read: a short hold (a search, one song saved) ends within a moment; a long write
    // (an import's batch) is not waited for.
    for (int tries = 0; tries < kCreditsTries && !library; ++tries) {
      std::this_thread::sleep_for(kCreditsTryPause);
      library = context.songs.try_lock();
    }
    if (!library) return known().value_or(LibraryCredits{});
  }
  LibraryCredits read{std::nullopt, true, true};
  bool found = false;
  {
    const auto held = std::move(*library);
    if (while_held) while_held(*held);
    if (!*held) return read;
    auto song = songs::find_song_by_exact_title(**held, title);
    if (!song) return read;  // a failed search leaves the view as it is and is not kept
    if (*song) read.credits = services::collect_song_credits((*song)->song);
    found = true;
  }
  if (found) {
    auto kept = context.known_credits.lock();
    if (kept->by_title.size() >= KnownSongCredits::kMostTitles) kept->by_title.clear();
    kept->by_title.insert_or_assign(key, read.credits);
  }
  return read;
}

std::optional<services::SongCredits> find_library_song_credits(const BroadcastContext& context, std::string_view title) {
  return look_up_song_credits(context, title).credits;
}

std::optional<std::string> current_ccli_license(const BroadcastContext& context) {
  const auto store = context.ccli.copy();
  if (!store) return std::nullopt;
  return trimmed_nonempty(songs::snapshot_ccli_settings(*store).license);
}

void fill_live_song_credits(const BroadcastContext& context, Presenter& presenter) {
  const auto live = live_song(presenter);
  if (!live || live->complete()) return;
  if (const auto credits = find_library_song_credits(context, live->title)) {
    presenter::fill_song_credits_by_title(presenter, live->title, *credits);
  }
}

void record_ccli_usage(const BroadcastContext& context, const Presenter& presenter) {
  const auto live = live_song(presenter);
  if (!live) return;
  // Logged once per song, service and day: a use whose credits are not known yet is logged by
  // the next view instead, so the log never keeps a use without the library's credits.
  const auto credits = look_up_song_credits(context, live->title);
  if (credits.known) log_song_use(context, *live, credits.credits);
}

PresenterSnapshot attach_song_credits(const BroadcastContext& context, PresenterSnapshot snapshot) {
  std::optional<services::SongCredits> credits;
  if (!snapshot.blank && snapshot.plugin == "songs") credits = find_library_song_credits(context, snapshot.title);
  return complete_song_view(context, std::move(snapshot), credits);
}

}  // namespace zx::api
