#include "services/backup_restore.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>

#include "core/testing/temp_data_dir.h"
#include "core/testing/zip_fixtures.h"
#include "services/backup.h"
#include "services/restore_marker.h"

namespace zx::services {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using zx::testing::make_zip;
using zx::testing::TempDataDir;

constexpr std::int64_t kNow = 1765704764;  // 2025-12-14 09:32:44 UTC

std::string manifest(std::string_view files) {
  return R"({"format":"zintrax.backup.v1","created_unix":1,"files":[)" + std::string(files) + "]}";
}

std::string backup(const zx::testing::Entries& files) {
  zx::testing::Entries entries{{"backup.json", manifest("")}, {"LASMIG.txt", "läs mig"}};
  entries.insert(entries.end(), files.begin(), files.end());
  return make_zip(entries);
}

// A media file whose path has `parts` parts, its name included.
std::string deep_path(std::size_t parts) {
  std::string path = "media";
  for (std::size_t i = 2; i < parts; ++i) path += "/m";
  return path + "/a.jpg";
}

// `count` media files each in a folder of its own ("media" counts as one).
zx::testing::Entries in_folders(std::size_t count) {
  zx::testing::Entries files;
  for (std::size_t i = 1; i < count; ++i) files.emplace_back("media/f" + std::to_string(i) + "/a.jpg", "x");
  return files;
}

// `count` media files each in `depth` folders of its own below "media".
zx::testing::Entries deep_files(std::size_t count, std::size_t depth) {
  zx::testing::Entries files;
  for (std::size_t i = 0; i < count; ++i) {
    std::string path = "media/d" + std::to_string(i);
    for (std::size_t d = 1; d < depth; ++d) path += "/m";
    files.emplace_back(path + "/a.jpg", "x");
  }
  return files;
}

class RestoreBackupFiles : public ::testing::Test {
 protected:
  fs::path target() const { return dir_ / "data"; }
  TempDataDir dir_;
};

TEST_F(RestoreBackupFiles, IntoAnEmptyFolderWritesEveryFileAndKeepsNothing) {
  auto report = restore_backup_files(
      backup({{"library.sqlite", "db"}, {"bibles/sv.json", "{}"}, {"media/bilder/a.jpg", "jpg"}}), target(), kNow);
  ASSERT_TRUE(report.has_value()) << display_text(report.error());
  EXPECT_EQ(report->dir, target());
  EXPECT_THAT(report->files, ElementsAre("library.sqlite", "bibles/sv.json", "media/bilder/a.jpg"));
  EXPECT_FALSE(report->saved_previous);
  EXPECT_EQ(TempDataDir::read(target() / "media/bilder/a.jpg"), "jpg");
  EXPECT_EQ(TempDataDir::read(target() / "library.sqlite"), "db");
  EXPECT_FALSE(fs::exists(target() / kKeepFolderName));
}

TEST_F(RestoreBackupFiles, ReplacedFilesAreKeptInAFolderPerRestore) {
  dir_.write("data/library.sqlite", "gammal db");
  dir_.write("data/media/bilder/a.jpg", "gammal jpg");
  dir_.write("data/ccli.json", "orörd");
  const auto archive = backup({{"library.sqlite", "ny db"}, {"media/bilder/a.jpg", "ny jpg"}});

  auto first = restore_backup_files(archive, target(), kNow);
  ASSERT_TRUE(first.has_value()) << display_text(first.error());
  EXPECT_TRUE(first->saved_previous);
  EXPECT_EQ(first->keep_dir, target() / kKeepFolderName / "2025-12-14_093244");
  EXPECT_EQ(TempDataDir::read(first->keep_dir / "library.sqlite"), "gammal db");
  EXPECT_EQ(TempDataDir::read(first->keep_dir / "media_bilder_a.jpg"), "gammal jpg");
  EXPECT_EQ(TempDataDir::read(target() / "library.sqlite"), "ny db");
  EXPECT_EQ(TempDataDir::read(target() / "media/bilder/a.jpg"), "ny jpg");
  EXPECT_EQ(TempDataDir::read(target() / "ccli.json"), "orörd");

  // A second restore keeps its own copies; the first one's go, so only the latest are kept.
  dir_.write("data/library.sqlite", "ändrad db");
  auto second = restore_backup_files(archive, target(), kNow);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->keep_dir, target() / kKeepFolderName / "2025-12-14_093244");
  EXPECT_EQ(TempDataDir::read(second->keep_dir / "library.sqlite"), "ändrad db");
  EXPECT_EQ(TempDataDir::names_in(target() / kKeepFolderName), std::vector<std::string>{"2025-12-14_093244"});
}

