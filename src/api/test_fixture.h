#pragma once
// The shared state of the api tests: a private data folder with a real song library and CCLI
// store, a running order, the context built from them, and the real server on 127.0.0.1:0.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/context.h"
#include "api/dispatcher.h"
#include "api/loopback_server.h"
#include "api/translation_state.h"
#include "bibles/module.h"
#include "core/testing/temp_data_dir.h"
#include "http/operator_token.h"
#include "http/server.h"
#include "http/testing/test_client.h"
#include "model/slide.h"
#include "presenter/presenter.h"
#include "songs/ccli.h"
#include "songs/library.h"

namespace zx::api::testing {

using http::testing::RawReply;

// One request on a connection of its own, the reply read whole. Without `with_host` the request
// has only the Host headers among `headers`.
inline RawReply ask(std::uint16_t port, std::string_view method, std::string_view target,
                    const std::vector<std::pair<std::string, std::string>>& headers = {},
                    std::optional<std::string_view> body = std::nullopt, bool with_host = true) {
  http::testing::RawClient client(port);
  client.send(http::testing::raw_request(method, target, headers, body, with_host));
  auto reply = client.read_reply(method == "HEAD");
  EXPECT_TRUE(reply) << method << " " << target;
  return reply ? *reply : RawReply{};
}

// A read of a stored setting without the versions it carries (the member the server adds last).
inline std::string without_versions(std::string body) {
  const auto at = body.rfind(",\"version\":{");
  if (at != std::string::npos && body.ends_with("}}")) body.erase(at, body.size() - 1 - at);
  return body;
}

inline model::Slide song_slide(std::string title, std::vector<std::string> body, std::optional<std::string> source = {},
                               std::optional<std::string> copyright = {}, std::optional<std::string> ccli = {}) {
  model::Slide slide;
  slide.kind = model::ServiceItemKind::Songs;
  slide.title = std::move(title);
  slide.body = std::move(body);
  slide.source = std::move(source);
  slide.copyright = std::move(copyright);
  slide.ccli = std::move(ccli);
  return slide;
}

inline model::Slide text_slide(std::string title, std::vector<std::string> body) {
  model::Slide slide;
  slide.title = std::move(title);
  slide.body = std::move(body);
  return slide;
}

inline songs::StoredSong library_song(std::string title, std::vector<std::string> authors,
                                      std::optional<std::string> copyright, std::optional<std::string> ccli) {
  songs::StoredSong stored;
  stored.song.titles = {std::move(title)};
  for (auto& name : authors) stored.song.authors.push_back(songs::Author{std::move(name), std::nullopt});
  stored.song.copyright = std::move(copyright);
  stored.song.ccli = std::move(ccli);
  stored.song.verses = {songs::Verse{"v1", std::nullopt, {"rad ett", "rad två"}}};
  return stored;
}

// A running order of the given slides (ids "item-1", ...), in a media folder of its own.
// A translation state whose sermon lines are answered only when every language has come (tests
// that read the whole reply, however slow this run is).
inline std::shared_ptr<TranslationState> patient_translation_state(std::filesystem::path folder,
                                                                   zx::translation::TranslateSettings settings = {}) {
  auto state = make_translation_state(std::move(folder), std::move(settings));
  state->caption_wait = std::chrono::minutes(1);
  return state;
}

inline presenter::Presenter make_presenter(std::vector<model::Slide> slides, std::filesystem::path media_dir,
                                           std::string title = "Högmässa") {
  auto p = presenter::new_presenter_in(std::move(title), std::move(media_dir));
  for (std::size_t i = 0; i < slides.size(); ++i) p.slide_items.push_back("item-" + std::to_string(i + 1));
  p.translations.resize(slides.size());
  p.clips.resize(slides.size());
  p.slides = std::move(slides);
  return p;
}

struct LiveFixture {
  // The operator token of the server (not required, except for the backup download).
  static constexpr std::string_view kToken = "prov-0123456789abcdef";
  zx::testing::TempDataDir dir;
  std::filesystem::path data = dir.path() / "data";
  SharedPresenter presenter{presenter::new_presenter_in("Högmässa", dir.path() / "media")};
  BroadcastContext context;
  std::shared_ptr<ServerState> state;
  std::optional<http::HttpServerHandle> server;
  // Host names the server takes besides this machine's own; set before start().
  std::function<bool(std::string_view)> accepts_host_name;
  // Large bodies wait in the data folder, as in the program; set before start().
  bool spools_to_data = false;

  // A data folder with "library.sqlite" holding `songs` and a CCLI store with `license`.
  // The folder is made under `temp_parent` (memory_temp_directory for tests that move gigabytes).
  explicit LiveFixture(std::vector<songs::StoredSong> songs = {}, std::optional<std::string> license = {},
                       bool with_data = true,
                       const std::filesystem::path& temp_parent = std::filesystem::temp_directory_path())
      : dir(temp_parent) {
    std::filesystem::create_directories(dir.path() / "media");
    std::optional<songs::SongLibrary> library;
    std::optional<songs::CcliStore> ccli;
    StoragePaths paths;
    if (with_data) {
      std::filesystem::create_directories(data);
      auto opened = songs::open_song_library(data / "library.sqlite");
      EXPECT_TRUE(opened);
      for (auto& song : songs) EXPECT_TRUE(songs::insert_song(*opened, song));
      library = std::move(*opened);
      auto store = songs::open_ccli_store(data);
      EXPECT_TRUE(store);
      if (license) {
        EXPECT_TRUE(songs::save_ccli_settings(*store, songs::CcliSettings{license, std::nullopt, std::nullopt}));
      }
      ccli = std::move(*store);
      paths.library_path = data / "library.sqlite";
      paths.media_dir = data / "media";
      paths.data_dir = data;
    }
    context = build_http_state(std::move(library), {}, paths, std::move(ccli));
    state = std::make_shared<ServerState>(ServerState{presenter, std::nullopt, context});
  }

  void set_running_order(std::vector<model::Slide> slides, std::string title = "Högmässa") {
    auto p = presenter.lock();
    *p = make_presenter(std::move(slides), dir.path() / "media", std::move(title));
  }

  std::uint16_t start() {
    auto started = start_loopback_server(state, http::new_operator_auth(std::string(kToken), false), accepts_host_name,
                                         spools_to_data ? std::optional<std::filesystem::path>(data) : std::nullopt);
    EXPECT_TRUE(started) << (started ? "" : started.error());
    server = *started;
    return server->ports().front();
  }

  ~LiveFixture() {
    if (server) server->stop();
  }

  std::vector<songs::UsageEvent> usage() const {
    auto events = songs::load_usage_file(data / "ccli-usage.json");
    return events ? *events : std::vector<songs::UsageEvent>{};
  }
};

}  // namespace zx::api::testing
