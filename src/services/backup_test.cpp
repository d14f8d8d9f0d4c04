/*
 * Checks backups from gathering to restoring: data folders built in a TempDataDir are collected by
 * backup_sources_of, packed by write_backup or write_backup_file, and read back by read_backup or
 * read_backup_file. Zips put together with make_zip, some altered afterwards by rename_entries or
 * patch_field, cover archives with odd names, sizes and checksums. The tests share nothing but a
 * constant time and the small helpers that list names, so they can run in any order. Many expected
 * texts and orders are compared exactly, so a change of a message or of the archive order has to
 * be made here too.
 */
#include "services/backup.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/testing/temp_data_dir.h"
#include "core/zip.h"
#include "core/testing/zip_fixtures.h"

namespace zx::services {
namespace {
namespace fs = std::filesystem;
using zx::testing::make_zip;
using zx::testing::rename_entries;
using zx::testing::TempDataDir;
using Names = std::vector<std::string>;

// One fixed time keeps file names and manifests predictable. The same number is written out as
// text in the expected file name and the expected manifest bytes, so all of them change together.
constexpr std::int64_t kBackupNow = 1700000000;

// Gives the entry names in archive order by walking the indexes, so comparing the result checks
// the order and any duplicates as well as the names.
Names entry_names(std::string_view zip) {
  auto reader = ZipReader::open(zip);
  EXPECT_TRUE(reader.has_value());
  Names names;
  // EXPECT_TRUE does not stop the function, and ASSERT cannot be used in one that returns a value;
  // this return keeps the loop from using a reader that is absent.
  if (!reader) return names;
  for (std::uint64_t i = 0; i < reader->entry_count(); ++i) names.push_back(reader->open_entry(i)->name());
  return names;
}

Names paths_of(const std::vector<PackedFile>& files) {
  Names paths;
  for (const auto& f : files) paths.push_back(f.path);
  return paths;
}

// The order in which this file system lists a folder, as the walk takes it.
Names listing(const fs::path& folder) {
  Names names;
  // The iterator's order is unspecified and nothing is sorted here, so a test may compare the
  // result with literal names only where one entry is expected.
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  return names;
}

TEST(Backup, ReadmeAndFileName) {
  EXPECT_EQ(make_backup_readme(),
            "zintrax säkerhetskopia\n\nZip med sångdatabas (library.sqlite), bibelmoduler, mediafiler, CCLI-rapport "
            "och översättningsnycklar.\n\nÅterställ:\nzintrax backup restore den-har-filen.zinxbak --dir ./data\n"
            "eller i operatören: Återställ säkerhetskopia.\n\nEn kopia av det som fanns innan läggs i mappen "
            "fore-aterstallning/.\nStora filer: USB eller nätverksshare, inte e-post.\n");
  EXPECT_EQ(make_backup_file_name(kBackupNow), "sakerhetskopia-1700000000.zinxbak");
  // A time before 1970 is named as 0: -5 gives sakerhetskopia-0, with no minus sign in the name.
  EXPECT_EQ(make_backup_file_name(-5), "sakerhetskopia-0.zinxbak");
}

TEST(Backup, NothingToBackUp) {
  TempDataDir dir;
  // An empty media folder, a theme and an operator token do not count as content, so the write
  // must fail with a message instead of producing an archive that holds only a manifest and a
  // readme.
  fs::create_directories(dir / "media");
  dir.write("theme.json", "{}");
  dir.write("operator-token.txt", "hemligt");
  auto r = write_backup(backup_sources_of(dir.path()), kBackupNow);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), service_message("inget att säkerhetskopiera (sångdatabas, bibel, media eller CCLI)"));
}