TEST_F(RestoreBackupFiles, AnArchiveWithoutFilesReportsTheManifestList) {
  auto report = restore_backup_files(
      make_zip({{"backup.json", manifest(R"("library.sqlite","media/a.jpg")")}}), target(), kNow);
  ASSERT_TRUE(report.has_value());
  EXPECT_THAT(report->files, ElementsAre("library.sqlite", "media/a.jpg"));
  EXPECT_FALSE(report->saved_previous);
  EXPECT_FALSE(fs::exists(target() / "library.sqlite"));
}

TEST_F(RestoreBackupFiles, RefusalsWriteNothing) {
  const struct {
    const char* name;
    std::string archive;
    std::string error;
  } cases[] = {
      {"not a zip", "inte en zip", "zip: "},
      {"no manifest", make_zip({{"library.sqlite", "db"}}), ""},
      {"other format", make_zip({{"backup.json", R"({"format":"annat","created_unix":1,"files":[]})"}}),
       "okänt tjänsteformat: annat"},
      {"a file no backup makes", backup({{"library.sqlite", "db"}, {"operator-token.txt", "hemligt"}}),
       "säkerhetskopian innehåller en fil som inte hör till en säkerhetskopia: «operator-token.txt»"},
      {"hidden media", backup({{"media/.ssh/x", "x"}}), "säkerhetskopian innehåller en fil"},
      {"a path one part too deep", backup({{deep_path(kDeepestArchivePath + 1), "x"}}),
       "arkivet har en sökväg som är för djup (max 32 nivåer)"},
      {"one folder too many", backup(in_folders(kMostArchiveFolders + 1)),
       "arkivet skulle skapa för många mappar (max 5000)"},
      {"the folders of deep paths", backup(deep_files(250, 20)), "arkivet skulle skapa för många mappar (max 5000)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto report = restore_backup_files(c.archive, target(), kNow);
    ASSERT_FALSE(report.has_value());
    EXPECT_THAT(display_text(report.error()), ::testing::StartsWith(c.error));
    EXPECT_FALSE(fs::exists(target()));
  }
}

TEST_F(RestoreBackupFiles, PathsAndFoldersUpToTheirLimitsAreRestored) {
  // 1 + 249 * 20 folders: "media" and twenty for each file.
  for (const auto& files : {zx::testing::Entries{{deep_path(kDeepestArchivePath), "x"}}, deep_files(249, 20)}) {
    fs::remove_all(target());
    auto report = restore_backup_files(backup(files), target(), kNow);
    ASSERT_TRUE(report.has_value()) << display_text(report.error());
    EXPECT_EQ(report->files.size(), files.size());
  }
}

TEST_F(RestoreBackupFiles, NeverWritesThroughALinkInsideTheFolder) {
  fs::create_directories(dir_ / "outside");
  fs::create_directories(target());
  fs::create_directory_symlink(dir_ / "outside", target() / "media");
  auto report = restore_backup_files(backup({{"library.sqlite", "db"}, {"media/a.jpg", "jpg"}}), target(), kNow);
  ASSERT_FALSE(report.has_value());
  EXPECT_EQ(report.error().kind, services::ServiceError::Kind::Io);
  EXPECT_FALSE(fs::exists(dir_ / "outside" / "a.jpg"));
  EXPECT_FALSE(fs::exists(target() / "library.sqlite"));
}

TEST_F(RestoreBackupFiles, NeverKeepsCopiesThroughALinkedKeepFolder) {
  // The old files would be copied into whatever folder the link names.
  fs::create_directories(dir_ / "outside");
  dir_.write("data/library.sqlite", "gammal db");
  fs::create_directory_symlink(dir_ / "outside", target() / kKeepFolderName);
  auto report = restore_backup_files(backup({{"library.sqlite", "ny db"}}), target(), kNow);
  ASSERT_FALSE(report.has_value());
  EXPECT_EQ(report.error().kind, services::ServiceError::Kind::Io);
  EXPECT_TRUE(fs::is_empty(dir_ / "outside"));
  EXPECT_EQ(TempDataDir::read(target() / "library.sqlite"), "gammal db");
}

// A path that names a folder in the target stops the restore before anything is written.
TEST_F(RestoreBackupFiles, AFolderInTheWayStopsBeforeWriting) {
  fs::create_directories(target() / "library.sqlite");
  dir_.write("data/bibel.json", "gammal");
  auto report = restore_backup_files(backup({{"bibel.json", "ny"}, {"library.sqlite", "db"}}), target(), kNow);
  ASSERT_FALSE(report.has_value());
  EXPECT_EQ(report.error().kind, services::ServiceError::Kind::Io);
  EXPECT_EQ(TempDataDir::read(target() / "bibel.json"), "gammal");
}

// The live restore writes the library in a second step of its own, keeping its copy beside the
// first step's copies.
TEST_F(RestoreBackupFiles, StepsRestoreTheirOwnFilesIntoOneKeepFolder) {
  dir_.write("data/library.sqlite", "gammal db");
  dir_.write("data/media/a.jpg", "gammal jpg");
  auto contents = read_backup(backup({{"library.sqlite", "ny db"}, {"media/a.jpg", "ny jpg"}}));
  ASSERT_TRUE(contents.has_value());
  const auto library = [](std::string_view path) { return path == "library.sqlite"; };
  const auto others = [&](std::string_view path) { return !library(path); };
  auto first = restore_backup_contents(*contents, target(), kNow, {others, {}});
  ASSERT_TRUE(first.has_value());
  EXPECT_THAT(first->files, ElementsAre("media/a.jpg"));
  EXPECT_EQ(TempDataDir::read(target() / "library.sqlite"), "gammal db");
  auto second = restore_backup_contents(*contents, target(), kNow, {library, first->keep_dir});
  ASSERT_TRUE(second.has_value());
  EXPECT_THAT(second->files, ElementsAre("library.sqlite"));
  EXPECT_EQ(second->keep_dir, first->keep_dir);
  EXPECT_EQ(TempDataDir::read(first->keep_dir / "library.sqlite"), "gammal db");
  EXPECT_EQ(TempDataDir::read(first->keep_dir / "media_a.jpg"), "gammal jpg");
  EXPECT_EQ(TempDataDir::read(target() / "library.sqlite"), "ny db");
}

// Each file gets the mode its own saver gives it: the translation keys stay the owner's.
TEST_F(RestoreBackupFiles, FilesGetTheModeOfTheirSaver) {
  const auto mode_of = [](const fs::path& file) {
    return static_cast<unsigned>(fs::status(file).permissions() & fs::perms::mask);
  };
  const mode_t mask = ::umask(0);
  ::umask(mask);
  dir_.write("data/translate.json", R"({"api_key":"gammal"})");
  fs::permissions(target() / "translate.json", fs::perms(0644));
  auto report = restore_backup_files(
      backup({{"translate.json", R"({"api_key":"hemlig"})"}, {"ccli.json", "{}"}, {"media/a.jpg", "jpg"}}), target(),
      kNow);
  ASSERT_TRUE(report.has_value()) << display_text(report.error());
  EXPECT_EQ(mode_of(target() / "translate.json"), 0600u);
  EXPECT_EQ(mode_of(report->keep_dir / "translate.json"), 0600u);
  // The report address of the CCLI settings may carry credentials.
  EXPECT_EQ(mode_of(target() / "ccli.json"), 0600u);
  EXPECT_EQ(mode_of(target() / "media/a.jpg"), 0666u & ~mask);
  // No lock or temporary file is left where the backup walks.
  EXPECT_THAT(TempDataDir::names_in(target() / "media"), ElementsAre("a.jpg"));
}

// Every media file of the archive is written, or named in the report as left out: a read-me of
// the media folder is a file like any other, a name no route would store (a line feed, a
// right-to-left override) is left out and said so, and the rest of the restore goes on.
TEST_F(RestoreBackupFiles, MediaFilesAreRestoredOrNamedAsLeftOut) {
  auto report = restore_backup_files(backup({{"media/readme.txt", "läs"},
                                             {"media/a\nb.png", "png"},
                                             {"media/bilder/c\u202Egnp.exe", "exe"},
                                             {"media/README.TXT", "LÄS"},
                                             {"media/d.jpg", "jpg"}}),
                                     target(), kNow);
  ASSERT_TRUE(report.has_value()) << display_text(report.error());
  EXPECT_THAT(report->files, ElementsAre("media/readme.txt", "media/README.TXT", "media/d.jpg"));
  EXPECT_THAT(report->left_out, ElementsAre("media/a\nb.png", "media/bilder/c\u202Egnp.exe"));
  EXPECT_EQ(TempDataDir::read(target() / "media/readme.txt"), "läs");
  EXPECT_THAT(TempDataDir::names_in(target() / "media"), ElementsAre("README.TXT", "d.jpg", "readme.txt"));
}

// Every entry is checked before anything is written: a refused restore leaves the data folder as
// it was (no file replaced, none added, no keep folder), and a name that cannot be kept (too long
// for a file name, a link among the media) is left out while the rest is restored.
TEST_F(RestoreBackupFiles, EveryEntryIsCheckedBeforeAnythingIsWritten) {
  const std::string long_name = "media/" + std::string(300, 'x') + ".jpg";
  std::string links = backup({{"media/keep.jpg", "ny"}, {"media/dirlink", "/etc"}, {"media/link.jpg", "/etc/passwd"}});
  zx::testing::mark_as_link(links, "media/dirlink");
  zx::testing::mark_as_link(links, "media/link.jpg");
  std::string library_link = backup({{"media/keep.jpg", "ny"}, {"library.sqlite", "/etc/passwd"}});
  zx::testing::mark_as_link(library_link, "library.sqlite");
  const struct {
    const char* name;
    std::string archive;
    std::optional<std::string> error;   // none: restored
    std::vector<std::string> left_out;  // when restored
    bool folder_for_library = false;    // a folder stands where the library goes
  } cases[] = {
      {"a file and a folder of one name", backup({{"media/keep.jpg", "ny"}, {"media/x", "x"}, {"media/x/y.jpg", "y"}}),
       "säkerhetskopian har både filen och mappen «media/x», så inget återställdes", {}},
      {"a folder and a file of one name", backup({{"media/x/y.jpg", "y"}, {"media/keep.jpg", "ny"}, {"media/x", "x"}}),
       "säkerhetskopian har både filen och mappen «media/x», så inget återställdes", {}},
      {"a file on disk where a folder goes", backup({{"media/keep.jpg", "ny"}, {"media/fil/y.jpg", "y"}}),
       "«media/fil» i datamappen är varken den fil eller den mapp som säkerhetskopian väntar sig", {}},
      {"a folder on disk where the library goes", backup({{"media/keep.jpg", "ny"}, {"library.sqlite", "db"}}),
       "«library.sqlite» i datamappen är varken den fil eller den mapp", {}, true},
      {"a bible name too long to store", backup({{"media/keep.jpg", "ny"}, {"bibles/" + std::string(300, 'b') + ".json", "{}"}}),
       "säkerhetskopian innehåller en fil som inte hör till en säkerhetskopia", {}},
      {"a link where the library goes", library_link, "säkerhetskopian innehåller en länk: «library.sqlite»", {}},
      {"a media name too long to store", backup({{"media/keep.jpg", "ny"}, {long_name, "x"}}), std::nullopt, {long_name}},
      {"links among the media", links, std::nullopt, {"media/dirlink", "media/link.jpg"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDataDir dir;
    const fs::path data = dir / "data";
    dir.write("data/media/keep.jpg", "gammal");
    dir.write("data/media/fil", "en fil");
    if (c.folder_for_library) fs::create_directories(data / "library.sqlite");
    const auto listing_before = TempDataDir::names_in(data / "media");
    auto report = restore_backup_files(c.archive, data, kNow);
    if (c.error) {
      ASSERT_FALSE(report.has_value());
      EXPECT_THAT(display_text(report.error()), ::testing::HasSubstr(*c.error));
      EXPECT_THAT(backup_error_text(report.error()), ::testing::Not(::testing::HasSubstr("tjänstefil")));
      EXPECT_EQ(TempDataDir::read(data / "media/keep.jpg"), "gammal");
      EXPECT_EQ(TempDataDir::names_in(data / "media"), listing_before);
      EXPECT_FALSE(fs::exists(data / kKeepFolderName));
    } else {
      ASSERT_TRUE(report.has_value()) << display_text(report.error());
      EXPECT_EQ(report->left_out, c.left_out);
      EXPECT_EQ(TempDataDir::read(data / "media/keep.jpg"), "ny");
      EXPECT_THAT(TempDataDir::names_in(data / "media"), ElementsAre("fil", "keep.jpg"));
    }
  }
}

TEST(BackupErrorText, SpeaksOfTheBackupNotAServiceFile) {
  EXPECT_EQ(backup_error_text(ServiceError{ServiceError::Kind::Io, "Not a directory"}),
            "säkerhetskopians fil gick inte att läsa eller återställa: Not a directory");
  EXPECT_EQ(backup_error_text(ServiceError{ServiceError::Kind::Utf8, ""}), "ogiltig UTF-8 i säkerhetskopian");
  EXPECT_EQ(backup_error_text(service_message("säkerhetskopian saknas")), "säkerhetskopian saknas");
}

TEST(KeptCopyName, SlashesBecomeUnderscores) {
  EXPECT_EQ(kept_copy_name("media/bilder/a.jpg"), "media_bilder_a.jpg");
  EXPECT_EQ(kept_copy_name("library.sqlite"), "library.sqlite");
}

// A restore is known on disk from its first replaced file to its last: one that stops half way
// (here: a step that wrote some files and did not end) is rolled back at the next start from its
// keep folder, files it added go, files it never reached stay; a finished restore leaves no marker.
TEST_F(RestoreBackupFiles, AnUnfinishedRestoreIsRolledBackFromItsKeepFolder) {
  dir_.write("data/library.sqlite", "gammal db");
  dir_.write("data/media/a.jpg", "gammal a");
  dir_.write("data/media/b.jpg", "gammal b");
  dir_.write("data/ccli.json", "orörd");
  auto contents = read_backup(
      backup({{"library.sqlite", "ny db"}, {"media/a.jpg", "ny a"}, {"media/b.jpg", "ny b"}, {"media/ny.jpg", "ny"}}));
  ASSERT_TRUE(contents);

  const auto all_but_b = [](std::string_view path) { return path != "media/b.jpg"; };
  auto half = restore_backup_contents(*contents, target(), kNow, {all_but_b, {}, true, false});
  ASSERT_TRUE(half) << display_text(half.error());
  ASSERT_TRUE(fs::exists(restore_marker_path(target())));
  EXPECT_EQ(TempDataDir::read(target() / "library.sqlite"), "ny db");
  EXPECT_EQ(TempDataDir::read(target() / "media/ny.jpg"), "ny");

  const auto said = recover_unfinished_restore(target());
  ASSERT_TRUE(said);
  EXPECT_EQ(*said, "en återställning av en säkerhetskopia avbröts innan den var klar — datamappen är återställd till "
                   "hur den var före (tidigare filer finns kvar i «" + (half->keep_dir).string() + "»)");
  EXPECT_EQ(TempDataDir::read(target() / "library.sqlite"), "gammal db");
  EXPECT_EQ(TempDataDir::read(target() / "media/a.jpg"), "gammal a");
  EXPECT_EQ(TempDataDir::read(target() / "media/b.jpg"), "gammal b");
  EXPECT_EQ(TempDataDir::read(target() / "ccli.json"), "orörd");
  EXPECT_FALSE(fs::exists(target() / "media/ny.jpg"));
  EXPECT_FALSE(fs::exists(restore_marker_path(target())));
  EXPECT_EQ(recover_unfinished_restore(target()), std::nullopt);

  // A restore that finishes leaves no marker; its later steps keep their copies in its folder.
  auto first = restore_backup_contents(*contents, target(), kNow, {all_but_b, {}, true, false});
  ASSERT_TRUE(first);
  const auto only_b = [](std::string_view path) { return path == "media/b.jpg"; };
  auto last = restore_backup_contents(*contents, target(), kNow, {only_b, first->planned_keep_dir, false, true});
  ASSERT_TRUE(last);
  EXPECT_EQ(last->keep_dir, first->keep_dir);
  EXPECT_EQ(TempDataDir::read(first->keep_dir / "media_b.jpg"), "gammal b");
  EXPECT_FALSE(fs::exists(restore_marker_path(target())));
  EXPECT_EQ(recover_unfinished_restore(target()), std::nullopt);
}

// A write that fails half way puts back what the restore had written, and leaves no marker.
TEST_F(RestoreBackupFiles, AWriteThatFailsRollsTheFolderBack) {
  dir_.write("data/library.sqlite", "gammal db");
  dir_.write("data/media/a.jpg", "gammal a");
  auto contents = read_backup(backup({{"library.sqlite", "ny db"}, {"media/ny.jpg", "ny"}, {"media/a.jpg", "ny a"}}));
  ASSERT_TRUE(contents);
  contents->files.back().spooled = dir_.path() / "finns-inte";  // its bytes cannot be read
  auto failed = restore_backup_contents(*contents, target(), kNow);
  ASSERT_FALSE(failed);
  EXPECT_EQ(TempDataDir::read(target() / "library.sqlite"), "gammal db");
  EXPECT_EQ(TempDataDir::read(target() / "media/a.jpg"), "gammal a");
  EXPECT_FALSE(fs::exists(target() / "media/ny.jpg"));
  EXPECT_FALSE(fs::exists(restore_marker_path(target())));
}

// A marker that does not read, or names a keep folder outside the data folder, is left alone and
// named; the files stay as they are.
TEST_F(RestoreBackupFiles, AMarkerThatIsNotOursIsNamedAndKept) {
  dir_.write("data/library.sqlite", "db");
  for (const std::string& marker : {std::string("inte json"), std::string(R"({"keep":"../../ut","files":[]})")}) {
    dir_.write("data/aterstallning-pagar.json", marker);
    const auto said = recover_unfinished_restore(target());
    ASSERT_TRUE(said);
    EXPECT_TRUE(said->starts_with("en återställning av en säkerhetskopia avbröts innan den var klar, och «")) << *said;
    EXPECT_TRUE(fs::exists(restore_marker_path(target())));
    EXPECT_EQ(TempDataDir::read(target() / "library.sqlite"), "db");
  }
}

}  // namespace
}  // namespace zx::services
