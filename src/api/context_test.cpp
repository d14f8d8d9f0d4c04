/*
 * Checks how a context is put together: the defaults without a data folder, the settings read from
 * one, and what the setters do to the parts they replace. Each test builds its own context through
 * build_http_state, and those needing files use a temporary folder. The bible display loader is
 * also tested directly with missing, malformed and unreadable input.
 */
#include "api/context.h"

#include <gtest/gtest.h>

#include "api/bible_display.h"
#include "api/records.h"
#include "api/translation_state.h"
#include "bibles/module.h"
#include "captions/live_control.h"
#include "core/testing/temp_data_dir.h"
#include "http/operator_token.h"
#include "obs/obs_state.h"
#include "presenter/theme.h"
#include "songs/ccli.h"
#include "songs/library.h"
#include "video/ndi_state.h"

namespace zx::api {
namespace {

TEST(BuildHttpState, WithoutADataFolderEveryPartHasItsDefault) {
  bibles::BibleModule module;
  module.id = "sv-1917";
  auto context = build_http_state(std::nullopt, {module}, StoragePaths{}, std::nullopt);
  // The lock gives access to the optional inside the part, so this checks that no library is
  // stored, not that the part is missing.
  EXPECT_FALSE(*context.songs.lock());
  ASSERT_EQ(context.bibles.lock()->size(), 1u);
  EXPECT_EQ(context.bibles.lock()->front()->id, "sv-1917");
  EXPECT_TRUE(context.bible_selection.lock()->empty());
  EXPECT_EQ(context.bible_display.copy(), BibleDisplayOptions{});
  EXPECT_FALSE(*context.ccli.lock());
  EXPECT_FALSE(*context.translate.lock());
  EXPECT_EQ(context.theme.copy(), presenter::make_default_theme());
  EXPECT_EQ(context.alert.copy(), "");
  EXPECT_EQ(context.transpose.copy(), 0);
  EXPECT_TRUE(context.rooms.lock()->empty());
  // An ASSERT, because the next line dereferences both pointers.
  ASSERT_TRUE(context.live && context.live->auth);
  EXPECT_FALSE(context.live->auth->required);
  EXPECT_FALSE(configured_data_folder(context));
}

TEST(BuildHttpState, TheDataFolderGivesTheDisplaySettingsAndTheTheme) {
  zx::testing::TempDataDir dir;
  dir.write("bible-display.json", R"({"ids":["a","b"],"layout":"flowing","verse_numbers":false})");
  auto theme = presenter::make_default_theme();
  // A colour set by hand, so that a theme read from the folder can be told from the built-in one.
  theme.background = "#112233";
  ASSERT_TRUE(presenter::save_theme(theme, dir.path()));
  StoragePaths paths;
  paths.data_dir = dir.path();
  auto context = build_http_state(std::nullopt, {}, paths, std::nullopt);
  EXPECT_EQ(context.bible_selection.copy(), (std::vector<std::string>{"a", "b"}));
  // The stored word "flowing" comes back as RunningText, and verse_numbers as false.
  EXPECT_EQ(context.bible_display.copy(), (BibleDisplayOptions{bibles::DisplayMode::RunningText, false}));
  EXPECT_EQ(context.theme.copy().background, "#112233");
  EXPECT_EQ(configured_data_folder(context), dir.path());
  EXPECT_EQ(clone_storage_paths(context), paths);
}

TEST(LoadBibleDisplay, AnyProblemGivesTheDefaults) {
  zx::testing::TempDataDir dir;
  EXPECT_EQ(load_bible_display(std::nullopt), BibleDisplaySettings{});
  EXPECT_EQ(load_bible_display(dir.path()), BibleDisplaySettings{});  // missing
  // In turn: an object cut short, ids as a number instead of a list, a byte order mark before the
  // object, and a byte that is not valid UTF-8.
  for (const char* bad : {"{", R"({"ids":7})", "\xEF\xBB\xBF{}", "\xFF"}) {
    SCOPED_TRACE(bad);
    dir.write("bible-display.json", bad);
    EXPECT_EQ(load_bible_display(dir.path()), BibleDisplaySettings{});
  }
  // The last round's file has to go first, since a folder cannot be created under a name a file
  // holds.
  std::filesystem::remove(dir / "bible-display.json");
  std::filesystem::create_directory(dir / "bible-display.json");  // a folder in its place
  EXPECT_EQ(load_bible_display(dir.path()), BibleDisplaySettings{});
}

TEST(ContextSetters, ReplacedNdiAndObsHandlesAreToldToStop) {
  auto context = build_http_state(std::nullopt, {}, StoragePaths{}, std::nullopt);
  // Taken before the setters run, because the context drops its old handles there. The copies
  // share their stop state with those handles, so they still show the request afterwards.
  const auto old_ndi = context.ndi->stop;
  const auto old_obs = context.obs->stop;
  auto ndi = std::make_shared<video::NdiState>();
  auto obs = std::make_shared<obs::ObsHandle>();
  context = with_ndi(std::move(context), ndi);
  context = with_obs(std::move(context), obs);
  EXPECT_TRUE(old_ndi.stop_requested());
  EXPECT_TRUE(old_obs.stop_requested());
  // The stop must reach the replaced handles alone; the new ones stay running.
  EXPECT_FALSE(ndi->stop.stop_requested());
  EXPECT_FALSE(obs->stop.stop_requested());
  EXPECT_EQ(context.ndi, ndi);

}

TEST(ContextSetters, TranslationSettingsNeedADataFolder) {
  zx::translation::TranslateSettings settings;
  settings.endpoint = "http://127.0.0.1:5000";
  // The same settings are given both times, so the data folder alone decides whether a state is
  // made.
  auto without = with_translate_settings(build_http_state(std::nullopt, {}, StoragePaths{}, std::nullopt), settings);
  EXPECT_EQ(current_translation_state(without.translate), nullptr);

  zx::testing::TempDataDir dir;
  StoragePaths paths;
  paths.data_dir = dir.path();
  auto with = with_translate_settings(build_http_state(std::nullopt, {}, paths, std::nullopt), settings);
  const auto state = current_translation_state(with.translate);
  // The lines below dereference the state, so a null one has to end the test here.
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->folder, dir.path());
  EXPECT_EQ(clone_translation_config(*state), settings);
}

TEST(ContextSetters, CopiesShareEveryPart) {
  auto context = build_http_state(std::nullopt, {}, StoragePaths{}, std::nullopt);
  const auto copy = context;
  *context.alert.lock() = "Brandlarm";
  // The copy was made before the alert was written through the original, so seeing the text here
  // proves both use one part. The writing lock was a temporary released at the end of its
  // statement, so this read can take it again.
  EXPECT_EQ(copy.alert.copy(), "Brandlarm");
  EXPECT_TRUE(copy.theme.same_as(context.theme));
}

}  // namespace
}  // namespace zx::api
