/*
 * Checks reading and saving of service files against real files in a temporary folder made anew
 * for each test. A sample service with one song goes out through save_service_file or
 * write_package and comes back through the readers, where it must compare equal. Refusals are told
 * apart by error kind, not by message text.
 */
#include "app/commands/service_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/testing/temp_data_dir.h"
#include "core/testing/zip_fixtures.h"
#include "services/package.h"

namespace zx::app::commands {
namespace {

using zx::testing::TempDataDir;

services::Service sample_service() {
  services::Service service;
  service.title = "Högmässa";
  services::Slide slide;
  slide.kind = services::ServiceItemKind::Songs;
  slide.title = "Härlig är jorden";
  slide.body = {"Härlig är jorden"};
  service.items.push_back(make_song_item("song-1", "Härlig är jorden", {slide}));
  return service;
}

// Besides equality, the start of the raw text is pinned: "format" comes first, indented by two
// spaces.
TEST(ServiceFiles, SaveAndReadBack) {
  TempDataDir dir;
  const auto file = dir / "s.json";
  ASSERT_TRUE(save_service_file(file, sample_service()).has_value());
  auto read = read_service_file(file);
  ASSERT_TRUE(read.has_value()) << services::display_text(read.error());
  EXPECT_EQ(*read, sample_service());
  EXPECT_EQ(read->items[0].plugin, services::ServiceItemKind::Songs);
  EXPECT_EQ(read->items[0].notes, std::nullopt);
  EXPECT_THAT(TempDataDir::read(file), ::testing::StartsWith("{\n  \"format\": \"zintrax.service.v1\",\n"));
}

// A failed save leaves the earlier file as it was.
TEST(ServiceFiles, AFailedSaveKeepsTheOldFile) {
  TempDataDir dir;
  // A folder stands where the file should go, so the save cannot replace it and must fail whatever
  // rights the test runs with.
  std::filesystem::create_directories(dir / "s.json");
  auto saved = save_service_file(dir / "s.json", sample_service());
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().kind, services::ServiceError::Kind::Io);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "s.json"));
}

TEST(ServiceFiles, APackageReadAsAServiceDropsClipsAndMedia) {
  // The service has one slide, so it gets one clip entry; the film is deliberately named by no
  // slide.
  services::ServicePackage package;
  package.service = sample_service();
  package.clips = {services::PackageClip{1, 5}};
  package.media = {{"media/film.mp4", "film"}};
  auto bytes = services::write_package(package);
  ASSERT_TRUE(bytes.has_value());
  TempDataDir dir;
  const auto file = dir.write("p.zinxz", *bytes);

  auto whole = read_service_package_file(file);
  ASSERT_TRUE(whole.has_value());
  // No slide shows the film: it is counted, never unpacked.
  EXPECT_TRUE(whole->media.empty());
  EXPECT_EQ(whole->media_left_out, 1u);
  EXPECT_EQ(whole->clips, package.clips);
  // The same file read as a bare service compares equal to the sample, so the clip and the media
  // leave no trace in it.
  auto service = read_service_file(file);
  ASSERT_TRUE(service.has_value());
  EXPECT_EQ(*service, sample_service());
}

TEST(ServiceFiles, ReadRefusals) {
  TempDataDir dir;
  // One entry, "backup.json" with the backup format, is enough for the zip to be taken as a
  // backup.
  dir.write("backup.zinxbak",
            zx::testing::make_zip({{"backup.json", R"({"format":"zintrax.backup.v1","created_unix":1,"files":[]})"}}));
  std::filesystem::create_directories(dir / "mapp");
  const struct {
    const char* name;
    std::string file;
    services::ServiceError::Kind kind;
  } cases[] = {
      {"missing", "saknas.json", services::ServiceError::Kind::Io},
      {"folder", "mapp", services::ServiceError::Kind::Io},
      {"backup", "backup.zinxbak", services::ServiceError::Kind::Message},
  };
  // A missing file and a folder fall through the archive checks and fail as Io in the plain read;
  // the backup is readable but refused for what it is, hence Message.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_service_file(dir / c.file);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().kind, c.kind);
  }
}

}  // namespace
}  // namespace zx::app::commands
