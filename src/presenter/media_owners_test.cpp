#include "presenter/media_owners.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/diagnostics.h"
#include "core/testing/temp_data_dir.h"
#include "core/testing/zip_fixtures.h"
#include "presenter/media_library.h"
#include "presenter/order_package.h"

namespace zx::presenter {
namespace {

namespace fs = std::filesystem;
using services::ServiceItem;
using services::ServicePackage;
using zx::testing::TempDataDir;

ServicePackage package_showing(const std::vector<std::pair<std::string, std::string>>& media) {
  ServicePackage package;
  ServiceItem item;
  item.id = "images-1";
  for (const auto& [path, bytes] : media) {
    Slide slide;
    slide.kind = ServiceItemKind::Images;
    slide.title = path;
    slide.source = path;
    item.slides.push_back(slide);
    package.media.push_back(services::PackedFile{path, bytes, {}});
  }
  package.service.items = {item};
  return package;
}

std::vector<std::string> files_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& name : TempDataDir::names_in(folder)) {
    if (!name.starts_with('.')) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The bytes the slide at `index` shows, through the address the pages use.
std::string shown_bytes(const Presenter& p, std::size_t index) {
  auto file = resolve_media_address(p, p.slides.at(index).source.value_or(""));
  return file ? TempDataDir::read(file->path) : std::string("(inget)");
}

// A start with the package the last run showed takes its files over (same bytes, same file);
// what the last run stored that the new running order does not carry goes, and the record then
// names just the running order's own files.
TEST(OrderMedia, AStartWithTheSamePackageTakesItsFilesOverAndAddsNoCopy) {
  TempDataDir dir;
  const fs::path media = dir / "media";
  Presenter first = new_presenter_in("Första", media);
  auto swapped =
      swap_in_imported_order(first, *build_presenter(package_showing({{"a.png", "A"}, {"b.png", "B"}}), media, false));
  ASSERT_TRUE(swapped);
  ASSERT_EQ(files_in(media), (std::vector<std::string>{"m1.png", "m2.png"}));

  for (int start = 0; start < 3; ++start) {
    SCOPED_TRACE(start);
    const auto recorded = read_order_media_record(media);
    ASSERT_EQ(recorded.size(), 2u);
    auto again = build_presenter(package_showing({{"a.png", "A"}, {"b.png", "B"}}), media, false,
                                 recorded_media_paths(media, recorded));
    ASSERT_TRUE(again);
    take_up_recorded_media(*again, recorded);
    EXPECT_EQ(release_unnamed_media(*again, {}), 0u);
    EXPECT_EQ(files_in(media), (std::vector<std::string>{"m1.png", "m2.png"}));
    EXPECT_EQ(shown_bytes(*again, 0), "A");
    EXPECT_EQ(shown_bytes(*again, 1), "B");
    EXPECT_EQ(again->slides[0].source, "/media/m1");
    ASSERT_TRUE(save_order_media_record(*again));
  }

  // A package with one picture changed: the changed one is written, the old one goes.
  const auto recorded = read_order_media_record(media);
  auto changed = build_presenter(package_showing({{"a.png", "A"}, {"b.png", "B2"}}), media, false,
                                 recorded_media_paths(media, recorded));
  ASSERT_TRUE(changed);
  take_up_recorded_media(*changed, recorded);
  EXPECT_EQ(release_unnamed_media(*changed, {}), 1u);
  EXPECT_EQ(files_in(media), (std::vector<std::string>{"m1.png", "m3.png"}));
  EXPECT_EQ(shown_bytes(*changed, 1), "B2");
  std::vector<std::string> record_files;
  for (const auto& entry : read_order_media_record(media)) record_files.push_back(entry.file);
  EXPECT_EQ(record_files, (std::vector<std::string>{"m1.png", "m3.png"}));
}

// A build that fails leaves the files it took over where they are.
TEST(OrderMedia, AFailedBuildKeepsTheFilesItTookOver) {
  TempDataDir dir;
  const fs::path media = dir / "media";
  dir.write("media/m1.png", "A");
  auto package = package_showing({{"a.png", "A"}});
  package.media.push_back(services::PackedFile{"c.png", {}, dir / "saknas"});
  auto failed = build_presenter(std::move(package), media, false, {media / "m1.png"});
  ASSERT_FALSE(failed);
  EXPECT_EQ(files_in(media), std::vector<std::string>{"m1.png"});
}

// A hand-made or damaged record never leads outside the folder nor to the record itself.
TEST(OrderMedia, TheRecordNamesOnlyPlainFilesOfTheFolder) {
  TempDataDir dir;
  dir.write("media/" + std::string(kOrderMediaRecord),
            R"({"files":[{"file":"m1.png","name":"a.png","id":"m1"},{"file":"../library.sqlite"},)"
            R"({"file":".zintrax-korschema.json"},{"file":"m1.png"},{"file":"sub/m2.png"},{"file":"m2.png"}]})");
  std::vector<std::string> files;
  for (const auto& entry : read_order_media_record(dir / "media")) files.push_back(entry.file);
  EXPECT_EQ(files, (std::vector<std::string>{"m1.png", "m2.png"}));
  for (const std::string_view damaged : {"", "{", "[]", R"({"files":7})", "\xFF"}) {
    SCOPED_TRACE(damaged);
    dir.write("media/" + std::string(kOrderMediaRecord), std::string(damaged));
    EXPECT_TRUE(read_order_media_record(dir / "media").empty());
  }
}

// The theme's picture by media id is kept as its file's name, so a later running order's file of
// that id never takes its place.
TEST(OrderMedia, AThemePictureByIdIsKeptAsItsFilesName) {
  TempDataDir dir;
  const fs::path media = dir / "media";
  Presenter p = new_presenter_in("Tema", media);
  ASSERT_TRUE(swap_in_imported_order(p, *build_presenter(package_showing({{"a.png", "A"}}), media, false)));
  dir.write("media/sub/bild.png", "S");
  p.media["m9"] = MediaFile{"image/png", media / "sub" / "bild.png", "bild.png", std::nullopt, false};
  const struct {
    std::string_view url;
    std::string_view kept;
  } cases[] = {
      {"/media/m1", "/media/m1.png"},
      {"/media/m1.png", "/media/m1.png"},
      {"/media/m7", ""},
      {"/media/m9", ""},
      {"/media/bakgrund.jpg", "/media/bakgrund.jpg"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(picture_by_file_name(p, c.url), c.kept);
  }
  const std::vector<RecordedMediaFile> recorded = {{"m4.png", "a.png", "m1"}, {"m5.png", "b.png", ""}};
  EXPECT_EQ(picture_by_recorded_file("/media/m1", recorded), "/media/m4.png");
  EXPECT_EQ(picture_by_recorded_file("/media/m2", recorded), "");
  EXPECT_EQ(picture_by_recorded_file("/media/x.png", recorded), "/media/x.png");
}

// An earlier order's files that nothing names leave their names while the lock is held: once it is
// let go no library list shows them and a library add of one is refused in words, so no slide can
// come to show a file as it is removed; a file the new order names stays, and what was set aside
// is removed after.
TEST(OrderMedia, UnnamedEarlierFilesLeaveTheirNamesUnderTheLock) {
  TempDataDir dir;
  const fs::path media = dir / "media";
  Presenter p = new_presenter_in("Förra", media);
  ASSERT_TRUE(
      swap_in_imported_order(p, *build_presenter(package_showing({{"a.png", "A"}, {"b.png", "B"}}), media, false)));
  // The next order names m2.png by its own name; m1.png is named by nothing.
  auto next = package_showing({{"c.png", "C"}});
  Slide by_name;
  by_name.kind = ServiceItemKind::Images;
  by_name.title = "b";
  by_name.source = "/media/m2.png";
  next.service.items[0].slides.push_back(by_name);
  ASSERT_TRUE(swap_in_imported_order(p, *build_presenter(std::move(next), media, false)));
  ASSERT_EQ(files_in(media), (std::vector<std::string>{"m1.png", "m2.png", "m3.png"}));

  const auto aside = set_aside_unnamed_media(p, {});
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_TRUE(aside[0].filename().native().starts_with(".m1.png."));
  EXPECT_EQ(TempDataDir::read(aside[0]), "A");
  EXPECT_EQ(files_in(media), (std::vector<std::string>{"m2.png", "m3.png"}));
  for (const auto& entry : walk_library_media(p)) EXPECT_NE(entry.id, "m1.png");
  const auto added = add_library_media(p, "m1.png");
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error(), "filen finns inte i biblioteket");
  std::vector<std::string> recorded;
  for (const auto& entry : read_order_media_record(media)) recorded.push_back(entry.file);
  std::sort(recorded.begin(), recorded.end());
  EXPECT_EQ(recorded, (std::vector<std::string>{"m2.png", "m3.png"}));
  EXPECT_EQ(shown_bytes(p, 1), "B");

  EXPECT_EQ(remove_media_files(aside), 1u);
  EXPECT_EQ(TempDataDir::names_in(media).size(), 3u);  // m2.png, m3.png and the record
}

// A record that cannot be written is told in the diagnostics log with what it costs; the files
// stay where they are.
TEST(OrderMedia, ARecordThatCannotBeWrittenIsToldInTheLog) {
  TempDataDir dir;
  TempDataDir log;
  set_diagnostics_folder(log.path());
  const fs::path media = dir / "media";
  // A folder where the record goes: no rename can put a file there.
  fs::create_directories(media / kOrderMediaRecord / "x");
  Presenter p = new_presenter_in("Förra", media);
  ASSERT_TRUE(swap_in_imported_order(p, *build_presenter(package_showing({{"a.png", "A"}}), media, false)));
  const auto saved = save_order_media_record(p);
  set_diagnostics_folder(std::nullopt);
  ASSERT_FALSE(saved);
  EXPECT_EQ(files_in(media), std::vector<std::string>{"m1.png"});
  const auto written = TempDataDir::read(log.path() / "diagnos.txt");
  EXPECT_NE(written.find("Körschemats filförteckning kunde inte sparas"), std::string::npos) << written;
  EXPECT_NE(written.find(saved.error()), std::string::npos) << written;
  EXPECT_NE(written.find("räknas de till biblioteket"), std::string::npos) << written;
}

// A package holding one path three times and another file of the same name: the slide shows the
// last file of its exact path, and that one file is all the import writes.
TEST(OrderMedia, AnImportWritesEachPackedNameOnceAndTheExactPathWins) {
  TempDataDir dir;
  const fs::path media = dir / "media";
  Presenter p = new_presenter_in("Paket", media);
  const std::string manifest =
      R"({"format":"zintrax.package.v1","title":"T","items":[{"id":"a","plugin":"images","title":"A",)"
      R"("slides":[{"kind":"images","title":"A","body":[],"source":"media/a.jpg"}]}]})";
  std::string zip = zx::testing::make_zip({{"gudstjanst.json", manifest},
                                           {"media/a.jp1", "1"},
                                           {"media/a.jp2", "2"},
                                           {"media/a.jpg", "3"},
                                           {"other/a.jpg", "o"}});
  zx::testing::rename_entries(zip, "media/a.jp1", "media/a.jpg");
  zx::testing::rename_entries(zip, "media/a.jp2", "media/a.jpg");
  ASSERT_TRUE(import_package(p, zip));
  EXPECT_EQ(files_in(media), std::vector<std::string>{"m1.jpg"});
  EXPECT_EQ(shown_bytes(p, 0), "3");
}

// A restored file whose place a running order's file or a shown file holds goes beside it under a
// free name; the rest keep their paths.
TEST(OrderMedia, ARestoredFileNeverTakesTheKeptFilesPlace) {
  TempDataDir dir;
  const fs::path data = dir.path();
  dir.write("media/m1.png", "live");
  dir.write("media/m1-2.png", "library");
  dir.write("media/fri.png", "library");
  const std::unordered_set<std::string> kept = {(data / "media" / "m1.png").lexically_normal().native(),
                                                (data / "media" / "sub" / "film").lexically_normal().native()};
  services::BackupContents contents;
  contents.files = {{"library.sqlite", "x", {}},
                    {"media/m1.png", "red", {}},
                    {"media/m1-3.png", "other", {}},
                    {"media/fri.png", "new", {}},
                    {"media/sub/film", "f", {}}};
  ASSERT_TRUE(keep_restored_media_apart(contents, data, kept));
  std::vector<std::string> paths;
  for (const auto& file : contents.files) paths.push_back(file.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"library.sqlite", "media/m1-4.png", "media/m1-3.png", "media/fri.png",
                                             "media/sub/film-2"}));
}

}  // namespace
}  // namespace zx::presenter