TEST(Backup, OnlyCcliSettings) {
  TempDataDir dir;
  dir.write("ccli.json", R"({"license": "1"})");
  auto zip = write_backup(backup_sources_of(dir.path()), kBackupNow);
  ASSERT_TRUE(zip.has_value()) << display_text(zip.error());
  // One settings file is enough for a backup. The manifest is entry 0, which the raw read further
  // down relies on, and the readme comes second.
  EXPECT_EQ(entry_names(*zip), (Names{"backup.json", "LASMIG.txt", "ccli.json"}));
  auto contents = read_backup(*zip);
  ASSERT_TRUE(contents.has_value()) << display_text(contents.error());
  // The manifest's file list names only the data: neither backup.json itself nor LASMIG.txt
  // appears in it.
  EXPECT_EQ(contents->manifest, (BackupManifest{"zintrax.backup.v1", kBackupNow, {"ccli.json"}}));
  EXPECT_EQ(contents->files, (std::vector<PackedFile>{{"ccli.json", R"({"license": "1"})"}}));

  auto reader = ZipReader::open(*zip);
  auto manifest = reader->open_entry(0);
  std::uint64_t budget = kUnpackBudget;
  // Compares the raw bytes, which pins the key order, the two-space indentation and the missing
  // final newline; parsing through read_backup would not notice a change in those.
  EXPECT_EQ(*read_entry_within_budget(*manifest, budget),
            "{\n  \"format\": \"zintrax.backup.v1\",\n  \"created_unix\": 1700000000,\n  \"files\": [\n"
            "    \"ccli.json\"\n  ]\n}");
}

TEST(Backup, DataFolderInArchiveOrder) {
  TempDataDir dir;
  dir.write("library.sqlite", "SQLite format 3");
  dir.write("bibel.json", "{\"b\":0}");
  dir.write("bibles/sv.json", "{\"b\":1}");
  // Of the bibles folder only sv.json is expected later. The upper-case extension, the .txt file,
  // the name that is nothing but an extension and the file one folder further down are all left
  // out.
  dir.write("bibles/SV.JSON", "upper");
  dir.write("bibles/notes.txt", "n");
  dir.write("bibles/.json", "no extension");
  dir.write("bibles/gamla/sv.json", "old");
  dir.write("media/a.jpg", "A");
  // The next entries are left out of the media list: names starting with a dot, whether file or
  // folder, the fore-aterstallning folder, a .zinxbak file, and a name containing two dots in a
  // row.
  dir.write("media/.DS_Store", "x");
  dir.write("media/.cache/c.jpg", "x");
  dir.write("media/fore-aterstallning/old.jpg", "x");
  dir.write("media/gammal.zinxbak", "x");
  dir.write("media/x..jpg", "dots are left out");
  dir.write("media/bilder/dop.jpg", "D");
  dir.write("media/filmer/intro.mp4", "F");
  dir.write("outside/secret.txt", "S");
  // Both links lead to content outside the media folder, and neither may appear in the archive.
  // Following them would pack secret.txt under a media path.
  fs::create_directory_symlink(dir / "outside", dir / "media" / "link");
  fs::create_symlink(dir / "outside" / "secret.txt", dir / "media" / "secret.txt");
  dir.write("translate.json", "{\"key\":\"k\"}");
  dir.write("ccli.json", "{}");
  dir.write("mixer.json", "{}");
  dir.write("theme.json", "{}");
  dir.write("hardware.json", "{}");
  dir.write("operator-token.txt", "token");

  EXPECT_EQ(find_bible_module_files(dir.path()), (std::vector<fs::path>{dir / "bibel.json", dir / "bibles/sv.json"}));
  // The settings files come in a fixed order, which is neither the alphabetical one nor the order
  // they were written in above. The theme, the hardware settings and the operator token exist but
  // are not listed.
  EXPECT_EQ(list_existing_config_files(dir.path()),
            (std::vector<fs::path>{dir / "ccli.json", dir / "translate.json", dir / "mixer.json"}));

  // Files of the media folder first, then its subfolders, the one listed last walked first.
  Names media = {"media/a.jpg"};
  // Only the two folders whose files are packed matter here, kept in the order the file system
  // lists them.
  Names folders;
  for (const auto& name : listing(dir / "media")) {
    if (name == "bilder" || name == "filmer") folders.push_back(name);
  }
  // The expected order has to be worked out at run time, because it depends on the listing. If
  // bilder is listed before filmer, the reversed loop puts media/filmer/intro.mp4 ahead of
  // media/bilder/dop.jpg.
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
    media.push_back(*it == "bilder" ? "media/bilder/dop.jpg" : "media/filmer/intro.mp4");
  }
  // The groups have a fixed order: database, Bibles, media, settings. Only the order inside the
  // media group varies between file systems.
  Names files = {"library.sqlite", "bibel.json", "bibles/sv.json"};
  files.insert(files.end(), media.begin(), media.end());
  files.insert(files.end(), {"ccli.json", "translate.json", "mixer.json"});

  auto zip = write_backup(backup_sources_of(dir.path()), kBackupNow);
  ASSERT_TRUE(zip.has_value()) << display_text(zip.error());
  Names entries = {"backup.json", "LASMIG.txt"};
  entries.insert(entries.end(), files.begin(), files.end());
  EXPECT_EQ(entry_names(*zip), entries);
  auto contents = read_backup(*zip);
  ASSERT_TRUE(contents.has_value()) << display_text(contents.error());
  // The manifest, the unpacked files and the zip entries must agree on one order, so the same list
  // is compared with all three.
  EXPECT_EQ(contents->manifest.files, files);
  EXPECT_EQ(paths_of(contents->files), files);
  EXPECT_EQ(contents->files[0].bytes, "SQLite format 3");

  // Written straight into a file, the same archive.
  auto target = dir / "ut" / "kopia.zinxbak";
  // The target folder lies outside media, so the new archive cannot become one of its own sources
  // when the folder is gathered again.
  fs::create_directory(dir / "ut");
  ASSERT_TRUE(write_backup_file(backup_sources_of(dir.path()), target, kBackupNow).has_value());
  auto from_file = read_backup(TempDataDir::read(target));
  ASSERT_TRUE(from_file.has_value());
  EXPECT_EQ(*from_file, *contents);
  // Listing the folder, rather than only testing that the target exists, also shows that no
  // temporary file stays behind after a successful write.
  EXPECT_EQ(listing(dir / "ut"), Names{"kopia.zinxbak"});
}

