#include "api/state_view.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/test_fixture.h"
#include "core/file_stamp.h"
#include "core/testing/deadline.h"
#include "http/testing/test_client.h"
#include "presenter/navigation.h"
#include "songs/ccli.h"
#include "songs/library.h"
#include "songs/search.h"

namespace zx::api {
namespace {

using testing::LiveFixture;

// The running order: the song "Härlig är jorden" (lacking its credits, which the library fills:
// the library's song lacks its CCLI number, so every view asks the library), then a text slide.
std::vector<songs::StoredSong> library_songs() {
  return {testing::library_song("Härlig är jorden", {"Ingemann"}, "Fri", std::nullopt)};
}

void set_order(LiveFixture& f) {
  f.set_running_order({testing::song_slide("Härlig är jorden", {"Härlig är jorden", "härlig är Guds himmel"}),
                       testing::text_slide("Kollekt", {"Dagens kollekt"})});
}

// What a view built now, from nothing kept, says: the same parts, a fresh published slot.
std::string fresh_state(const LiveFixture& f) {
  BroadcastContext fresh = f.context;
  fresh.published_state = new_published_state_cell();
  return std::string(state_response(f.presenter, fresh).body_bytes());
}

std::string poll(std::uint16_t port) {
  const auto reply = testing::ask(port, "GET", "/api/state");
  EXPECT_EQ(reply.status, 200);
  return reply.body;
}

// Changes the library's song the way the song editor does, through the library part.
void give_library_song_number(const BroadcastContext& context, const std::string& number) {
  auto library = context.songs.lock();
  auto found = songs::find_song_by_title(**library, "Härlig är jorden");
  ASSERT_TRUE(found && *found);
  auto song = **found;
  song.song.ccli = number;
  ASSERT_TRUE(songs::update_song(**library, song));
}

// The same change through a connection of its own to the library's file, as another program makes it.
void give_number_elsewhere(const LiveFixture& f, const std::string& number) {
  auto other = songs::open_song_library(f.data / "library.sqlite");
  ASSERT_TRUE(other);
  const Shared<std::optional<songs::SongLibrary>> part(std::move(*other));
  BroadcastContext elsewhere = f.context;
  elsewhere.songs = part;
  give_library_song_number(elsewhere, number);
}

TEST(PublishedState, EveryKindOfChangeIsSeenByTheNextPoll) {
  const struct {
    const char* what;
    std::function<void(LiveFixture&, std::uint16_t port)> change;
    std::string_view shows;  // a piece of the state after the change
  } cases[] = {
      {"the next slide", [](LiveFixture& f, std::uint16_t) { presenter::next_slide(*f.presenter.lock()); },
       R"("title":"Kollekt")"},
      {"POST /api/next", [](LiveFixture&, std::uint16_t port) { EXPECT_EQ(testing::ask(port, "POST", "/api/next").status, 200); },
       R"("title":"Kollekt")"},
      {"blanked", [](LiveFixture& f, std::uint16_t) { presenter::set_blank(*f.presenter.lock(), true); },
       R"("blank":true)"},
      {"the service's title", [](LiveFixture& f, std::uint16_t) { f.presenter.lock()->title = "Kvällsmässa"; },
       R"("service_title":"Kvällsmässa")"},
      {"a translation of the live slide",
       [](LiveFixture& f, std::uint16_t) { f.presenter.lock()->translations[0] = {"How lovely is the earth"}; },
       R"("translated":["How lovely is the earth"])"},
      {"the library's song, through the library part",
       [](LiveFixture& f, std::uint16_t) { give_library_song_number(f.context, "7001"); }, R"("ccli":"7001")"},
      {"the library's song, by another program's connection",
       [](LiveFixture& f, std::uint16_t) { give_number_elsewhere(f, "7002"); },
       R"("ccli":"7002")"},
      {"the library replaced (a restore)",
       [](LiveFixture& f, std::uint16_t) {
         std::filesystem::create_directories(f.dir.path() / "restored");
         auto library = songs::open_song_library(f.dir.path() / "restored" / "library.sqlite");
         ASSERT_TRUE(library);
         auto song = testing::library_song("Härlig är jorden", {"Ingemann"}, "Fri", "7003");
         ASSERT_TRUE(songs::insert_song(*library, song));
         f.context.songs.replace(std::move(*library));
       },
       R"("ccli":"7003")"},
      {"the church's licence",
       [](LiveFixture& f, std::uint16_t) {
         auto store = f.context.ccli.copy();
         ASSERT_TRUE(songs::save_ccli_settings(*store, songs::CcliSettings{"L-2", std::nullopt, std::nullopt}));
       },
       R"("ccli_license":"L-2")"},
      {"the CCLI store replaced (a restore)",
       [](LiveFixture& f, std::uint16_t) {
         auto store = songs::open_ccli_store(f.dir.path() / "restored-ccli");
         ASSERT_TRUE(store);
         ASSERT_TRUE(songs::save_ccli_settings(*store, songs::CcliSettings{"L-3", std::nullopt, std::nullopt}));
         f.context.ccli.replace(std::make_shared<songs::CcliStore>(std::move(*store)));
       },
       R"("ccli_license":"L-3")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LiveFixture f(library_songs(), "L-1");
    set_order(f);
    const auto port = f.start();
    const auto before = poll(port);
    EXPECT_EQ(poll(port), before);  // unchanged: the same bytes
    EXPECT_EQ(before, fresh_state(f));
    c.change(f, port);
    const auto after = poll(port);
    EXPECT_NE(after.find(c.shows), std::string::npos) << after;
    EXPECT_EQ(after, fresh_state(f));
  }
}

// The library's file is looked at only every so often once it has been still for a while: another
// program's commit to it still shows in the first poll after that time.
TEST(PublishedState, AnotherProgramsCommitToAStillLibraryShowsAfterAShortWhile) {
  LiveFixture f(library_songs(), "L-1");
  set_order(f);
  const auto port = f.start();
  (void)poll(port);
  std::this_thread::sleep_for(kFileStampSettleTime + std::chrono::milliseconds(300));
  const auto before = poll(port);  // built from a still file: kept while the file stays as it is
  EXPECT_EQ(poll(port), before);
  ASSERT_TRUE(published_state_response(f.presenter, f.context));
  give_number_elsewhere(f, "7004");
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  const auto after = poll(port);
  EXPECT_NE(after.find(R"("ccli":"7004")"), std::string::npos) << after;
  EXPECT_EQ(after, fresh_state(f));
}

// The library's file was written a moment ago (the start-up writes it, so does a saved song): the
// view built from it is answered from the first poll on while the file stays as it is, and built
// once more when the file has been still long enough for its stamp to prove that nobody wrote it
// within the same tick of the file system's clock.
TEST(PublishedState, AViewOfALibraryWrittenAMomentAgoIsUsedAtOnceAndBuiltOnceMoreWhenTheFileIsStill) {
  LiveFixture f(library_songs(), "L-1");
  set_order(f);
  {
    auto library = f.context.songs.lock();  // the file is written now
    auto other = testing::library_song("Bred dina vida vingar", {"Lina Sandell"}, "Fri", std::nullopt);
    ASSERT_TRUE(songs::insert_song(**library, other));
  }
  const auto written = std::chrono::steady_clock::now();
  // The first view stores the credits the running order lacked, which is a change: the second is
  // the one kept.
  (void)state_response(f.presenter, f.context);
  const auto built = std::string(state_response(f.presenter, f.context).body_bytes());
  const auto first = published_state_response(f.presenter, f.context);
  ASSERT_TRUE(first && first->shared_body);
  EXPECT_EQ(*first->shared_body, built);
  // Still within the settling time (unless the machine stalled that long): used, not built.
  if (std::chrono::steady_clock::now() - written < kFileStampSettleTime) {
    EXPECT_TRUE(published_state_response(f.presenter, f.context));
  }
  // Another program's commit in that time is seen by the next poll.
  give_number_elsewhere(f, "7006");
  EXPECT_FALSE(published_state_response(f.presenter, f.context));
  const auto changed = std::string(state_response(f.presenter, f.context).body_bytes());
  EXPECT_NE(changed.find(R"("ccli":"7006")"), std::string::npos) << changed;
  EXPECT_EQ(state_response(f.presenter, f.context).body_bytes(), changed);  // after storing the number
  EXPECT_TRUE(published_state_response(f.presenter, f.context));
  // Once the file has been still, the view is built once more, and then kept: the first request
  // that may not wait is sent on to build it, the others use the view meanwhile.
  ASSERT_TRUE(zx::testing::wait_until([&] { return !published_state_response(f.presenter, f.context); },
                                      std::chrono::seconds(20), std::chrono::milliseconds(20)));
  EXPECT_TRUE(published_state_response(f.presenter, f.context));
  EXPECT_EQ(state_response(f.presenter, f.context).body_bytes(), changed);
  EXPECT_TRUE(published_state_response(f.presenter, f.context));
  EXPECT_TRUE(published_state_response(f.presenter, f.context));
}

// A hall that reconnects after a restart finds the view published: the server builds it as it
// starts, before any request asks.
TEST(PublishedState, TheViewIsPublishedAsTheServerStarts) {
  LiveFixture f(library_songs(), "L-1");
  set_order(f);
  (void)f.start();
  EXPECT_TRUE(zx::testing::wait_until([&] { return published_state_response(f.presenter, f.context).has_value(); },
                                      std::chrono::seconds(20)));
  EXPECT_EQ(f.usage().size(), 1u);  // as the first poll would have logged it
}

// A hall that reconnects while the start-up build is still going waits for that build on no
// thread: the blocking pool does not grow with the hall, and every screen gets the view.
TEST(PublishedState, AHallThatPollsDuringTheStartUpBuildWaitsWithoutAThreadEach) {
  LiveFixture f(library_songs(), "L-1");
  set_order(f);
  constexpr std::size_t kHall = 30;
  std::vector<std::unique_ptr<http::testing::RawClient>> hall;
  {
    // The start-up build copies the CCLI part first (it never waits for the song library).
    auto held = f.context.ccli.lock();
    const auto port = f.start();
    for (std::size_t i = 0; i < kHall; ++i) {
      hall.push_back(std::make_unique<http::testing::RawClient>(port));
      hall.back()->set_timeout(std::chrono::seconds(30));
      hall.back()->send(http::testing::raw_request("GET", "/api/state"));
    }
    ASSERT_TRUE(zx::testing::wait_until([&] { return held_polls(f.context) == kHall; }, std::chrono::seconds(20)))
        << held_polls(f.context) << " of " << kHall << " wait";
    EXPECT_EQ(f.server->blocking_threads(), 0u);
  }
  std::string first;
  for (auto& screen : hall) {
    const auto reply = screen->read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    if (first.empty()) first = reply->body;
    EXPECT_EQ(reply->body, first);
  }
  EXPECT_EQ(first, fresh_state(f));
  // Filling the running order's credits and logging the song's use change what the view was built
  // from, so the start-up builds it again (three times at most): a poll woken between two of those
  // builds may be sent on to build, one for each.
  EXPECT_LE(f.server->blocking_threads(), 3u);
  EXPECT_EQ(held_polls(f.context), 0u);
}

TEST(PublishedState, AnUnchangedStateIsAnsweredWithoutBuildingAgain) {
  LiveFixture f(library_songs(), "L-1");
  f.set_running_order({testing::text_slide("Kollekt", {"Dagens kollekt"})});
  EXPECT_FALSE(published_state_response(f.presenter, f.context));  // nothing built yet
  const auto built = std::string(state_response(f.presenter, f.context).body_bytes());
  const auto kept = published_state_response(f.presenter, f.context);
  ASSERT_TRUE(kept && kept->shared_body);
  EXPECT_EQ(*kept->shared_body, built);
  // Reading the running order is no change; holding it to change it is.
  (void)f.presenter.read()->title;
  EXPECT_TRUE(published_state_response(f.presenter, f.context));
  (void)f.presenter.lock();
  EXPECT_FALSE(published_state_response(f.presenter, f.context));
  // Another presenter (a test's, a tool's) never gets this one's view.
  EXPECT_EQ(state_response(f.presenter, f.context).body_bytes(), built);
  const SharedPresenter other(testing::make_presenter({testing::text_slide("Annat", {"x"})}, f.dir.path() / "media"));
  EXPECT_FALSE(published_state_response(other, f.context));
}

TEST(PublishedState, ALiveSongIsLoggedAgainOnANewDay) {
  LiveFixture f(library_songs(), "L-1");
  set_order(f);
  auto seconds = std::make_shared<std::atomic<std::int64_t>>(1'700'000'000);  // 2023-11-14 22:13 UTC
  auto store = songs::open_ccli_store(f.data, [seconds] { return seconds->load(); });
  ASSERT_TRUE(store);
  f.context.ccli.replace(std::make_shared<songs::CcliStore>(std::move(*store)));
  const auto before = std::string(state_response(f.presenter, f.context).body_bytes());
  ASSERT_EQ(f.usage().size(), 1u);
  // That view stored the credits the running order lacked, a change: the next is kept.
  EXPECT_EQ(state_response(f.presenter, f.context).body_bytes(), before);
  EXPECT_TRUE(published_state_response(f.presenter, f.context));
  seconds->store(1'700'000'000 + 3600);  // the same day
  EXPECT_TRUE(published_state_response(f.presenter, f.context));
  seconds->store(1'700'000'000 + 2 * 3600);  // past midnight
  EXPECT_FALSE(published_state_response(f.presenter, f.context));
  EXPECT_EQ(state_response(f.presenter, f.context).body_bytes(), before);
  const auto usage = f.usage();
  ASSERT_EQ(usage.size(), 2u);
  EXPECT_EQ(usage[0].date, "2023-11-14");
  EXPECT_EQ(usage[1].date, "2023-11-15");
}

}  // namespace
}  // namespace zx::api
