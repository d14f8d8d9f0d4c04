#include "api/state_view.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "api/credits.h"
#include "api/reply_writing.h"
#include "core/ascii.h"
#include "core/file_stamp.h"
#include "core/shared.h"
#include "presenter/editing.h"
#include "songs/ccli.h"
#include "songs/library.h"

namespace zx::api {

using presenter::PresenterSnapshot;

// A built view and what it was built from: each generation is read before the value it counts
// (or under its lock), so the key is never newer than the view.
struct PublishedState {
  std::optional<SharedPresenter> presenter;
  std::uint64_t presenter_generation = 0;
  std::uint64_t ccli_part_generation = 0;
  std::shared_ptr<songs::CcliStore> store;
  std::uint64_t store_generation = 0;
  // A live song's use is logged with the UTC day of the store's clock: a new day logs it again.
  std::int64_t day_end = std::numeric_limits<std::int64_t>::max();
  // Only a live song's view asks the library.
  std::optional<std::uint64_t> library_generation;
  // Built while the library was held by a long write, from credits as last read (or none): built
  // anew at the next request, so the library's own answer shows once it is free.
  bool provisional = false;
  std::optional<std::filesystem::path> library_file;
  FileStamp library_stamp;
  FileStamp library_log_stamp;  // the "-wal" file beside it, should another program use one
  // When a stamp was taken of a file changed a moment before: the real-time clock (nanoseconds)
  // at which the later of the two has been still long enough to prove something; 0: both were.
  std::int64_t settles_at_ns = 0;
  // Set by the first request that finds that time past: it builds the view once more while the
  // others go on with this one.
  mutable std::atomic<bool> recheck_claimed{false};
  // When the two stamps were last found unchanged (steady clock, nanoseconds; 0: not yet).
  mutable std::atomic<std::int64_t> stamps_seen_ns{0};
  PresenterSnapshot view;
  std::string body;
};

// The state last published. Every poll copies the pointer out under the cell's short lock, which
// costs nanoseconds and which every tool sees (libstdc++'s std::atomic<std::shared_ptr> guards its
// count with a lock bit in the pointer word, which ThreadSanitizer cannot follow).
class PublishedStateCell {
 public:
  Shared<std::shared_ptr<const PublishedState>> latest;
  // Held while a view is built, so requests that find none current wait for that one instead of
  // each building its own (a hall of screens polling after a start or a change).
  std::mutex building;
  // Held polls: polls on I/O threads that wait for the build in progress (or the one claimed by
  // the poll sent on to build it), woken when it ends.
  std::mutex held_lock;
  bool build_claimed = false;
  std::vector<std::function<void()>> held;  // their wakes
};

std::shared_ptr<PublishedStateCell> new_published_state_cell() { return std::make_shared<PublishedStateCell>(); }

namespace {

constexpr std::int64_t kSecondsPerDay = 24 * 60 * 60;
// How long unchanged stamps of the library's file are taken as read: every screen polls every
// 400 ms, so a commit by another program shows a poll later at most, and the file is looked at
// ten times a second instead of at every poll of every screen.
constexpr auto kLibraryStampRecheck = std::chrono::milliseconds(100);

std::filesystem::path log_file_of(const std::filesystem::path& library) {
  auto log = library;
  log += "-wal";
  return log;
}

// The real-time clock, which file times come from.
std::int64_t wall_clock_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// When a stamp taken of a file changed a moment before has been still long enough; 0 when it was.
std::int64_t settles_at(const FileStamp& stamp) {
  if (stamp.settled) return 0;
  return std::max(stamp.modified_ns, stamp.changed_ns) +
         std::chrono::duration_cast<std::chrono::nanoseconds>(kFileStampSettleTime).count();
}

// Whether a request that may not wait (on an I/O thread) or one that may (on a blocking thread)
// asks: once a view of a file written a moment before is due to be built again, the first that
// may not wait is sent on to build it and the others use the view meanwhile.
enum class Asker { AtOnce, MayBuild };

bool is_current(const PublishedState& state, const SharedPresenter& presenter, const BroadcastContext& context,
                Asker asker) {
  if (!state.presenter || !state.presenter->same_as(presenter) || presenter.generation() != state.presenter_generation) {
    return false;
  }
  if (state.provisional) return false;
  if (context.ccli.generation() != state.ccli_part_generation) return false;
  if (state.store) {
    if (songs::ccli_view_generation(*state.store) != state.store_generation) return false;
    if (songs::ccli_clock_seconds(*state.store) >= state.day_end) return false;
  }
  if (state.library_generation) {
    if (context.songs.generation() != *state.library_generation) return false;
    if (state.library_file) {
      // Another program's commit shows only in the file: an equal stamp of a file that had been
      // still for a while says there was none. A view built from a file written a moment before
      // (at start-up, after a song was saved) is used while the stamps stay equal, looked at on
      // every use; once the file has been still long enough it is built once more, so a commit
      // that left the times as they were (within one tick of the file system's clock) shows then.
      const bool settling = state.settles_at_ns != 0;
      if (settling && wall_clock_ns() >= state.settles_at_ns &&
          (asker == Asker::MayBuild || !state.recheck_claimed.exchange(true, std::memory_order_relaxed))) {
        return false;
      }
      const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count();
      const auto seen = state.stamps_seen_ns.load(std::memory_order_relaxed);
      if (settling || seen == 0 || now - seen >= std::chrono::nanoseconds(kLibraryStampRecheck).count()) {
        if (!(read_file_stamp(*state.library_file) == state.library_stamp)) return false;
        if (!(read_file_stamp(log_file_of(*state.library_file)) == state.library_log_stamp)) return false;
        state.stamps_seen_ns.store(now, std::memory_order_relaxed);
      }
    }
  }
  return true;
}

std::shared_ptr<const PublishedState> current_published(const SharedPresenter& presenter,
                                                        const BroadcastContext& context, Asker asker) {
  auto latest = context.published_state->latest.copy();
  if (latest && is_current(*latest, presenter, context, asker)) return latest;
  return nullptr;
}

// The credits of the library song with this title, never waiting for a long write of the
// library: read now with the library's generation (its own hold counted) and the file's stamps
// taken before SQLite is asked, or as last read, which makes the view provisional.
LibraryCredits look_up_credits(const BroadcastContext& context, std::string_view title, PublishedState& state) {
  auto found = look_up_song_credits(context, title, [&](const std::optional<songs::SongLibrary>& library) {
    state.library_generation = context.songs.generation();
    if (!library) return;
    state.library_file = library->path();
    state.library_stamp = read_file_stamp(*state.library_file);
    state.library_log_stamp = read_file_stamp(log_file_of(*state.library_file));
    state.settles_at_ns = std::max(settles_at(state.library_stamp), settles_at(state.library_log_stamp));
  });
  if (!found.read) {
    state.library_generation = context.songs.generation();
    state.provisional = true;
  }
  return found;
}

// Whether filling the running order's slides of this song from `credits` changes any of them.
bool fill_changes_slides(const presenter::Presenter& p, std::string_view title, const services::SongCredits& credits) {
  for (const auto& slide : p.slides) {
    if (slide.kind != model::ServiceItemKind::Songs || !equal_ignoring_ascii_case(slide.title, title)) continue;
    auto filled = slide;
    services::fill_song_slide_credits(credits, filled);
    if (filled.source != slide.source || filled.copyright != slide.copyright || filled.ccli != slide.ccli) return true;
  }
  return false;
}

// Builds the view (storing credits the running order lacked and logging the song's use), keyed.
std::shared_ptr<PublishedState> build_view(const SharedPresenter& presenter, const BroadcastContext& context) {
  // Copy under the lock, ask the library and the store outside it: the pages poll this view
  // every 400 ms and every output thread waits for the same lock.
  auto state = std::make_shared<PublishedState>();
  state->presenter = presenter;
  state->ccli_part_generation = context.ccli.generation();
  state->store = context.ccli.copy();
  if (state->store) state->store_generation = songs::ccli_view_generation(*state->store);
  PresenterSnapshot snapshot;
  std::optional<LiveSong> live;
  {
    auto p = presenter.read();
    state->presenter_generation = presenter.generation();
    live = live_song(*p);
    snapshot = presenter::presenter_snapshot(*p);
  }
  if (!live) {
    state->view = complete_song_view(context, std::move(snapshot), std::nullopt);
    return state;
  }
  if (state->store) {
    const auto today = songs::ccli_clock_seconds(*state->store) / kSecondsPerDay;
    state->day_end = (today + 1) * kSecondsPerDay;
  }
  // One lookup serves filling, logging and the view: all three ask for the live slide's title.
  const auto looked_up = look_up_credits(context, live->title, *state);
  const auto& credits = looked_up.credits;
  if (credits && !live->complete()) {
    // Only missing values are filled, so storing them after another change is still right. The
    // fill counts as a change of the presenter (the next view shows the stored values), so it
    // is made only when it changes something.
    bool changes = false;
    {
      auto p = presenter.read();
      changes = fill_changes_slides(*p, live->title, *credits);
    }
    if (changes) {
      auto p = presenter.lock();
      presenter::fill_song_credits_by_title(*p, live->title, *credits);
    }
  }
  // A use is logged once per song, service and day: one whose credits are not known yet is
  // logged by the view built once they are.
  if (looked_up.known) log_song_use(context, *live, credits);
  state->view = complete_song_view(context, std::move(snapshot), credits);
  return state;
}

std::shared_ptr<const PublishedState> publish(const BroadcastContext& context, std::shared_ptr<PublishedState> state) {
  state->view.server_start = server_start_unix_ms();
  state->body = presenter::serialize_presenter_snapshot(state->view);
  std::shared_ptr<const PublishedState> published = std::move(state);
  // A later build may land first; the one left is checked like any other before it is used.
  context.published_state->latest.replace(published);
  return published;
}

// The published bytes go out from where they lie, kept alive by the reply.
http::ApiResponse reply_of(std::shared_ptr<const PublishedState> state) {
  http::ApiResponse reply{200, http::kJsonContentType, std::string(), std::nullopt, std::nullopt};
  const auto* body = &state->body;
  reply.shared_body = std::shared_ptr<const std::string>(std::move(state), body);
  return reply;
}

// A view build: holds the build's claim (held polls wait for it) until it ends, however it ends:
// the polls held then ask again.
class ViewBuild {
 public:
  explicit ViewBuild(PublishedStateCell& cell) : cell_(cell) {
    std::lock_guard lock(cell_.held_lock);
    cell_.build_claimed = true;
  }
  ViewBuild(const ViewBuild&) = delete;
  ~ViewBuild() { end_build(cell_); }