TEST(Backup, BibleEntryNames) {
  TempDataDir dir;
  BackupSources sources;
  sources.bibles = {dir.write("bibel.json", "1"), dir.write("bibles/bibel.json", "2"), dir.write("extra/kjv.json", "3"),
                    dir.write("bibles/sv.json", "4"), dir / "saknas.json"};
  auto zip = write_backup(sources, kBackupNow);
  ASSERT_TRUE(zip.has_value()) << display_text(zip.error());
  EXPECT_EQ(entry_names(*zip),
            (Names{"backup.json", "LASMIG.txt", "bibel.json", "bibles/bibel.json", "bibles/kjv.json", "bibles/sv.json"}));

  // A listed Bible with two dots in its name fails the whole write, unlike x..jpg in the media
  // folder above, which is silently left out.
  sources.bibles.push_back(dir.write("bibles/a..json", "5"));
  auto refused = write_backup(sources, kBackupNow);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), service_message("ogiltig sökväg i paketet"));
  EXPECT_FALSE(write_backup_file(sources, dir / "k.zinxbak", kBackupNow).has_value());
  // A refused write must leave nothing under the target name, or a partial archive could be
  // mistaken for a backup.
  EXPECT_FALSE(fs::exists(dir / "k.zinxbak"));
}

TEST(Backup, UnreadableSourceFailsWithIoAndWritesNothing) {
  // A file that exists but whose reads fail (this one fails with EIO even for root).
  const fs::path unreadable = "/proc/self/mem";
  // Makes sure the path counts as an ordinary file, so the error below comes from reading it and
  // not from its type. The path needs Linux's proc file system.
  ASSERT_TRUE(fs::is_regular_file(unreadable));
  TempDataDir dir;
  BackupSources sources;
  // A readable file beside the unreadable one means the failure cannot be the refusal of an empty
  // backup.
  sources.bibles = {dir.write("bibel.json", "{}")};
  sources.extra_files = {unreadable};
  auto r = write_backup(sources, kBackupNow);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, ServiceError::Kind::Io) << display_text(r.error());
  auto f = write_backup_file(sources, dir / "k.zinxbak", kBackupNow);
  ASSERT_FALSE(f.has_value());
  EXPECT_EQ(f.error().kind, ServiceError::Kind::Io) << display_text(f.error());
  // Only the source is left in the folder: neither the target nor a temporary file survives the
  // failed write.
  EXPECT_EQ(listing(dir.path()), Names{"bibel.json"});
}

