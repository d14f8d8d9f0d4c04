#include "api/credits.h"

#include "core/unicode.h"
#include "presenter/editing.h"
#include "songs/search.h"

namespace zx::api {
namespace {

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

std::optional<services::SongCredits> find_library_song_credits(const BroadcastContext& context, std::string_view title) {
  auto library = context.songs.lock();
  if (!*library) return std::nullopt;
  auto found = songs::find_song_by_title(**library, title);
  if (!found || !*found) return std::nullopt;
  return services::collect_song_credits((*found)->song);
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
  log_song_use(context, *live, find_library_song_credits(context, live->title));
}

PresenterSnapshot attach_song_credits(const BroadcastContext& context, PresenterSnapshot snapshot) {
  std::optional<services::SongCredits> credits;
  if (!snapshot.blank && snapshot.plugin == "songs") credits = find_library_song_credits(context, snapshot.title);
  return complete_song_view(context, std::move(snapshot), credits);
}

}  // namespace zx::api
