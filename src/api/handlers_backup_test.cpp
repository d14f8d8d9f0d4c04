#include "api/handlers_backup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api/data_folder_backup.h"
#include "api/stored_versions.h"
#include "api/test_fixture.h"
#include "api/translation_state.h"
#include "bibles/bible_error.h"
#include "bibles/module_file.h"
#include "core/testing/deadline.h"
#include "core/testing/zip_fixtures.h"
#include "http/testing/test_client.h"
#include "mixer/mixer_state.h"
#include "services/restore_marker.h"
#include "songs/ccli_report.h"
#include "songs/library.h"

namespace zx::api {
namespace {

namespace fs = std::filesystem;
using http::testing::raw_request;
using http::testing::RawClient;
using http::testing::RawReply;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::LiveFixture;

const std::pair<std::string, std::string> kBearer{"Authorization", "Bearer " + std::string(LiveFixture::kToken)};

RawReply ask_as_operator(std::uint16_t port, std::string_view method, std::string_view target,
             std::optional<std::string_view> body = std::nullopt) {
  RawClient client(port);
  client.send(raw_request(method, target, {kBearer}, body));
  auto reply = client.read_reply();
  EXPECT_TRUE(reply) << method << " " << target;
  return reply ? *reply : RawReply{};
}

bibles::BibleModule bible(std::string id, std::string text) {
  bibles::BibleModule module;
  module.id = id;
  module.name = "Bibel " + id;
  module.verses = {bibles::StoredVerse{"john", 3, 16, std::move(text)}};
  return module;
}

std::uint64_t song_count(const BroadcastContext& context) {
  auto songs = context.songs.lock();
  if (!*songs) return 0;
  auto count = songs::count_songs(**songs);
  return count ? static_cast<std::uint64_t>(*count) : 0;
}

std::string licence(const BroadcastContext& context) {
  auto store = context.ccli.copy();
  return store ? songs::snapshot_ccli_settings(*store).license.value_or("") : "";
}

std::string manifest() { return R"({"format":"zintrax.backup.v1","created_unix":1,"files":[]})"; }

std::string backup_of(const zx::testing::Entries& files) {
  zx::testing::Entries entries{{"backup.json", manifest()}, {"LASMIG.txt", "läs mig"}};
  entries.insert(entries.end(), files.begin(), files.end());
  return zx::testing::make_zip(entries);
}

struct Backups : ::testing::Test {
  LiveFixture f{{testing::library_song("Härlig är jorden", {"Ingemann"}, "PD", "111")}, std::string("1111")};
  std::uint16_t port = 0;
  void SetUp() override {
    fs::create_directories(f.data / "bibles");
    const auto written = bibles::write_bible_module(bible("sv", "Ty så älskade Gud världen"), f.data / "bibles" / "sv.json");
    ASSERT_TRUE(written) << bibles::format_bible_error(written.error());
    f.dir.write("data/media/bild.png", "png");
    port = f.start();
  }
  std::string download() {
    const auto reply = ask_as_operator(port, "GET", "/api/backup");
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.header("Content-Type"), "application/zip");
    EXPECT_THAT(reply.header("Content-Disposition").value_or(""), HasSubstr("attachment; filename=\"sakerhetskopia-"));
    return reply.body;
  }
};

TEST_F(Backups, ABackupOfTheRunningProgramRestoresThroughTheServer) {
  const std::string archive = download();
  auto contents = services::read_backup(archive);
  ASSERT_TRUE(contents) << services::display_text(contents.error());
  std::set<std::string> paths;
  for (const auto& file : contents->files) paths.insert(file.path);
  EXPECT_TRUE(paths.count("library.sqlite"));
  EXPECT_TRUE(paths.count("bibles/sv.json"));
  EXPECT_TRUE(paths.count("media/bild.png"));
  EXPECT_TRUE(paths.count("ccli.json"));

  // Changes after the backup: a song, another licence, a changed picture.
  {
    auto songs = f.context.songs.lock();
    auto song = testing::library_song("Blott en dag", {"Sandell"}, std::nullopt, "222");
    ASSERT_TRUE(songs::insert_song(**songs, song));
  }
  ASSERT_TRUE(songs::save_ccli_settings(*f.context.ccli.copy(), songs::CcliSettings{"2222", std::nullopt, std::nullopt}));
  f.dir.write("data/media/bild.png", "ny png");
  EXPECT_EQ(song_count(f.context), 2u);

  const auto reply = ask_as_operator(port, "POST", "/api/backup", archive);
  ASSERT_EQ(reply.status, 200) << reply.body;
  const auto body = json::parse(reply.body);
  EXPECT_EQ(body["ok"], true);
  EXPECT_EQ(body["saved_previous"], true);
  EXPECT_EQ(body["dest"], f.data.string());
  EXPECT_EQ(reply.body.find(R"({"dest":)"), 0u);  // keys in ascending order
  EXPECT_EQ(song_count(f.context), 1u);
  EXPECT_EQ(licence(f.context), "1111");
  EXPECT_EQ(zx::testing::TempDataDir::read(f.data / "media/bild.png"), "png");
  ASSERT_EQ(f.context.bibles.copy().size(), 1u);
  EXPECT_EQ(f.context.bibles.copy()[0]->id, "sv");

  // What was replaced is kept, in a folder of this restore.
  std::vector<std::string> kept;
  for (const auto& folder : fs::directory_iterator(f.data / "fore-aterstallning")) {
    for (const auto& file : fs::directory_iterator(folder)) kept.push_back(file.path().filename().string());
  }
  std::sort(kept.begin(), kept.end());
  EXPECT_THAT(kept, ::testing::IsSupersetOf({"library.sqlite", "media_bild.png", "ccli.json", "bibles_sv.json"}));
}

TEST_F(Backups, ARestoreReadsTheMixerNamesAgain) {
  const auto reply = ask_as_operator(port, "POST", "/api/backup", backup_of({{"mixer.json", R"({"count":32,"names":{"4":"Pult"}})"}}));
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(mixer::get_mixer_names(*f.context.mixer), (mixer::MixerNames{{{4, "Pult"}}, 32}));
}

TEST_F(Backups, BadArchivesAreRefusedAndNothingIsWritten) {
  const std::string library_bytes = zx::testing::TempDataDir::read(f.data / "library.sqlite");
  const struct {
    std::string name;
    std::string body;
    std::string error_start;
  } cases[] = {
      {"random bytes", "inte en zip", "filen är inte en zintrax-säkerhetskopia (.zinxbak)"},
      {"a service package", zx::testing::make_zip({{"service.json", "{}"}}),
       "filen är inte en zintrax-säkerhetskopia (.zinxbak)"},
      {"the operator token", backup_of({{"media/a.png", "x"}, {"operator-token.txt", "stulen"}}),
       "säkerhetskopian innehåller en fil som inte hör till en säkerhetskopia"},
      {"a corrupt library", backup_of({{"media/a.png", "x"}, {"library.sqlite", "SQLite format 3\0trasig"}}), ""},
      {"a bible that does not read", backup_of({{"media/a.png", "x"}, {"bibles/x.json", "{nej"}}), ""},
      // Settings files that would stop the next start, or be dropped for the defaults.
      {"broken translation keys", backup_of({{"media/a.png", "x"}, {"translate.json", R"({"api_key": 5)"}}),
       "«translate.json» i säkerhetskopian går inte att läsa: "},
      {"a translation key of the wrong type", backup_of({{"media/a.png", "x"}, {"translate.json", R"({"api_key": 5})"}}),
       "«translate.json» i säkerhetskopian går inte att läsa: "},
      {"broken CCLI settings", backup_of({{"media/a.png", "x"}, {"ccli.json", "\""}}),
       "«ccli.json» i säkerhetskopian går inte att läsa: "},
      {"a broken usage log", backup_of({{"media/a.png", "x"}, {"ccli-usage.json", "[{"}}),
       "«ccli-usage.json» i säkerhetskopian går inte att läsa: "},
      {"broken bible display", backup_of({{"media/a.png", "x"}, {"bible-display.json", R"({"ids": 3})"}}),
       "«bible-display.json» i säkerhetskopian går inte att läsa: "},
      {"broken mixer names", backup_of({{"media/a.png", "x"}, {"mixer.json", "{"}}),
       "«mixer.json» i säkerhetskopian går inte att läsa: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reply = ask_as_operator(port, "POST", "/api/backup", c.body);
    EXPECT_EQ(reply.status, 400) << reply.body;
    const auto error = json::parse(reply.body)["error"].get<std::string>();
    EXPECT_FALSE(error.empty());
    if (!c.error_start.empty()) {
      EXPECT_TRUE(error.starts_with(c.error_start)) << error;
    }
    EXPECT_FALSE(fs::exists(f.data / "media/a.png"));
    EXPECT_FALSE(fs::exists(f.data / "operator-token.txt"));
    EXPECT_FALSE(fs::exists(f.data / "fore-aterstallning"));
    EXPECT_FALSE(fs::exists(f.data / "translate.json"));
    EXPECT_FALSE(fs::exists(f.data / "mixer.json"));
    EXPECT_EQ(zx::testing::TempDataDir::read(f.data / "library.sqlite"), library_bytes);
  }
  // A path that climbs out is refused by the archive reader itself.
  const auto climbing = ask_as_operator(port, "POST", "/api/backup", backup_of({{"../utanfor.txt", "x"}}));
  EXPECT_EQ(climbing.status, 400);
  EXPECT_FALSE(fs::exists(f.dir.path() / "utanfor.txt"));
  EXPECT_EQ(song_count(f.context), 1u);
  EXPECT_EQ(ask_as_operator(port, "GET", "/api/state").status, 200);
}

// Restores and settings saves of the same files at once: every one succeeds, the keys stay
// private and no temporary file is left.
TEST_F(Backups, RestoresBesideSettingsSavesNeverFail) {
  const std::string archive =
      backup_of({{"translate.json", R"({"api_key":"ur-kopian"})"}, {"ccli.json", R"({"license":"3333"})"}});
  ASSERT_TRUE(handle_backup_restore(f.context, archive));
  auto translate = *f.context.translate.lock();
  ASSERT_NE(translate, nullptr);
  const auto store = f.context.ccli.copy();
  ASSERT_NE(store, nullptr);

  std::atomic<bool> stop{false};
  std::atomic<int> saves{0};
  std::vector<std::string> failures;
  std::mutex failures_mutex;
  const auto failed = [&](std::string text) {
    std::lock_guard lock(failures_mutex);
    failures.push_back(std::move(text));
  };
  std::thread saver([&] {
    for (int i = 0; !stop || i < 50; ++i) {
      zx::translation::TranslateSettings settings;
      settings.api_key = "nyckel-" + std::to_string(i);
      if (auto saved = update_translation_settings(*translate, settings); !saved) failed("translate: " + saved.error());
      if (auto saved = songs::save_ccli_settings(*store, songs::CcliSettings{"4444", std::nullopt, std::nullopt});
          !saved) {
        failed("ccli: " + songs::display_text(saved.error()));
      }
      ++saves;
    }
  });
  for (int round = 0; round < 40; ++round) {
    if (auto restored = handle_backup_restore(f.context, archive); !restored) failed("restore: " + restored.error());
  }
  stop = true;
  saver.join();
  EXPECT_THAT(failures, ::testing::IsEmpty());
  EXPECT_GE(saves.load(), 50);
  EXPECT_EQ(fs::status(f.data / "translate.json").permissions() & fs::perms::mask, fs::perms(0600));
  for (const auto& entry : fs::directory_iterator(f.data)) {
    EXPECT_FALSE(entry.path().filename().native().ends_with(".tmp")) << entry.path();
  }
}

// Large files wait on disk in a private folder of the restore, which goes afterwards (also one
// that a killed restore left behind).
TEST_F(Backups, LargeFilesAreRestoredThroughDisk) {
  fs::create_directories(f.data / ".zintrax-aterstallning-gammal");
  f.dir.write("data/.zintrax-aterstallning-gammal/0", "kvar");
  std::string film(services::kSpoolAbove + 12345, '\0');
  for (std::size_t i = 0; i < film.size(); ++i) film[i] = static_cast<char>((i * 7919) >> 5);
  const auto reply = ask_as_operator(port, "POST", "/api/backup", backup_of({{"media/film.mp4", film}, {"translate.json", "{}"}}));
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(zx::testing::TempDataDir::read(f.data / "media/film.mp4"), film);
  EXPECT_EQ(fs::status(f.data / "translate.json").permissions() & fs::perms::mask, fs::perms(0600));
  for (const auto& entry : fs::directory_iterator(f.data)) {
    EXPECT_FALSE(entry.path().filename().native().starts_with(".zintrax-aterstallning")) << entry.path();
  }
}

TEST_F(Backups, ALinkPlantedInTheDataFolderIsNeverFollowed) {
  fs::create_directories(f.dir.path() / "utanfor");
  fs::remove_all(f.data / "media");
  fs::create_directory_symlink(f.dir.path() / "utanfor", f.data / "media");
  const auto reply = ask_as_operator(port, "POST", "/api/backup", backup_of({{"media/a.png", "x"}}));
  EXPECT_EQ(reply.status, 400);
  EXPECT_FALSE(fs::exists(f.dir.path() / "utanfor" / "a.png"));
}

TEST(BackupsWithoutData, RestoreNeedsADataFolder) {
  LiveFixture f({}, std::nullopt, false);
  const auto port = f.start();
  const auto reply = ask_as_operator(port, "POST", "/api/backup", backup_of({{"media/a.png", "x"}}));
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(json::parse(reply.body)["error"], "starta med --data ./voved-data så kan säkerhetskopian återställas");
  // Nothing to back up either.
  const auto download = ask_as_operator(port, "GET", "/api/backup");
  EXPECT_EQ(download.status, 400);
  EXPECT_EQ(json::parse(download.body)["error"], "inget att säkerhetskopiera (sångdatabas, bibel, media eller CCLI)");
}

TEST(BackupSources, WithoutADataFolderThePathsInUseAreTaken) {
  StoragePaths paths;
  paths.library_path = "/x/lib.sqlite";
  paths.bible_path = "/x/bibel.json";
  paths.media_dir = "/x/media";
  const auto sources = data_folder_backup_sources(paths, nullptr);
  EXPECT_EQ(sources.library, fs::path("/x/lib.sqlite"));
  EXPECT_THAT(sources.bibles, ElementsAre(fs::path("/x/bibel.json")));
  EXPECT_EQ(sources.media_dir, fs::path("/x/media"));
  EXPECT_TRUE(sources.extra_files.empty());
}

// Backups A and B differ in licence and usage log; while they are restored in turn, clients
// polling the state and the CCLI status always see one whole store, never none.
TEST_F(Backups, PollsDuringRestoresSeeTheOldStoresOrTheNew) {
  f.set_running_order({testing::song_slide("Härlig är jorden", {"v1"})});
  const std::string a = download();
  ASSERT_TRUE(songs::save_ccli_settings(*f.context.ccli.copy(), songs::CcliSettings{"2222", std::nullopt, std::nullopt}));
  {
    auto songs = f.context.songs.lock();
    auto song = testing::library_song("Blott en dag", {"Sandell"}, std::nullopt, "222");
    ASSERT_TRUE(songs::insert_song(**songs, song));
  }
  const std::string b = download();

  std::atomic<bool> stop{false};
  std::atomic<int> polls{0};
  std::atomic<int> bad{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < 8; ++i) {
    clients.emplace_back([&, i] {
      while (!stop) {
        RawClient client(port);
        client.send(raw_request("GET", i % 2 ? "/api/state" : "/api/ccli", {kBearer}));
        const auto reply = client.read_reply();
        if (!reply || reply->status != 200) {
          ++bad;
          continue;
        }
        const auto body = json::parse(reply->body, nullptr, false);
        const auto& value = body.is_object() ? body[i % 2 ? "ccli_license" : "license"] : json();
        const std::string licence = value.is_string() ? value.get<std::string>() : "";
        if (licence != "1111" && licence != "2222") ++bad;
        ++polls;
      }
    });
  }
  for (int round = 0; round < 3; ++round) {
    for (const std::string* archive : {&a, &b}) {
      const auto reply = ask_as_operator(port, "POST", "/api/backup", *archive);
      EXPECT_EQ(reply.status, 200) << reply.body;
      EXPECT_EQ(licence(f.context), archive == &a ? "1111" : "2222");
      EXPECT_EQ(song_count(f.context), archive == &a ? 1u : 2u);
    }
  }
  stop = true;
  for (auto& client : clients) client.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_GT(polls.load(), 0);
}

// A save of a stored setting racing a restore, at each point the restore passes: the saver is told
// (503 while the restore runs, 409 after it for a form opened before it) or its change is kept;
// never answered 200 and then replaced. Afterwards the program's read and the file agree.
struct RaceRow {
  std::string_view save_path;
  std::string_view field;        // the versioned field the save changes
  std::string_view entry;        // of a keyed field: the entry
  std::string_view file;         // the stored file
  std::string_view file_member;  // its JSON pointer
  nlohmann::json saved;          // the saver's value
  nlohmann::json restored;       // the archive's value; null: the archive does not hold the file
  std::string_view archived;     // the archive's file
};

std::string save_body(const RaceRow& row) {
  json body;
  if (row.entry.empty()) {
    body[std::string(row.field)] = row.saved;
  } else {
    body[std::string(row.field)][std::string(row.entry)] = row.saved;
  }
  return body.dump();
}

json read_value(const RaceRow& row, const json& read) {
  const auto* setting = setting_saved_at(row.save_path);
  for (const auto& field : setting->fields) {
    if (field.key != row.field) continue;
    auto value = field_value(*setting, field, read);
    if (!row.entry.empty()) return value.is_object() ? value.value(std::string(row.entry), json()) : json();
    return value;
  }
  return json();
}

json file_value(const fs::path& file, std::string_view pointer) {
  std::ifstream in(file, std::ios::binary);
  const auto value = json::parse(std::string(std::istreambuf_iterator<char>(in), {}), nullptr, false);
  if (value.is_discarded()) return json();
  return value.value(json::json_pointer(std::string(pointer)), json());
}

TEST_F(Backups, ASaveRacingARestoreIsToldOrKeptAndTheProgramAndTheFileAgree) {
  const RaceRow rows[] = {
      {"/api/ccli/settings", "license", "", "ccli.json", "/license", "5555", "3333", R"({"license":"3333"})"},
      {"/api/translate/settings", "endpoint", "", "translate.json", "/endpoint", "http://127.0.0.1:9/sparad",
       "http://127.0.0.1:9/kopian", R"({"endpoint":"http://127.0.0.1:9/kopian"})"},
      {"/api/mixer/settings", "names", "4", "mixer.json", "/names/4", "Sparad", "Kopian",
       R"({"count":32,"names":{"4":"Kopian"}})"},
      {"/api/bible/select", "verse_numbers", "", "bible-display.json", "/verse_numbers", false, true,
       R"({"ids":[],"layout":"columns","verse_numbers":true})"},
      {"/api/theme", "background", "", "theme.json", "/background", "#aa0000", nullptr, ""},
  };
  const RestorePoint points[] = {RestorePoint::Begun, RestorePoint::MediaWritten, RestorePoint::GateClosed,
                                 RestorePoint::FilesWritten, RestorePoint::Installed};
  const auto as_text = [](const json& value) { return value.is_string() ? value.get<std::string>() : value.dump(); };
  for (const auto& row : rows) {
    const auto* setting = setting_saved_at(row.save_path);
    ASSERT_NE(setting, nullptr) << row.save_path;
    zx::testing::Entries entries{{"media/bild.png", "png ur kopian"}};
    if (!row.archived.empty()) entries.push_back({std::string(row.file), std::string(row.archived)});
    const std::string archive = backup_of(entries);
    for (const auto point : points) {
      SCOPED_TRACE(std::string(row.save_path) + " at point " + std::to_string(static_cast<int>(point)));
      // A value that is neither the saver's nor the archive's to begin with.
      const auto opened = ask_as_operator(port, "POST", "/api/backup", archive);
      ASSERT_EQ(opened.status, 200) << opened.body;
      const auto form = json::parse(ask_as_operator(port, "GET", setting->read_path).body);
      std::string versions;
      for (const auto& [key, version] : form["version"].items()) {
        versions += (versions.empty() ? "" : "~") + key + "-" + version.get<std::string>();
      }
      const json before = read_value(row, form);

      // The form opened before the restore saves at the point.
      std::atomic<bool> answered{false};
      RawReply reply;
      std::thread saver;
      f.context.gate->restore_pause = [&](RestorePoint at) {
        if (at != point) return;
        saver = std::thread([&] {
          reply = ask_as_operator(port, "POST", std::string(row.save_path) + "?version=" + versions, save_body(row));
          answered = true;
        });
        // With the gate open the save is answered at once; behind a closed one it waits.
        if (at == RestorePoint::Begun || at == RestorePoint::MediaWritten) {
          EXPECT_TRUE(zx::testing::wait_until([&] { return answered.load(); }, std::chrono::seconds(30)));
        }
      };
      const auto restored = ask_as_operator(port, "POST", "/api/backup", archive);
      f.context.gate->restore_pause = nullptr;
      ASSERT_TRUE(saver.joinable());
      saver.join();
      EXPECT_EQ(restored.status, 200) << restored.body;

      const auto now = read_value(row, json::parse(ask_as_operator(port, "GET", setting->read_path).body));
      const auto stored = file_value(f.data / row.file, row.file_member);
      const json expected_kept = row.restored.is_null() ? before : row.restored;
      if (reply.status == 200) {
        EXPECT_EQ(now, row.saved) << reply.body;
      } else {
        // Told: refused while the restore ran, or stale after it.
        EXPECT_TRUE(reply.status == 503 || reply.status == 409) << reply.status << " " << reply.body;
        if (reply.status == 503) {
          EXPECT_THAT(reply.body, HasSubstr("en säkerhetskopia återställs just nu"));
        }
        EXPECT_EQ(now, expected_kept) << reply.body;
      }
      // The program and its file agree (a file the setting never wrote holds nothing).
      if (!stored.is_null() || reply.status == 200) {
        EXPECT_EQ(as_text(stored), as_text(now));
      }
    }
  }
}

// The data folder as a kill at each point of a restore leaves it (its files copied there) is put
// back as it was before the restore by the next start's rollback: the settings too, now that they
// are written inside the closed gate.
TEST_F(Backups, AKillAtAnyPointOfARestoreRollsTheSettingsBack) {
  ASSERT_EQ(ask_as_operator(port, "POST", "/api/ccli/settings", R"({"license":"5555"})").status, 200);
  const std::string archive = backup_of({{"ccli.json", R"({"license":"3333"})"},
                                         {"mixer.json", R"({"count":32,"names":{"4":"Kopian"}})"},
                                         {"media/bild.png", "png ur kopian"}});
  const RestorePoint points[] = {RestorePoint::MediaWritten, RestorePoint::GateClosed, RestorePoint::FilesWritten,
                                 RestorePoint::Installed};
  for (const auto point : points) {
    SCOPED_TRACE(static_cast<int>(point));
    const fs::path killed = f.dir.path() / ("dödad-" + std::to_string(static_cast<int>(point)));
    f.context.gate->restore_pause = [&](RestorePoint at) {
      if (at == point) fs::copy(f.data, killed, fs::copy_options::recursive);
    };
    ASSERT_EQ(ask_as_operator(port, "POST", "/api/backup", archive).status, 200);
    f.context.gate->restore_pause = nullptr;
    ASSERT_TRUE(fs::exists(killed / "aterstallning-pagar.json"));
    (void)services::recover_unfinished_restore(killed);
    EXPECT_FALSE(fs::exists(killed / "aterstallning-pagar.json"));
    EXPECT_EQ(file_value(killed / "ccli.json", "/license"), "5555");
    EXPECT_FALSE(fs::exists(killed / "mixer.json"));
    std::ifstream picture(killed / "media" / "bild.png", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(picture), {}), "png");
    // The restore itself went through; the next round starts from the folder as it was.
    ASSERT_EQ(ask_as_operator(port, "POST", "/api/ccli/settings", R"({"license":"5555"})").status, 200);
    f.dir.write("data/media/bild.png", "png");
    fs::remove(f.data / "mixer.json");
  }
}

// A restore moves every setting's version, also where it put back the value the form shows: a
// form opened before it is refused as stale after it, and one opened after it saves.
TEST_F(Backups, ARestoreMovesEveryVersionSoAFormOpenedBeforeItIsTold) {
  const std::string archive = backup_of({{"ccli.json", R"({"license":"3333"})"}});
  ASSERT_EQ(ask_as_operator(port, "POST", "/api/backup", archive).status, 200);
  const auto versions_of = [this] {
    const auto read = json::parse(ask_as_operator(port, "GET", "/api/ccli").body);
    return "license-" + read["version"]["license"].get<std::string>();
  };
  const std::string before = versions_of();
  ASSERT_EQ(ask_as_operator(port, "POST", "/api/backup", archive).status, 200);
  EXPECT_EQ(licence(f.context), "3333");
  const auto stale = ask_as_operator(port, "POST", "/api/ccli/settings?version=" + before, R"({"license":"5555"})");
  EXPECT_EQ(stale.status, 409) << stale.body;
  // The value came back the same: the refusal says a restore came between, and names no field.
  EXPECT_EQ(json::parse(stale.body)["error"],
            "en säkerhetskopia har återställts sedan du öppnade, med samma värden som formuläret visar");
  EXPECT_EQ(json::parse(stale.body)["changed"], json::array());
  EXPECT_EQ(licence(f.context), "3333");
  const auto fresh =
      ask_as_operator(port, "POST", "/api/ccli/settings?version=" + versions_of(), R"({"license":"5555"})");
  EXPECT_EQ(fresh.status, 200) << fresh.body;
  EXPECT_EQ(licence(f.context), "5555");
}

// A form opened before a restore that changed one of its fields is refused naming that field
// alone, with the restore as the reason; the fields the restore put back the same are not named.
TEST_F(Backups, AFormOpenedBeforeARestoreIsToldOnlyWhatTheRestoreChanged) {
  const auto opened = json::parse(ask_as_operator(port, "GET", "/api/ccli").body);
  std::string versions;
  for (const auto& [key, version] : opened["version"].items()) {
    versions += (versions.empty() ? "" : "~") + key + "-" + version.get<std::string>();
  }
  ASSERT_EQ(opened["license"], "1111");
  ASSERT_EQ(ask_as_operator(port, "POST", "/api/backup",
                            backup_of({{"ccli.json", R"({"license":"1111","church":"Kyrka R"})"}}))
                .status,
            200);
  const auto stale = ask_as_operator(port, "POST", "/api/ccli/settings?version=" + versions,
                                     R"({"license":"1111","church":"","report_url":""})");
  ASSERT_EQ(stale.status, 409) << stale.body;
  const auto refusal = json::parse(stale.body);
  EXPECT_EQ(refusal["error"], "en säkerhetskopia har återställts sedan du öppnade: kyrka Kyrka R");
  EXPECT_EQ(refusal["changed"], json::array({"church"}));
  EXPECT_EQ(refusal["now"], json({{"church", "Kyrka R"}}));
  // Saved anyway with the versions the refusal gave: made.
  std::string now_versions;
  for (const auto& [key, version] : refusal["version"].items()) {
    now_versions += (now_versions.empty() ? "" : "~") + key + "-" + version.get<std::string>();
  }
  const auto anyway = ask_as_operator(port, "POST", "/api/ccli/settings?version=" + now_versions,
                                      R"({"license":"2222","church":"Kyrka R"})");
  EXPECT_EQ(anyway.status, 200) << anyway.body;
  EXPECT_EQ(licence(f.context), "2222");
}

// While a restore runs, every save of a stored setting (the program's own list) and every writer
// of the bibles, songs and media is refused in Swedish, before it changes anything.
TEST_F(Backups, EverySaveOfWhatARestoreReplacesIsRefusedWhileItRuns) {
  std::vector<std::string> paths{"/api/bible/import", "/api/bible/delete?id=sv", "/api/songs", "/api/import"};
  for (const auto& setting : versioned_settings()) {
    for (const auto& save : setting.saves) paths.emplace_back(save.path);
  }
  std::vector<std::pair<std::string, RawReply>> replies;
  f.context.gate->restore_pause = [&](RestorePoint at) {
    if (at != RestorePoint::MediaWritten) return;
    for (const auto& path : paths) replies.emplace_back(path, ask_as_operator(port, "POST", path, "{}"));
  };
  const auto restored =
      ask_as_operator(port, "POST", "/api/backup", backup_of({{"ccli.json", R"({"license":"3333"})"}}));
  f.context.gate->restore_pause = nullptr;
  EXPECT_EQ(restored.status, 200) << restored.body;
  ASSERT_EQ(replies.size(), paths.size());
  for (const auto& [path, reply] : replies) {
    EXPECT_EQ(reply.status, 503) << path << " " << reply.body;
    EXPECT_THAT(reply.body, HasSubstr("en säkerhetskopia återställs just nu, så inget sparades")) << path;
  }
  EXPECT_EQ(licence(f.context), "3333");
  EXPECT_TRUE(fs::exists(f.data / "bibles" / "sv.json"));
  // After the restore they are let through again.
  EXPECT_EQ(ask_as_operator(port, "POST", "/api/ccli/settings", R"({"license":"4444"})").status, 200);
}

// A restore is known from its head: every writer of what it replaces (a save of every stored
// setting, from the program's own list, and the imports) is told 503 from the moment the head has
// arrived to the moment the restore is done (head sent, half the body sent, the body read, the
// gate closed, the files written, the stores installed), never answered 200 and then replaced;
// the restored value is what the program and its file hold afterwards.
enum class UploadMoment { HeadSent, BodyHalfSent, BodyRead, GateClosed, FilesWritten, Installed };

std::vector<std::string> writers_of_restored_files() {
  std::vector<std::string> paths{"/api/import", "/api/library/zintra", "/api/bible/import"};
  for (const auto& setting : versioned_settings()) {
    for (const auto& save : setting.saves) paths.emplace_back(save.path);
  }
  return paths;
}

TEST_F(Backups, EveryWriterIsToldFromTheRestoresHeadToItsEnd) {
  const UploadMoment moments[] = {UploadMoment::HeadSent,   UploadMoment::BodyHalfSent, UploadMoment::BodyRead,
                                  UploadMoment::GateClosed, UploadMoment::FilesWritten, UploadMoment::Installed};
  const auto point_of = [](UploadMoment moment) {
    switch (moment) {
      case UploadMoment::BodyRead:
        return RestorePoint::Begun;
      case UploadMoment::GateClosed:
        return RestorePoint::GateClosed;
      case UploadMoment::FilesWritten:
        return RestorePoint::FilesWritten;
      default:
        return RestorePoint::Installed;
    }
  };
  const auto writers = writers_of_restored_files();
  int round = 0;
  for (const auto moment : moments) {
    SCOPED_TRACE("moment " + std::to_string(static_cast<int>(moment)));
    // Each round restores a licence of its own, so a save that slipped through shows.
    const std::string restored_licence = std::to_string(7000 + ++round);
    const std::string archive = backup_of({{"ccli.json", R"({"license":")" + restored_licence + R"("})"}});
    const std::string request = raw_request("POST", "/api/backup", {kBearer}, archive);
    const std::size_t head_end = request.find("\r\n\r\n") + 4;
    ASSERT_EQ(f.context.gate->restores_announced(), 0u);

    std::mutex mutex;
    std::vector<std::pair<std::string, RawReply>> replies;
    std::vector<std::thread> savers;
    const auto save_all = [&] {
      for (const auto& path : writers) {
        savers.emplace_back([&, path] {
          // The CCLI save names a licence of its own; the others need no body to be told.
          auto reply =
              ask_as_operator(port, "POST", path, path == "/api/ccli/settings" ? R"({"license":"5555"})" : "{}");
          std::lock_guard lock(mutex);
          replies.emplace_back(path, std::move(reply));
        });
      }
    };
    // Behind a closed gate a save waits; it may then come after the whole restore, and is kept.
    const bool behind_the_gate =
        moment == UploadMoment::GateClosed || moment == UploadMoment::FilesWritten || moment == UploadMoment::Installed;
    RawClient restorer(port);
    if (moment == UploadMoment::HeadSent || moment == UploadMoment::BodyHalfSent) {
      const std::size_t sent = moment == UploadMoment::HeadSent ? head_end : head_end + archive.size() / 2;
      ASSERT_TRUE(restorer.send(std::string_view(request).substr(0, sent)));
      // The server has read the head: from here the restore is known.
      ASSERT_TRUE(
          zx::testing::wait_until([&] { return f.context.gate->restores_announced() == 1; }, std::chrono::seconds(30)));
      save_all();
      for (auto& saver : savers) saver.join();
      savers.clear();
      ASSERT_TRUE(restorer.send(std::string_view(request).substr(sent)));
    } else {
      const auto point = point_of(moment);
      // The point by value: the restore goes on to its later points after this block has ended.
      // Before the gate closes every save is answered at once, so the restore waits here for all
      // the answers: a saver a busy machine started late must not be answered after the restore.
      f.context.gate->restore_pause = [&, point](RestorePoint at) {
        if (at != point) return;
        save_all();
        if (behind_the_gate) return;
        for (auto& saver : savers) saver.join();
        savers.clear();
      };
      ASSERT_TRUE(restorer.send(request));
    }
    const auto restored = restorer.read_reply();
    f.context.gate->restore_pause = nullptr;
    for (auto& saver : savers) saver.join();
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->status, 200) << restored->body;
    ASSERT_EQ(replies.size(), writers.size());
    bool licence_saved = false;
    for (const auto& [path, reply] : replies) {
      if (behind_the_gate && reply.status != 503) {
        licence_saved = licence_saved || (path == "/api/ccli/settings" && reply.status == 200);
        continue;
      }
      EXPECT_EQ(reply.status, 503) << path << " " << reply.body;
      EXPECT_THAT(reply.body, HasSubstr("en säkerhetskopia återställs just nu, så inget sparades")) << path;
    }
    // The restore's licence, in the program and in its file, unless the save came after it.
    const std::string held = licence_saved ? "5555" : restored_licence;
    EXPECT_EQ(licence(f.context), held);
    EXPECT_EQ(file_value(f.data / "ccli.json", "/license"), held);
    EXPECT_TRUE(
        zx::testing::wait_until([&] { return f.context.gate->restores_announced() == 0; }, std::chrono::seconds(30)));
  }
  // Done: the saves go through again.
  EXPECT_EQ(ask_as_operator(port, "POST", "/api/ccli/settings", R"({"license":"4444"})").status, 200);
  EXPECT_EQ(licence(f.context), "4444");
}

// A restore whose upload is cut, stalls past its time or is no backup at all lets the saves through
// again: the gate its head closed opens with the request's end, and what is saved then is kept.
TEST_F(Backups, ARestoreThatNeverArrivesOpensTheGateAgain) {
  const std::string archive = backup_of({{"ccli.json", R"({"license":"3333"})"}});
  const std::string request = raw_request("POST", "/api/backup", {kBearer}, archive);
  const std::size_t half = request.find("\r\n\r\n") + 4 + archive.size() / 2;
  for (const bool close_whole : {false, true}) {
    SCOPED_TRACE(close_whole ? "connection closed" : "sending side shut");
    const std::string licence_saved = close_whole ? "6001" : "6002";
    {
      RawClient restorer(port);
      ASSERT_TRUE(restorer.send(std::string_view(request).substr(0, half)));
      ASSERT_TRUE(
          zx::testing::wait_until([&] { return f.context.gate->restores_announced() == 1; }, std::chrono::seconds(30)));
      EXPECT_EQ(ask_as_operator(port, "POST", "/api/ccli/settings", R"({"license":"5555"})").status, 503);
      if (!close_whole) {
        restorer.shutdown_send();
        const auto reply = restorer.read_reply();
        if (reply) {
          EXPECT_EQ(reply->status, 400) << reply->body;
        }
      }
    }
    ASSERT_TRUE(
        zx::testing::wait_until([&] { return f.context.gate->restores_announced() == 0; }, std::chrono::seconds(30)));
    const auto saved = ask_as_operator(port, "POST", "/api/ccli/settings", R"({"license":")" + licence_saved + R"("})");
    EXPECT_EQ(saved.status, 200) << saved.body;
    EXPECT_EQ(licence(f.context), licence_saved);
  }
  // Not a backup: refused, and the saves go through.
  const auto refused = ask_as_operator(port, "POST", "/api/backup", "inte en zip");
  EXPECT_EQ(refused.status, 400) << refused.body;
  EXPECT_EQ(f.context.gate->restores_announced(), 0u);
  EXPECT_EQ(ask_as_operator(port, "POST", "/api/ccli/settings", R"({"license":"6003"})").status, 200);
  EXPECT_EQ(licence(f.context), "6003");
}

// What killed saves, uploads, imports and restores left in a data folder is gone after the
// start's sweep: hidden temporaries in the folder, its bible folders and anywhere in the media
// folder, and the spool folders of restores and package imports. Files of the church stay.
TEST(StaleTemporaries, TheStartRemovesWhatKilledWritesLeft) {
  zx::testing::TempDataDir dir;
  const fs::path data = dir.path() / "data";
  const std::vector<std::string> left = {".ccli.json.Ab12Cd.tmp", "bibles/.sv.json.Ab12Cd.tmp",
                                         "bibles/backup/.sv-20240101T000000.json.Ab12Cd.tmp",
                                         "media/.film.mp4.Ab12Cd.tmp", "media/bilder/.a.png.Ab12Cd.tmp",
                                         ".zintrax-aterstallning-Ab12Cd/3", "media/.zintrax-paket-Ab12Cd/0"};
  const std::vector<std::string> kept = {"ccli.json", "bibles/sv.json", "media/film.mp4", "media/bilder/a.png",
                                         "media/a.tmp"};
  for (const auto& name : left) dir.write("data/" + name, "x");
  for (const auto& name : kept) dir.write("data/" + name, "x");
  const auto an_hour_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (const auto& name : left) {
    fs::last_write_time(data / name, an_hour_ago);
    fs::last_write_time((data / name).parent_path(), an_hour_ago);
  }
  remove_stale_data_temporaries(data);
  for (const auto& name : left) EXPECT_FALSE(fs::exists(data / name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(data / name)) << name;
  EXPECT_FALSE(fs::exists(data / ".zintrax-aterstallning-Ab12Cd"));
  EXPECT_FALSE(fs::exists(data / "media" / ".zintrax-paket-Ab12Cd"));
}

// Each archive made for a download (a backup, a package) sits on disk until its reader is done, so
// slow readers hold at most two of each kind: the next is told at once to come back, and a place
// is free again when a reader goes.
TEST_F(Backups, SlowReadersHoldAtMostTwoArchivesOfAKind) {
  // 20 MiB that do not compress: more than the sockets' buffers take, so a reader that stops
  // reading keeps its archive.
  std::string film(20 * 1024 * 1024, '\0');
  std::uint32_t x = 2463534242u;
  for (auto& c : film) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = static_cast<char>(x);
  }
  f.dir.write("data/media/film.mp4", film);
  {
    RawClient importer(port);
    importer.send(raw_request("POST", "/api/import", {kBearer, {"X-Filename", "film.mp4"}}, film));
    const auto imported = importer.read_reply();
    ASSERT_TRUE(imported);
    ASSERT_EQ(imported->status, 200) << imported->body;
  }
  const struct {
    std::string_view target;
    std::string_view busy;
  } cases[] = {{"/api/backup", "säkerhetskopior hämtas redan – försök igen om en stund"},
               {"/api/package", "paket hämtas redan – försök igen om en stund"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.target));
    std::vector<std::unique_ptr<RawClient>> slow;
    for (int i = 0; i < 2; ++i) {
      slow.push_back(std::make_unique<RawClient>(port));
      slow.back()->send(raw_request("GET", c.target, {kBearer}));
      ASSERT_TRUE(slow.back()->fill());  // the head and a first piece, then nothing more is read
    }
    const auto refused = ask_as_operator(port, "GET", c.target);
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.body, http::error_response(503, c.busy).body);