TEST(Backup, TooLargeToRestoreIsRefusedWhenWritten) {
  TempDataDir dir;
  dir.write("media/a.mp4", std::string(600, 'a'));
  dir.write("media/b.mp4", std::string(600, 'b'));
  const std::string kMessage =
      "säkerhetskopian blir för stor att återställa (max 1 GB att packa upp) — flytta stora mediafiler ur "
      "mediamappen och försök igen";
  auto sources = backup_sources_of(dir.path());
  // The limit counts unpacked bytes of all files together. Each file of 600 bytes would fit within
  // 1000, but their sum of 1200 does not, although such repetitive content compresses to far less.
  // The message keeps saying 1 GB whatever limit is passed.
  auto r = write_backup(sources, kBackupNow, 1000);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), service_message(kMessage));
  auto f = write_backup_file(sources, dir / "k.zinxbak", kBackupNow, 1000);
  ASSERT_FALSE(f.has_value());
  EXPECT_EQ(f.error(), service_message(kMessage));
  EXPECT_FALSE(fs::exists(dir / "k.zinxbak"));

  // Exactly what a restore unpacks (the manifest and the files) fits; one byte less does not.
  const std::uint64_t total =
      1200 + serialize_backup_manifest({"zintrax.backup.v1", kBackupNow, {"media/a.mp4", "media/b.mp4"}}).size();
  // The total is 1200 bytes of media plus the serialized manifest; the readme is in the archive
  // but is not counted. The manifest is equally long in whichever order the two names stand, so
  // the folder's listing order does not affect the sum.
  EXPECT_FALSE(write_backup(sources, kBackupNow, total - 1).has_value());
  auto fits = write_backup(sources, kBackupNow, total);
  ASSERT_TRUE(fits.has_value()) << display_text(fits.error());
  // Reading with exactly the same budget shows that the writer and the reader count alike. If they
  // drifted apart, a backup could be written that no restore accepts.
  auto back = read_backup(*fits, total);
  EXPECT_TRUE(back.has_value()) << display_text(back.error());
}

TEST(Backup, IsBackupZip) {
  // The decision rests on an entry whose last path part is exactly backup.json, with a backslash
  // counting as a separator; old-backup.json does not match. The manifest's content plays no part,
  // since {} is enough here. Bytes that are no zip give false, not an error.
  const struct {
    const char* name;
    std::string bytes;
    bool backup;
  } cases[] = {
      {"manifest", make_zip({{"backup.json", "{}"}}), true},
      {"manifest in a folder with backslashes", make_zip({{"kopia\\backup.json", "{}"}}), true},
      {"package", make_zip({{"gudstjanst.json", "{}"}}), false},
      {"similar name", make_zip({{"old-backup.json", "{}"}}), false},
      {"text", "PK", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_backup_zip(c.bytes), c.backup);
  }
}

