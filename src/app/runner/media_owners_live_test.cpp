// Who owns the files of the media folder, through the real binary: every way a file is named (a
// slide by media id, a slide by file name, the theme by file name and by media id, a library
// file, a restored file, a dropped file) over every step that may remove or write over one (a
// package import, a running order replaced again, a restore beside the live running order, a
// start with a package, a restart). Afterwards a file is there and every slide and the theme show
// their own bytes, or nothing names it and it is gone.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "core/testing/live_process.h"
#include "core/testing/temp_data_dir.h"
#include "core/testing/zip_fixtures.h"
#include "http/testing/test_client.h"

namespace zx::app::runner {
namespace {

namespace fs = std::filesystem;
using http::testing::RawClient;
using http::testing::RawReply;
using zx::testing::LiveProcess;
using zx::testing::LiveProcessOptions;
using zx::testing::TempDataDir;

// The bytes of the picture a slide titled `title` shows.
std::string picture(std::string_view title) { return "bild:" + std::string(title); }

RawReply ask(std::uint16_t port, std::string_view method, std::string_view target, std::string_view body = "",
             std::string_view headers = "") {
  RawClient client(port);
  std::string text = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  text += headers;
  if (method == "POST") text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  text += "Connection: close\r\n\r\n";
  text += body;
  client.send(text);
  auto reply = client.read_reply();
  EXPECT_TRUE(reply) << method << " " << target;
  return reply ? *reply : RawReply{};
}

// A package of picture slides: each (title, source), and the packed files (path, bytes).
std::string package(const std::vector<std::pair<std::string, std::string>>& slides,
                    const std::vector<std::pair<std::string, std::string>>& files) {
  nlohmann::json items = nlohmann::json::array();
  nlohmann::json list = nlohmann::json::array();
  for (const auto& [title, source] : slides) {
    list.push_back({{"kind", "images"}, {"title", title}, {"body", nlohmann::json::array()}, {"source", source}});
  }
  items.push_back({{"id", "bilder"}, {"plugin", "images"}, {"title", "Bilder"}, {"slides", list}});
  const nlohmann::json manifest = {{"format", "zintrax.package.v1"}, {"title", "Gudstjänst"}, {"items", items}};
  zx::testing::Entries entries = {{"gudstjanst.json", manifest.dump()}};
  entries.insert(entries.end(), files.begin(), files.end());
  return zx::testing::make_zip(entries);
}

std::string backup(const std::vector<std::pair<std::string, std::string>>& media) {
  nlohmann::json names = nlohmann::json::array();
  zx::testing::Entries entries;
  for (const auto& [name, bytes] : media) {
    names.push_back("media/" + name);
    entries.emplace_back("media/" + name, bytes);
  }
  const nlohmann::json manifest = {{"format", "zintrax.backup.v1"}, {"created_unix", 1}, {"files", names}};
  entries.insert(entries.begin(), {"backup.json", manifest.dump()});
  return zx::testing::make_zip(entries);
}

// The files of the media folder (not the hidden ones) and their bytes.
std::map<std::string, std::string> media_files(const fs::path& media) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(media, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with('.') || !entry.is_regular_file()) continue;
    files[name] = TempDataDir::read(entry.path());
  }
  return files;
}

std::string file_holding(const fs::path& media, std::string_view bytes) {
  for (const auto& [name, held] : media_files(media)) {
    if (held == bytes) return name;
  }
  return "(ingen)";
}

struct Scene {
  TempDataDir home;
  TempDataDir files;
  fs::path data = home.path() / "data";
  fs::path media = data / "media";
  std::unique_ptr<LiveProcess> live;
  std::uint16_t port = 0;