  static void end_build(PublishedStateCell& cell) {
    std::vector<std::function<void()>> woken;
    {
      std::lock_guard lock(cell.held_lock);
      cell.build_claimed = false;
      woken.swap(cell.held);
    }
    for (auto& wake : woken) wake();
  }

 private:
  PublishedStateCell& cell_;
};

// The current view, built when there is none: by this request, or by the one that was building
// it when this one came.
std::shared_ptr<const PublishedState> current_or_built(const SharedPresenter& presenter, const BroadcastContext& context) {
  auto& cell = *context.published_state;
  if (auto current = current_published(presenter, context, Asker::MayBuild)) {
    // A poll sent here to build finds it built already: its claim ends unless a build goes on.
    release_view_build_claim(context);
    return current;
  }
  std::lock_guard lock(cell.building);
  const ViewBuild in_progress(cell);
  if (auto current = current_published(presenter, context, Asker::MayBuild)) return current;
  return publish(context, build_view(presenter, context));
}

}  // namespace

PresenterSnapshot presenter_view(const SharedPresenter& presenter, const BroadcastContext& context) {
  return current_or_built(presenter, context)->view;
}

http::ApiResponse state_response(const SharedPresenter& presenter, const BroadcastContext& context) {
  return reply_of(current_or_built(presenter, context));
}

std::optional<http::ApiResponse> published_state_response(const SharedPresenter& presenter,
                                                          const BroadcastContext& context) {
  auto current = current_published(presenter, context, Asker::AtOnce);
  if (!current) return std::nullopt;
  return reply_of(std::move(current));
}

ViewBuildClaim claim_view_build(const BroadcastContext& context, std::function<void()> wake) {
  auto& cell = *context.published_state;
  std::lock_guard lock(cell.held_lock);
  if (!cell.build_claimed) {
    cell.build_claimed = true;
    return ViewBuildClaim::Claimed;
  }
  cell.held.push_back(std::move(wake));
  return ViewBuildClaim::Held;
}

void claim_view_build_for_start(const BroadcastContext& context) {
  std::lock_guard lock(context.published_state->held_lock);
  context.published_state->build_claimed = true;
}

std::size_t held_polls(const BroadcastContext& context) {
  std::lock_guard lock(context.published_state->held_lock);
  return context.published_state->held.size();
}

void release_view_build_claim(const BroadcastContext& context) {
  auto& cell = *context.published_state;
  if (std::unique_lock idle(cell.building, std::try_to_lock); idle) ViewBuild::end_build(cell);
}

}  // namespace zx::api