TEST(ReadBackup, ManifestForms) {
  // Missing fields take defaults: time 0 and an empty file list. Repeated byte-order marks and
  // unknown keys are skipped, and the array form is read by position as format, time and files,
  // where the later positions may be absent.
  const struct {
    const char* name;
    std::string manifest;
    BackupManifest want;
  } cases[] = {
      {"only the format", R"({"format": "zintrax.backup.v1"})", {"zintrax.backup.v1", 0, {}}},
      {"byte-order marks and unknown keys", "\xEF\xBB\xBF\xEF\xBB\xBF{\"format\": \"zintrax.backup.v1\", \"x\": [1]}",
       {"zintrax.backup.v1", 0, {}}},
      {"array form", R"(["zintrax.backup.v1", 5, ["a"]])", {"zintrax.backup.v1", 5, {"a"}}},
      {"array form stopping after the format", R"(["zintrax.backup.v1"])", {"zintrax.backup.v1", 0, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = read_backup(make_zip({{"backup.json", c.manifest}, {"media/a.jpg", "A"}}));
    ASSERT_TRUE(r.has_value()) << display_text(r.error());
    EXPECT_EQ(r->manifest, c.want);
    EXPECT_EQ(paths_of(r->files), Names{"media/a.jpg"});  // the archive decides, not the manifest
  }
}

// With a spool folder every file but the settings files waits there, whatever its size.
TEST(ReadBackup, FilesWaitInTheSpoolFolder) {
  TempDataDir dir;
  // One byte above kSpoolAbove, while the other file has five bytes. Both must end up on disk,
  // which shows that the threshold does not decide once a folder is given.
  const std::string big(kSpoolAbove + 1, 'b');
  const auto zip = make_zip({{"backup.json", R"({"format": "zintrax.backup.v1"})"},
                             {"media/liten.png", "liten"},
                             {"media/stor.mp4", big}});
  auto read = read_backup(zip, kUnpackBudget, dir.path());
  ASSERT_TRUE(read.has_value()) << display_text(read.error());
  ASSERT_EQ(read->files.size(), 2u);
  EXPECT_EQ(read->files[0].path, "media/liten.png");
  // A spooled file carries its content only on disk; code that reads bytes without looking at
  // spooled would see an empty file.
  EXPECT_TRUE(read->files[0].bytes.empty());
  EXPECT_EQ(TempDataDir::read(read->files[0].spooled), "liten");
  EXPECT_EQ(read->files[1].path, "media/stor.mp4");
  EXPECT_TRUE(read->files[1].bytes.empty());
  ASSERT_EQ(read->files[1].spooled.parent_path(), dir.path());
  EXPECT_EQ(TempDataDir::read(read->files[1].spooled), big);
  // Without a spool folder everything is in memory, as before.
  auto in_memory = read_backup(zip);
  ASSERT_TRUE(in_memory.has_value());
  EXPECT_EQ(in_memory->files[1].bytes, big);
}

TEST(ReadBackup, EntriesAndRefusals) {
  const std::string good = R"({"format": "zintrax.backup.v1", "files": ["x"]})";
  // The first manifest has a format that is refused when it stands alone, as the table below
  // shows, so success here proves that the second one was used. The two names are equally long and
  // differ only in the case of the last letter until the rename makes them the same.
  auto bad_manifest_order = make_zip({{"backup.json", R"({"format": "zintrax.backup.v2"})"}, {"backup.jsoN", good}});
  rename_entries(bad_manifest_order, "backup.jsoN", "backup.json");  // two manifests: the last wins
  auto last_wins = read_backup(bad_manifest_order);
  ASSERT_TRUE(last_wins.has_value()) << display_text(last_wins.error());
  // The winning manifest lists a file x that the archive does not hold; that is no error and adds
  // no file.
  EXPECT_TRUE(last_wins->files.empty());

  auto mixed = read_backup(make_zip({{"backup.json", good},
                                     {"LASMIG.TXT", "skipped"},
                                     {"docs/readme.txt", "skipped"},
                                     {"media\\bilder\\./a.jpg", "A"},
                                     {"bibles/", ""}}));
  ASSERT_TRUE(mixed.has_value()) << display_text(mixed.error());
  // Only the media file is kept. Its path is normalized first: backslashes become slashes and the
  // single-dot part disappears. The two text files and the folder entry are dropped without an
  // error.
  EXPECT_EQ(mixed->files, (std::vector<PackedFile>{{"media/bilder/a.jpg", "A"}}));

  // A bad path refuses the whole archive instead of skipping the entry. The path made only of
  // single dots normalizes to nothing and has a message of its own. The byte FF cannot occur in
  // UTF-8, so that manifest fails as text before it is parsed as JSON.
  const struct {
    const char* name;
    std::string bytes;
    ServiceError error;
  } cases[] = {
      {"a package", make_zip({{"gudstjanst.json", "{}"}}), service_message("kopian saknar backup.json")},
      {"another format", make_zip({{"backup.json", R"({"format": "zintrax.backup.v2"})"}}),
       ServiceError{ServiceError::Kind::BadFormat, "zintrax.backup.v2"}},
      {"climbing path", make_zip({{"backup.json", good}, {"../x", "x"}}), service_message("ogiltig sökväg i säkerhetskopian")},
      {"absolute path", make_zip({{"backup.json", good}, {"/etc/x", "x"}}), service_message("ogiltig sökväg i säkerhetskopian")},
      {"drive path", make_zip({{"backup.json", good}, {"C:\\x", "x"}}), service_message("ogiltig sökväg i säkerhetskopian")},
      {"empty path", make_zip({{"backup.json", good}, {"./.", "x"}}), service_message("tom filsökväg i säkerhetskopian")},
      {"manifest not text", make_zip({{"backup.json", "\xFF"}}), service_message("backup.json är inte giltig text")},
      {"over budget", make_zip({{"backup.json", good}, {"media/big", std::string(2000, 'x')}}),
       service_message("paketet är för stort att packa upp (max 1 GB)")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The small budget serves the last case, whose 2000 bytes exceed it; the other archives stay
    // below it and fail for their own reasons.
    auto r = read_backup(c.bytes, 1000);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error);
  }
  const std::string json_refusals[] = {"{\"format\": \"zintrax.backup.v1\", \"format\": \"zintrax.backup.v1\"}",
                                       "{\"created_unix\": 1}", "{\"format\": \"zintrax.backup.v1\", \"created_unix\": -1}",
                                       "not json"};
  // A repeated key, a missing format, a negative time and text that is no JSON all give the same
  // kind of error; only the kind is compared, not its wording.
  for (const auto& manifest : json_refusals) {
    SCOPED_TRACE(manifest);
    auto r = read_backup(make_zip({{"backup.json", manifest}}));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, ServiceError::Kind::Json);
  }
  auto damaged = make_zip({{"backup.json", good}, {"media/a.jpg", std::string(5000, 'a')}});
  // The stored checksum no longer matches the data, while the name and size stay right. The
  // archive still opens, so the error is of kind Io and not Zip, which is kept for bytes that
  // cannot be opened as an archive at all.
  zx::testing::patch_field(damaged, "media/a.jpg", zx::testing::Field::Crc, 12345);
  auto crc = read_backup(damaged);
  ASSERT_FALSE(crc.has_value());
  EXPECT_EQ(crc.error().kind, ServiceError::Kind::Io);

  auto not_zip = read_backup("not a zip");
  ASSERT_FALSE(not_zip.has_value());
  EXPECT_EQ(not_zip.error().kind, ServiceError::Kind::Zip);
}

// The manifest and the settings files are read into memory whole: one that declares, or
// inflates to, more than any real one is refused before (or as soon as) it passes the cap,
// wherever the rest of the budget would have let it through. Other files are not capped so.
TEST(ReadBackup, HugeManifestsAndSettingsFilesAreRefusedBeforeTheyAreInflated) {
  const std::string good = R"({"format": "zintrax.backup.v1", "files": []})";
  std::string honest_manifest = make_zip({{"backup.json", good}});
  // Declares one byte less than 1 GiB for a manifest of a few dozen bytes, so the refusal rests on
  // the declared size alone.
  zx::testing::patch_field(honest_manifest, "backup.json", zx::testing::Field::Size, 1073741823);
  // The opposite case: 24 MiB of spaces that claim to be 10 bytes. The declared size passes the 8
  // MB cap, so only counting while inflating can catch it.
  std::string lying_settings = make_zip({{"backup.json", good}, {"ccli.json", std::string(24 * 1024 * 1024, ' ')}});
  zx::testing::patch_field(lying_settings, "ccli.json", zx::testing::Field::Size, 10);
  std::string honest_settings = make_zip({{"backup.json", good}, {"translate.json", "{}"}});
  // Declares 9 MiB, just above the cap, for a file that really holds two bytes.
  zx::testing::patch_field(honest_settings, "translate.json", zx::testing::Field::Size, 9 * 1024 * 1024);
  const struct {
    const char* name;
    std::string bytes;
    std::string error;
  } cases[] = {
      {"manifest", honest_manifest, "«backup.json» i säkerhetskopian är för stor (max 8 MB)"},
      {"settings file lying", lying_settings, "«ccli.json» i säkerhetskopian är för stor (max 8 MB)"},
      {"settings file honest", honest_settings, "«translate.json» i säkerhetskopian är för stor (max 8 MB)"},
  };
  TempDataDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = read_backup(c.bytes);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), service_message(c.error));
    // The same bytes go through the reader that works from a file, which must refuse them with the
    // same message as the one that works in memory.
    auto from_file = read_backup_file(dir.write("b.zinxbak", c.bytes));
    ASSERT_FALSE(from_file.has_value());
    EXPECT_EQ(from_file.error(), service_message(c.error));
  }
  const std::string media(9 * 1024 * 1024, 'm');
  // The cap goes by the whole path and not the last name: 9 MiB under media/ccli.json passes,
  // although a ccli.json in the root would be refused at that size.
  auto large_media = read_backup(make_zip({{"backup.json", good}, {"media/ccli.json", media}}));
  ASSERT_TRUE(large_media.has_value()) << display_text(large_media.error());
}