    slow.front().reset();  // a reader goes: its place comes back
    RawReply again;
    ASSERT_TRUE(zx::testing::wait_until(
        [&] {
          again = ask_as_operator(port, "GET", c.target);
          return again.status != 503;
        },
        std::chrono::seconds(20)));
    EXPECT_EQ(again.status, 200) << again.body;
    EXPECT_GT(again.body.size(), film.size());
  }
}

// The restore reply's bytes, over each member present, absent and empty.
TEST(RestoreReportReply, KeepsItsBytesForEveryShape) {
  struct Case {
    services::RestoreReport report;
    std::string written;
  };
  const auto report_of = [](fs::path dir, std::vector<std::string> files, bool saved_previous,
                            std::vector<std::string> left_out) {
    services::RestoreReport report;
    report.dir = std::move(dir);
    report.files = std::move(files);
    report.saved_previous = saved_previous;
    report.keep_dir = "/kept";
    report.left_out = std::move(left_out);
    return report;
  };
  const std::vector<Case> cases = {
      {report_of("", {}, false, {}), R"({"dest":"","files":[],"ok":true,"restored":[],"saved_previous":false})"},
      {report_of("/data/zintrax", {"settings.json", "songs.sqlite"}, true, {}),
       R"({"dest":"/data/zintrax","files":["settings.json","songs.sqlite"],"ok":true,"restored":[],"saved_previous":true})"},
      {report_of("/data/\"å\\\n", {"média/ä \"x\".png"}, false, {"media/länk", "media/b.mp4"}),
       "{\"dest\":\"/data/\\\"\u00e5\\\\\\n\",\"files\":[\"m\u00e9dia/\u00e4 \\\"x\\\".png\"],\"left_out\":"
       "[\"media/l\u00e4nk\",\"media/b.mp4\"],\"ok\":true,\"restored\":[],\"saved_previous\":false}"},
      {report_of("/d", {}, true, {""}),
       R"({"dest":"/d","files":[],"left_out":[""],"ok":true,"restored":[],"saved_previous":true})"},
      // Every part a restore replaces is named, in the same order whatever the archive's.
      {report_of("/d",
                 {"mixer.json", "media/a.jpg", "bible-display.json", "translate.json", "ccli-usage.json", "ccli.json",
                  "bibles/sfb.json", "library.sqlite", "media/b.jpg"},
                 false, {}),
       R"({"dest":"/d","files":["mixer.json","media/a.jpg","bible-display.json","translate.json","ccli-usage.json",)"
       R"("ccli.json","bibles/sfb.json","library.sqlite","media/b.jpg"],"ok":true,"restored":["sångdatabasen",)"
       R"("biblarna","media","CCLI-licensen","CCLI-användningen","översättningsinställningarna",)"
       R"("biblarna som visas","mixerns kanalnamn"],"saved_previous":false})"},
      {report_of("/d", {"bibel.json"}, false, {}),
       R"({"dest":"/d","files":["bibel.json"],"ok":true,"restored":["biblarna"],"saved_previous":false})"},
  };
  for (const auto& one : cases) EXPECT_EQ(restore_report_json(one.report), one.written);
}

}  // namespace
}  // namespace zx::api