  fs::path write(const std::string& name, std::string_view bytes) {
    const auto path = files.path() / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  void start(std::optional<fs::path> service = std::nullopt) {
    std::vector<std::string> args = {"live"};
    if (service) args.push_back(service->string());
    for (const char* arg : {"--port", "0", "--bind", "127.0.0.1", "--data"}) args.emplace_back(arg);
    args.push_back(data.string());
    LiveProcessOptions options;
    options.env = {{"HOME", home.path().string()}, {"PATH", "/usr/bin:/bin"}};
    options.cwd = home.path();
    live = zx::testing::start_zintrax_live(args, options);
    ASSERT_TRUE(live->wait_until_serving()) << live->err();
    port = *live->port();
  }

  void stop() {
    live->stop();
    live.reset();
  }

  std::uint16_t post(std::string_view target, std::string_view body, std::string_view headers = "") {
    const auto reply = ask(port, "POST", target, body, headers);
    EXPECT_EQ(reply.status, 200) << target << " " << reply.body;
    return reply.status;
  }

  // Each picture slide's title and the bytes its address answers, and the theme's picture's bytes.
  std::vector<std::pair<std::string, std::string>> shown() {
    std::vector<std::pair<std::string, std::string>> pairs;
    const auto list = nlohmann::json::parse(ask(port, "GET", "/api/playlist").body, nullptr, false);
    const auto& entries = list.is_object() && list.contains("playlist") ? list["playlist"] : list;
    for (const auto& entry : entries) {
      if (!entry.is_object() || !entry.contains("media_url")) continue;
      const auto reply = ask(port, "GET", entry["media_url"].get<std::string>());
      pairs.emplace_back(entry["title"].get<std::string>(), reply.status == 200 ? reply.body : "(404)");
    }
    const auto hall = nlohmann::json::parse(ask(port, "GET", "/api/hall").body, nullptr, false);
    const std::string url = hall["theme"]["background_image_url"].get<std::string>();
    const auto theme = url.empty() ? RawReply{} : ask(port, "GET", url);
    pairs.emplace_back("tema", theme.status == 200 ? theme.body : "(ingen)");
    return pairs;
  }
};

// Package 1: a picture shown by media id, one the next running order shows by its file name, one
// the theme shows. Package 2: the second by its file name (no packed file), and one of its own.
const std::vector<std::pair<std::string, std::string>> kFirstSlides = {
    {"id", "media/id.png"}, {"namn", "media/namn.png"}, {"tema", "media/tema.png"}};
const std::vector<std::pair<std::string, std::string>> kFirstFiles = {
    {"media/id.png", picture("id")}, {"media/namn.png", picture("namn")}, {"media/tema.png", picture("tema")}};

TEST(MediaOwners, EveryWayAFileIsNamedOverEveryStepThatMayRemoveOrWriteOverIt) {
  enum class Step { Import, ReplacedAgain, RestoreBesideTheOrder, StartWithAPackage, StartWithTheSamePackage, Restart };
  const struct {
    std::string_view name;
    Step step;
  } steps[] = {
      {"a package import", Step::Import},
      {"the running order replaced again", Step::ReplacedAgain},
      {"a restore beside the live running order", Step::RestoreBesideTheOrder},
      {"a start with a package", Step::StartWithAPackage},
      {"a start with the same package", Step::StartWithTheSamePackage},
      {"a restart, then an import", Step::Restart},
  };
  for (const auto& step : steps) {
    for (const bool theme_by_id : {false, true}) {
      SCOPED_TRACE(std::string(step.name) + (theme_by_id ? ", theme by media id" : ", theme by file name"));
      Scene s;
      const auto first = s.write("forsta.zinxz", package(kFirstSlides, kFirstFiles));
      s.start(first);
      const std::string id_file = file_holding(s.media, picture("id"));
      const std::string name_file = file_holding(s.media, picture("namn"));
      const std::string theme_file = file_holding(s.media, picture("tema"));
      // The theme's picture, by its file or by the media id the running order shows it under.
      std::string theme_url = "/media/" + theme_file;
      if (theme_by_id) {
        const auto list = nlohmann::json::parse(ask(s.port, "GET", "/api/playlist").body);
        const auto& entries = list.is_object() ? list["playlist"] : list;
        for (const auto& entry : entries) {
          if (entry["title"] == "tema") theme_url = entry["media_url"];
        }
        ASSERT_EQ(theme_url.find('.'), std::string::npos) << theme_url;
      }
      s.post("/api/theme", R"({"background":"#000000","text":"#ffffff","accent":"#c9a227","font":"serif",)"
                           R"("background_image_url":")" +
                               theme_url + R"("})");
      // A dropped picture, a library file, a restored file.
      s.post("/api/import", picture("slappt"), "X-Filename: slappt.png\r\n");
      const std::string dropped_file = file_holding(s.media, picture("slappt"));
      s.post("/api/library/file", picture("bibliotek"), "X-Filename: bibliotek.png\r\n");
      s.post("/api/backup", backup({{"aterstalld.png", picture("återställd")}}));

      const auto second_slides =
          std::vector<std::pair<std::string, std::string>>{{"namn", "/media/" + name_file}, {"ny", "media/ny.png"}};
      const auto second = s.write("andra.zinxz", package(second_slides, {{"media/ny.png", picture("ny")}}));
      const std::string second_bytes = TempDataDir::read(second);
      const auto before = media_files(s.media);
      // The files the step may remove: what the first running order stored that nothing names then.
      std::set<std::string> gone = {id_file, dropped_file};
      std::map<std::string, std::string> restored;  // file -> bytes a restore beside the order wrote
      switch (step.step) {
        case Step::Import:
          s.post("/api/package", second_bytes);
          break;
        case Step::ReplacedAgain:
          s.post("/api/package", second_bytes);
          gone.insert(file_holding(s.media, picture("ny")));
          s.post("/api/package", second_bytes);
          break;
        case Step::RestoreBesideTheOrder: {
          // Other bytes under the names of every file the running order and the theme show.
          std::vector<std::pair<std::string, std::string>> foreign;
          for (const auto& name : {id_file, name_file, theme_file, dropped_file}) {
            foreign.emplace_back(name, "främmande:" + name);
          }
          foreign.emplace_back("ny-aterstalld.png", picture("ny-återställd"));
          const auto shown_before = s.shown();
          const auto reply = ask(s.port, "POST", "/api/backup", backup(foreign));
          ASSERT_EQ(reply.status, 200) << reply.body;
          EXPECT_EQ(s.shown(), shown_before);
          const auto report = nlohmann::json::parse(reply.body);
          for (const auto& file : report["files"]) {
            const std::string path = file.get<std::string>();
            ASSERT_TRUE(path.starts_with("media/")) << path;
            restored[path.substr(6)] = TempDataDir::read(s.media / path.substr(6));
          }
          EXPECT_EQ(restored.size(), foreign.size());
          // The next import keeps every restored file.
          s.post("/api/package", second_bytes);
          break;
        }
        case Step::StartWithAPackage:
          s.stop();
          s.start(second);
          break;
        case Step::StartWithTheSamePackage:
          s.stop();
          s.start(first);
          gone = {dropped_file};
          break;
        case Step::Restart:
          s.stop();
          s.start();
          // Nothing goes at a start without a service: the files stay the earlier running order's.
          EXPECT_EQ(media_files(s.media), before);
          s.post("/api/package", second_bytes);
          break;
      }

      // Every slide and the theme show their own bytes.
      for (const auto& [title, bytes] : s.shown()) {
        EXPECT_EQ(bytes, picture(title)) << title;
      }
      // A file is there with its bytes unless nothing names it any more; nothing else came but
      // the new running order's own picture and what the restore wrote.
      auto after = media_files(s.media);
      for (const auto& [name, bytes] : before) {
        SCOPED_TRACE(name);
        if (gone.contains(name)) {
          // Gone with its bytes (a later file may take the name again).
          EXPECT_TRUE(std::none_of(after.begin(), after.end(), [&](const auto& file) { return file.second == bytes; }));
        } else {
          ASSERT_TRUE(after.contains(name));
          EXPECT_EQ(after[name], bytes);
        }
      }
      for (const auto& [name, bytes] : restored) {
        ASSERT_TRUE(after.contains(name)) << name;
        EXPECT_EQ(after[name], bytes);
      }
      std::size_t expected = restored.size();
      for (const auto& [name, bytes] : before) expected += gone.contains(name) ? 0 : 1;
      if (step.step != Step::StartWithTheSamePackage) expected += 1;  // the second package's picture
      EXPECT_EQ(after.size(), expected);
      s.stop();
    }
  }
}

}  // namespace
}  // namespace zx::app::runner