TEST(Backup, RestorablePaths) {
  // Root files are accepted only by exact name, and Bibles only directly under bibles/ with a name
  // before .json. Media may lie at any depth, but no part of the path may be empty, start with a
  // dot or climb upwards, and control characters and the direction override U+202E are refused.
  // Paths are judged as written: a trailing slash turns library.sqlite into a refusal.
  const struct {
    std::string path;
    bool restorable;
  } cases[] = {
      {"library.sqlite", true},      {"bibel.json", true},           {"bibles/sv.json", true},
      {"media/a.jpg", true},         {"media/bilder/dop.jpg", true}, {"ccli.json", true},
      {"ccli-usage.json", true},     {"translate.json", true},       {"bible-display.json", true},
      {"mixer.json", true},          {"operator-token.txt", false},  {"theme.json", false},
      {"hardware.json", false},      {"bibles/sv.txt", false},       {"bibles/x/sv.json", false},
      {"bibles/.json", false},       {"media/", false},              {"media/.ssh/x", false},
      {"media/a/../../x", false},    {"media//a", false},            {"x/library.sqlite", false},
      {"media/a\nb.png", false},     {"media/a\u202Eb.png", false},  {"media/b/\x7F.png", false},
      {"library.sqlite/", false},    {"media", false},               {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(is_restorable_backup_path(c.path), c.restorable);
  }
}

}  // namespace
}  // namespace zx::services
